#!/usr/bin/python3
"""Markup debris: does a title, a summary or an indexed word of a page hold
anything that is not the page's text? Every page is read as the indexer
reads it, and each word of its title, summary and body (what is indexed) is
looked for in the text that Python's html.parser finds in the page (its
data outside scripts and styles, entities decoded, and its meta
description). A word found nowhere there, such as 'src="../images/left.gif">',
'xml', '??' or '&rarr;', is debris.

    /usr/bin/python3 bench/summary_debris_check.py [--build DIR]
        [--source DIR] [--examples N] [--jobs N] [FOLDER ...]

FOLDER defaults to every documentation set below /usr/share/doc and
/usr/share that is installed (python3.11-doc, postgresql-doc-15,
apache2-doc, debian-reference, debian-handbook and the others named in
DEFAULT_FOLDERS); --build to build/ of this checkout, --source (the checkout
whose reader reads the pages) to this checkout. For each folder it prints
the pages read, the titles, summaries and bodies with debris, the distinct
debris words of bodies (with the pages that hold the most common ones), and
the summaries that begin like those of many other pages of the folder (the
same first 60 characters on 10 pages or more: a navigation bar, not what
the page holds); --examples N shows N pages of each kind. The exit code is
1 when any title or summary holds debris.
"""
import argparse
import collections
import json
import os
import re
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from checkout import Checkout, in_children  # noqa: E402
from main_job_systems import Extract  # noqa: E402

DEFAULT_FOLDERS = [
    "/usr/share/doc/python3.11/html", "/usr/share/doc/postgresql-doc-15/html", "/usr/share/doc/apache2-doc/manual",
    "/usr/share/debian-reference", "/usr/share/doc/debian-handbook/html", "/usr/share/doc/python-django-doc/html",
    "/usr/share/doc/python-scipy-doc/html", "/usr/share/doc/python-pandas-doc/html",
    "/usr/share/doc/sphinx-doc/html", "/usr/share/doc/docutils-doc", "/usr/share/doc/python-requests-doc/html",
]
SHARED_PREFIX = 60   # characters of a summary compared across pages
SHARED_PAGES = 10    # pages that share them, for a summary to be navigation


class PageText(Extract):
    """The text of a page as html.parser finds it (main_job_systems.Extract:
    its data outside scripts and styles, the title's apart) and the content
    of its meta description."""

    def handle_starttag(self, tag, attrs):
        super().handle_starttag(tag, attrs)
        if tag == "meta":
            a = dict(attrs)
            if (a.get("name") or "").lower() == "description" and a.get("content"):
                self.body.append(" " + a["content"] + " ")


# The typographic punctuation the indexer hands the engine as ASCII or as a
# blank (the body is compared in that form).
_PUNCTUATION = str.maketrans({"\u201a": "'", "\u2018": "'", "\u2019": "'", "\u201e": '"', "\u201c": '"',
                              "\u201d": '"', "\u2039": " ", "\u203a": " ", "\u2013": " ", "\u2014": " ",
                              "\u2026": "...", "\u2022": " ", "\xa0": " ", "\xb6": " "})


def folded(text):
    """Text as the indexer hands a word outside cp1252 to the engine: in
    NFKC, case-folded, without zero-width spaces and joiners."""
    return unicodedata.normalize("NFKC", "".join(c for c in text if unicodedata.category(c) != "Cf")).casefold()


def squeeze(text):
    return " ".join(text.replace("\xa0", " ").split())


# The engine keeps runs of a punctuation mark to two ("..." gives "..").
_RUN = re.compile(r"([!-/:-@\[-`{-~])\1\1+")


class Reference:
    """The words of a text, and the text itself, that another text's words
    are looked for in."""

    def __init__(self, text):
        self.text = _RUN.sub(r"\1\1", squeeze(text))
        self.words = set(self.text.split())

    def debris(self, shown):
        """The words of shown that are no part of the text."""
        return [w for w in shown.split() if w not in self.words and w not in self.text]


def check_page(app, path, kind, url):
    """(title debris, summary debris, body debris, summary) of a page."""
    with open(path, "rb") as f:
        data = f.read()
    title, summary, body = app.read_text(kind, url, data)
    p = PageText()
    p.feed(app.decode(data, kind))
    p.close()
    text = "".join(p.body)
    ref = Reference(text)
    title_ref = Reference("".join(p.title))
    # The body as indexed: its words outside cp1252 in NFKC and case-folded,
    # runs of punctuation marks kept to two.
    body_ref = Reference(folded(text).translate(_PUNCTUATION))
    body_debris = sorted(set(body_ref.debris(_RUN.sub(r"\1\1", folded(body).translate(_PUNCTUATION)))))
    return title_ref.debris(title), ref.debris(summary), body_debris, squeeze(summary)


def child(argv):
    """Inside vorlane-server: checks the pages listed on standard input (one
    JSON [path, kind, url] a line) with the checkout argv[0]'s reader, and
    writes one JSON line a page."""
    app = Checkout(argv[0]).load()
    app.start_engine()
    for line in sys.stdin:
        path, kind, url = json.loads(line)
        if kind != "html":
            continue
        t, s, b, summary = check_page(app, path, kind, url)
        print(json.dumps([path, t, s, b, summary[:200]]))


def check_folder(server, source, folder, jobs):
    docs = Checkout(source).documents()
    files = [(p, k, docs.file_url(p, folder)) for p, k in docs.walk(folder) if k == "html"]
    return sorted(in_children(server, __file__, source, files, jobs))


def report(folder, pages, examples):
    n = len(pages)
    titles = [p for p in pages if p[1]]
    summaries = [p for p in pages if p[2]]
    bodies = [p for p in pages if p[3]]
    words = collections.Counter(w for p in pages for w in p[3])
    starts = collections.Counter(p[4][:SHARED_PREFIX] for p in pages if p[4])
    shared = [p for p in pages if p[4] and starts[p[4][:SHARED_PREFIX]] >= SHARED_PAGES]
    print("%s: %d pages; debris in %d titles, %d summaries, %d bodies (%d distinct words); "
          "%d summaries begin as %d or more pages' do" % (
              folder, n, len(titles), len(summaries), len(bodies), len(words), len(shared), SHARED_PAGES))
    if examples:
        for label, some, col in (("title", titles, 1), ("summary", summaries, 2)):
            for p in some[:examples]:
                print("  %s %s: %s" % (label, p[0], " ".join(p[col])[:160]))
        if words:
            print("  body words: %s" % ", ".join("%s (%d)" % wc for wc in words.most_common(examples * 3)))
        for start, count in starts.most_common(examples):
            if count >= SHARED_PAGES:
                print("  %d summaries begin %r" % (count, start))
    return len(titles) + len(summaries)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*", metavar="FOLDER")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--source", default=SOURCE, metavar="DIR")
    ap.add_argument("--examples", type=int, default=3, metavar="N")
    ap.add_argument("--jobs", type=int, default=4, metavar="N")
    args = ap.parse_args()
    server = os.path.join(os.path.abspath(args.build), "bin", "vorlane-server")
    if not os.access(server, os.X_OK):
        sys.exit("%s: no vorlane-server" % args.build)
    folders = args.folders or [f for f in DEFAULT_FOLDERS if os.path.isdir(f)]
    print("load %.2f" % os.getloadavg()[0])
    bad = total = 0
    for folder in folders:
        pages = check_folder(server, os.path.abspath(args.source), folder, max(1, args.jobs))
        total += len(pages)
        bad += report(folder, pages, args.examples)
    print("%d pages; %d titles or summaries with debris; load %.2f" % (total, bad, os.getloadavg()[0]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

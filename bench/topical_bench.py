#!/usr/bin/python3
"""Topical search: for a topic a user types ("context manager", "primary
key"), does each system rank the pages about it first? The judge is a
documentation set's own back-of-book index, which no search engine wrote:
its authors link each entry to the pages about it. This engine (app/index.py
and the search of app/search.py), Xapian and SQLite FTS5 index the same
documents as bench/main_job_bench.py has them index (main_job_systems.py),
and answer the same topics.

    /usr/bin/python3 bench/topical_bench.py [--build DIR]
        [--source [LABEL=]DIR ...] [--split held|tune|all] [--losses N]
        [--show TOPIC ...] [FOLDER ...]

FOLDER defaults to the HTML pages of python3.11-doc; each FOLDER is judged
by its own index: a Sphinx index (genindex-all.html, else genindex.html) or
a DocBook one (bookindex.html). --source is as in known_item_bench.py: a
checkout whose index.py indexes and whose search searches (repeatable).

The topics are the index's entries of two to four plain words: words of
letters, joined by a hyphen or an apostrophe at most ("context manager",
"f-string", "Coordinated Universal Time"), no identifiers ("os.path",
"AsyncIterator", "print()"), each typed in lower case as a user types it.
A topic's relevant pages are the pages its entry links, its sub-entries'
links included; a topic whose pages are not all among the documents, or
that two entries share, is not asked. Topics are split into two halves by
a hash of their text: "tune", the half that choices such as the indexer's
weights may be made on, and "held", the half kept out of such choices; "all"
is both. Every system is given the topic as known_item_bench.py gives its
queries (this engine as search.py searches, Xapian through its query
parser, FTS5 with each word quoted).

For each system it prints, over the topics of each folder and split, with
binary relevance and the first 10 hits:
- nDCG@10: the discounted gain of the relevant pages among the first 10
  (1/log2(rank + 1) each), over the most the topic's pages could give;
- P@10: the relevant pages among the first 10, over 10;
- R@10: the relevant pages among the first 10, over the topic's relevant
  pages (at most 10 of which can be found);
- MRR@10: 1/rank of the first relevant page, 0 when none is among the 10.
--losses N prints, for the first source, the N topics of lowest nDCG@10
with what ranked first; --show prints the ranking of the topics named.
"""
import html.parser
import math
import os
import re
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from known_item_bench import crc, every_system_answers, judged_options, run_in_work  # noqa: E402
from main_job_systems import collection  # noqa: E402

DEFAULT_FOLDER = "/usr/share/doc/python3.11/html"
INDEX_FILES = ("genindex-all.html", "genindex.html", "bookindex.html")
PLAIN_WORD = re.compile(r"(?:[A-Za-z][a-z]*|[A-Z]+)(?:[-'][A-Za-z][a-z]*)*")
MEASURES = ("nDCG@10", "P@10", "R@10", "MRR@10")


# ---- the judge: a back-of-book index ------------------------------------------

class SphinxIndex(html.parser.HTMLParser):
    """The entries of a Sphinx index page: each item of the index table's
    outer lists, its text (the words before its sub-entries) and the links
    of the item and of its sub-entries."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.entries = []
        self.in_table = False
        self.depth = 0
        self.entry = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table" and "indextable" in (attrs.get("class") or ""):
            self.in_table = True
        elif not self.in_table:
            return
        elif tag == "ul":
            self.depth += 1
        elif tag == "li" and self.depth == 1:
            self.entry = ["", set()]
            self.entries.append(self.entry)
        elif tag == "a" and self.entry is not None and attrs.get("href"):
            self.entry[1].add(attrs["href"])

    def handle_endtag(self, tag):
        if tag == "table" and self.in_table:
            self.in_table, self.entry = False, None
        elif self.in_table and tag == "ul":
            self.depth -= 1

    def handle_data(self, data):
        if self.entry is not None and self.depth == 1:
            self.entry[0] += data


class DocBookIndex(html.parser.HTMLParser):
    """The entries of a DocBook index page (bookindex.html): each term of
    the index's outer list ("term, <a>Section</a>, ..."), its text before
    the first comma and the links of the term and of its sub-terms."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.entries = []
        self.depth = 0
        self.entry = None
        self.in_term = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "dl":
            self.depth += 1
        elif tag == "dt" and self.depth == 1 and (attrs.get("id") or "").startswith("ientry"):
            self.entry = ["", set()]
            self.entries.append(self.entry)
            self.in_term = True
        elif tag == "a" and self.entry is not None and attrs.get("href"):
            self.in_term = False
            self.entry[1].add(attrs["href"])

    def handle_endtag(self, tag):
        if tag == "dl":
            self.depth -= 1
            if self.depth == 0:
                self.entry = None
        elif tag == "dt":
            self.in_term = False

    def handle_data(self, data):
        if self.entry is not None and self.in_term:
            self.entry[0] += data


def index_page(folder):
    for name in INDEX_FILES:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    return None


def topics(folder, urls_by_path):
    """[(topic, {relevant URLs}, split)] of the folder's index; urls_by_path
    maps each document's real path to its URL."""
    path = index_page(folder)
    if path is None:
        sys.exit("%s: no index page (%s)" % (folder, ", ".join(INDEX_FILES)))
    parser = DocBookIndex() if path.endswith("bookindex.html") else SphinxIndex()
    with open(path, encoding="utf-8", errors="replace") as f:
        parser.feed(f.read())
    base = os.path.dirname(path)
    found = {}
    for text, hrefs in parser.entries:
        # A Sphinx entry's further links read ", [1], [2]" after its text.
        words = re.sub(r",\s*\[\d+\]", " ", text).replace(",", " ").split()
        if not 2 <= len(words) <= 4 or not all(PLAIN_WORD.fullmatch(w) for w in words):
            continue
        pages = set()
        for href in hrefs:
            split = urllib.parse.urlsplit(href)
            if split.scheme or split.netloc or not split.path:
                continue
            page = os.path.realpath(os.path.join(base, urllib.parse.unquote(split.path)))
            pages.add(urls_by_path.get(page))
        topic = " ".join(words).lower()
        found.setdefault(topic, []).append(pages)
    out = []
    for topic, entries in sorted(found.items()):
        if len(entries) == 1 and entries[0] and None not in entries[0]:
            out.append((topic, entries[0], "held" if crc("topic:" + topic) % 2 else "tune"))
    return out


# ---- scoring ------------------------------------------------------------------

def measures(hits, relevant):
    """(nDCG@10, P@10, R@10, MRR@10) of the first 10 hits."""
    hits = hits[:10]
    if not relevant:
        return 0.0, 0.0, 0.0, 0.0
    gains = [1.0 / math.log2(i + 2) for i, url in enumerate(hits) if url in relevant]
    ideal = sum(1.0 / math.log2(i + 2) for i in range(min(10, len(relevant))))
    found = sum(1 for url in hits if url in relevant)
    first = next((i + 1 for i, url in enumerate(hits) if url in relevant), None)
    return sum(gains) / ideal, found / 10.0, found / len(relevant), 1.0 / first if first else 0.0


def mean_measures(asked, answers):
    rows = [measures(answers.get(topic, []), relevant) for topic, relevant, _ in asked]
    if not rows:
        return [float("nan")] * len(MEASURES)
    return [sum(r[k] for r in rows) / len(rows) for k in range(len(MEASURES))]


def print_table(names, asked_by_folder, answers, split, out=print):
    out("%-28s %5s" % ("folder", "n") + "".join("%30s" % n for n in names))
    out("%-28s %5s" % ("", "") + "".join("%30s" % "nDCG   P@10   R@10    MRR" for _ in names))
    everything = []
    for label, asked in asked_by_folder + [("all", None)]:
        if asked is None:
            asked = everything
        else:
            asked = [t for t in asked if split == "all" or t[2] == split]
            everything += asked
        cells = [mean_measures(asked, answers[n]) for n in names]
        out("%-28s %5d" % (label[-28:], len(asked)) + "".join(
            "%9.3f%7.3f%7.3f%7.3f" % tuple(c) for c in cells))


def print_losses(asked, answers, titles, n, out=print):
    scored = sorted(asked, key=lambda t: (measures(answers.get(t[0], []), t[1])[0], t[0]))
    for topic, relevant, _ in scored[:n]:
        show(topic, relevant, answers, titles, out)


def show(topic, relevant, answers, titles, out=print):
    hits = answers.get(topic, [])
    m = measures(hits, relevant)
    out("  %-40s nDCG %.3f; relevant: %s" % (topic, m[0], ", ".join(
        titles.get(u, u)[:40] for u in sorted(relevant))[:200]))
    for i, url in enumerate(hits[:5]):
        out("      %2d %s %s" % (i + 1, "*" if url in relevant else " ", titles.get(url, url)[:70]))


# ---- running the systems ------------------------------------------------------

def main():
    ap = judged_options("topics")
    ap.add_argument("--show", action="append", default=[], metavar="TOPIC")
    run_in_work(run, ap.parse_args(), DEFAULT_FOLDER, "vorlane-topical-")


def run(args, folders, work):
    files = collection(folders)
    urls_by_path = {os.path.realpath(path): url for path, _, url in files}
    asked_by_folder = [(folder, topics(folder, urls_by_path)) for folder in folders]
    texts = sorted({t for _, asked in asked_by_folder for t, _, _ in asked} | set(args.show))
    print("documents: %d; topics: %s" % (len(files), ", ".join(
        "%d of %s" % (len(asked), folder) for folder, asked in asked_by_folder)))
    print("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
    answers, ours, names = every_system_answers(args, folders, work, texts)
    for split in args.split or ["held", "tune", "all"]:
        print()
        print("%s: %s" % (split, {"held": "topics kept out of every choice", "tune": "topics choices may be made on",
                                  "all": "every topic"}[split]))
        print_table(names, asked_by_folder, answers, split)
    if args.losses or args.show:
        titles = page_titles(files)
        relevant = {t: r for _, asked in asked_by_folder for t, r, _ in asked}
        for name in names if args.show else []:
            print()
            print("%s:" % name)
            for topic in args.show:
                show(topic, relevant.get(topic, set()), answers[name], titles)
        if args.losses:
            print()
            print("lowest nDCG@10 of %s (%s):" % (ours[0], (args.split or ["tune"])[0]))
            split = (args.split or ["tune"])[0]
            asked = [t for _, a in asked_by_folder for t in a if split == "all" or t[2] == split]
            print_losses(asked, answers[ours[0]], titles, args.losses)
    print()
    print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())


def page_titles(files):
    from main_job_systems import extract
    return {url: extract(path, kind)[0] for path, kind, url in files}


if __name__ == "__main__":
    main()

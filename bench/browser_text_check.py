#!/usr/bin/python3
"""Titles and summaries against a browser's text of the page: every page of
every installed documentation set is read as the indexer reads it, by this
checkout and by an earlier one in the same run, and its title and summary
are compared with what html5lib (an implementation of the HTML standard's
parser) finds in the page: the text of its first <title>, and the text of
its document outside the title, scripts, styles and templates, or its meta
description. The system's own rules are no difference: blanks (the reader
ends a line at every tag), the summary's cut and where it begins, and runs
of a punctuation mark kept to two. So a title differs when it is not the
page's title, and a summary when it is no part of the page's text or
description (a reference shown as written, a tag's attributes shown as
text).

    /usr/bin/python3 bench/browser_text_check.py [--build DIR]
        [--before DIR] [--before-build DIR] [--examples N] [--jobs N]
        [FOLDER ...]

FOLDER defaults to every installed documentation set of
summary_debris_check.DEFAULT_FOLDERS and MORE_FOLDERS; --build to build/ of this checkout,
--before to the checkout /work/wt/c8f0200 and --before-build to its build/.
For each folder it prints the pages checked and, before and after, the
titles and the summaries that differ, and the bodies (as indexed) that
hold a numeric reference as written where the browser shows none; --examples N shows N pages of each
kind, a summary cut where it stops being the page's text ([HERE], its
blanks taken out). It needs python3-html5lib (scripts/install-deps.sh
--bench-docs). The exit code is 1 when any title or summary differs after.
"""
import argparse
import json
import multiprocessing
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from checkout import Checkout, in_children  # noqa: E402
_documents = None  # this checkout's app.documents, in the parent and its pool only

BEFORE = "/work/wt/c8f0200"
# Sets read beside summary_debris_check's: scikit-learn's pages write their
# quotes as hex references ("&#x27;").
MORE_FOLDERS = ["/usr/share/doc/python3-doc/html", "/usr/share/doc/python-sklearn-doc/html"]
# Elements whose text a browser does not show as the page's text.
_HIDDEN = {"script", "style", "template", "title"}
_BLANKS = re.compile(r"\s+")
# The reader keeps runs of a punctuation mark to two ("..." gives "..").
_RUN = re.compile(r"([!-/:-@\[-`{-~])\1\1+")
# A numeric character reference as written.
_REFERENCE = re.compile(r"&#[xX]?[0-9a-fA-F]+;?")


def plain(text):
    """Text without blanks, runs of a punctuation mark kept to two."""
    return _RUN.sub(r"\1\1", _BLANKS.sub("", text.replace("\xa0", " ")))


def browser_text(text):
    """(title, body text, meta descriptions) of a page's text, as html5lib
    builds its document."""
    import html5lib
    doc = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)
    title = doc.find(".//title")
    title = "".join(title.itertext()) if title is not None else ""
    body = []

    def walk(e):
        if not isinstance(e.tag, str):
            body.append(e.tail or "")  # a comment
            return
        if e.tag not in _HIDDEN:
            body.append(e.text or "")
            for c in e:
                walk(c)
        body.append(e.tail or "")

    walk(doc)
    descriptions = [m.get("content") or "" for m in doc.iter("meta")
                    if (m.get("name") or "").lower() == "description"]
    return title, "".join(body), descriptions


def browser_page(path):
    """(title, text, descriptions) of a page, without blanks (plain), as
    html5lib reads the text its bytes hold."""
    with open(path, "rb") as f:
        data = f.read()
    title, body, descriptions = browser_text(_documents.decode(data, "html"))
    return plain(title), plain(body), [plain(d) for d in descriptions], len(_REFERENCE.findall(body))


def differs(shown, browser):
    """(title differs, summary differs, the summary shown, body differs) of
    a page's title, summary and body as the reader gives them, against
    browser_page; a body differs when it holds more references as written
    than the browser shows."""
    title, summary, references = shown
    b_title, body, descriptions, b_references = browser
    s = plain(summary)
    summary_differs = bool(s) and s not in body and not any(s in d for d in descriptions)
    where = " ".join(summary.split())[:160]
    if summary_differs:
        # Where it stops being the page's text: its longest start found there.
        low, high = 0, len(s)
        while low < high:
            mid = (low + high + 1) // 2
            low, high = (mid, high) if s[:mid] in body else (low, mid - 1)
        where = "...%s[HERE]%s..." % (s[max(0, low - 40):low], s[low:low + 40])
    return plain(title) != b_title, summary_differs, where, references > b_references


def child(argv):
    """Inside vorlane-server: reads the pages listed on standard input (one
    JSON [path, kind, url] a line) with the checkout argv[0]'s reader, and
    writes one JSON line a page: [path, title, summary, the numeric
    references its indexed body holds as written]."""
    app = Checkout(argv[0]).load()
    package = sys.modules.get("app")
    if package and not os.path.abspath(package.__file__).startswith(os.path.join(argv[0], "")):
        sys.exit("the pages would be read with %s, not %s" % (package.__file__, argv[0]))
    app.start_engine()
    for line in sys.stdin:
        path, kind, url = json.loads(line)
        with open(path, "rb") as f:
            title, summary, body = app.read_text(kind, url, f.read())
        print(json.dumps([path, title, summary, len(_REFERENCE.findall(body))]))


def read_folder(server, source, files, jobs):
    """{path: (title, summary, references in the body)} of the pages, read
    by the checkout source."""
    return {path: tuple(rest) for path, *rest in in_children(server, __file__, source, files, jobs)}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*", metavar="FOLDER")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--before", default=BEFORE, metavar="DIR")
    ap.add_argument("--before-build", metavar="DIR")
    ap.add_argument("--examples", type=int, default=3, metavar="N")
    ap.add_argument("--jobs", type=int, default=4, metavar="N")
    args = ap.parse_args()
    try:
        import html5lib  # noqa: F401
    except ImportError:
        sys.exit("no html5lib: scripts/install-deps.sh --bench-docs")
    runs = []
    for label, source, build in (("before", args.before, args.before_build or os.path.join(args.before, "build")),
                                 ("after", SOURCE, args.build)):
        server = os.path.join(os.path.abspath(build), "bin", "vorlane-server")
        if not os.access(server, os.X_OK):
            sys.exit("%s: no vorlane-server" % build)
        runs.append((label, os.path.abspath(source), server))
    # Imported here: a child reads with the checkout it is given alone, and
    # summary_debris_check loads the application of this one.
    from summary_debris_check import DEFAULT_FOLDERS
    folders = args.folders or [f for f in DEFAULT_FOLDERS + MORE_FOLDERS if os.path.isdir(f)]
    global _documents
    _documents = Checkout(SOURCE).documents()
    print("load %.2f" % os.getloadavg()[0])
    totals = {"pages": 0}
    pool = multiprocessing.Pool(max(1, args.jobs))
    for folder in folders:
        files = [(p, k, _documents.file_url(p, folder)) for p, k in _documents.walk(folder) if k == "html"]
        t0 = time.perf_counter()
        browser = dict(zip([f[0] for f in files], pool.map(browser_page, [f[0] for f in files], chunksize=8)))
        line = ["%s: %d pages (html5lib %.1f s)" % (folder, len(files), time.perf_counter() - t0)]
        totals["pages"] += len(files)
        examples = []
        for label, source, server in runs:
            t0, c0 = time.perf_counter(), os.times()
            pages = read_folder(server, source, files, max(1, args.jobs))
            c1 = os.times()
            checked = sorted((path,) + differs(pages[path], browser[path]) for path in pages)
            titles = [(p[0], pages[p[0]][0]) for p in checked if p[1]]
            summaries = [(p[0], p[3]) for p in checked if p[2]]
            bodies = [p[0] for p in checked if p[4]]
            for key, n in (("titles " + label, len(titles)), ("summaries " + label, len(summaries)),
                           ("bodies " + label, len(bodies))):
                totals[key] = totals.get(key, 0) + n
            line.append("%s: %d titles, %d summaries differ, %d bodies hold references as written "
                        "(%.1f s wall, %.1f s CPU)" % (
                            label, len(titles), len(summaries), len(bodies), time.perf_counter() - t0,
                c1.children_user + c1.children_system - c0.children_user - c0.children_system))
            examples += ["  %s title %s: %r" % (label, path, title) for path, title in titles[:args.examples]]
            examples += ["  %s summary %s: %r" % (label, path, where) for path, where in summaries[:args.examples]]
        print("; ".join(line))
        print("\n".join(examples), flush=True)
    print("%d pages; differing titles %d before, %d after; summaries %d before, %d after; bodies with "
          "references as written %d before, %d after; load %.2f" % (
              totals["pages"], totals.get("titles before", 0), totals.get("titles after", 0),
              totals.get("summaries before", 0), totals.get("summaries after", 0), totals.get("bodies before", 0),
              totals.get("bodies after", 0), os.getloadavg()[0]))
    return 1 if totals.get("titles after", 0) + totals.get("summaries after", 0) else 0


if __name__ == "__main__":
    sys.exit(main())

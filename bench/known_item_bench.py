#!/usr/bin/python3
"""Known-item search: does each system put the page a query was made from
on the first page of hits, and how high? This engine (app/index.py and the
search of app/search.py), Xapian and SQLite FTS5 index the same
documents as bench/main_job_bench.py has them index (main_job_systems.py),
and answer the same queries.

    /usr/bin/python3 bench/known_item_bench.py [--build DIR]
        [--source [LABEL=]DIR ...] [--split held|tune|all] [--losses N]
        [FOLDER ...]

FOLDER defaults to the HTML pages of python3.11-doc. Each --source is a
checkout whose index.py indexes the documents and whose search searches
them (default: this one; one from before app/ was a package runs the
programs of its examples/), so that two versions of the indexer, or of its
field weights, are scored in one run; all of them run with the programs of
--build.

The queries are made from the pages by rules alone, never picked or
changed one by one. Every query has one page it is looking for, the page
it was made from; a query that could stand for two pages is not asked.
- module: the module a library page documents, the name before " — " in
  its title ("graphlib", "os.path");
- title: the title as it stands, or for a module's page its description
  after " — " (a suffix that most titles share, such as
  " — Python 3.11.2 documentation", is not part of a title);
- phrase: six words that follow one another in the page's first paragraph
  of 12 words or more, from a place chosen by a hash of its URL;
- rare: the page's three rarest words: words of four letters or more, no
  stop word, found in the page and in at least one other (a word of one
  page alone would find its page whatever the ranking), the three in the
  fewest pages (ties by a hash of the word).
No query is made from a page that only sends its reader on to another (a
meta refresh and at most STUB_WORDS words, as sets leave where a page once
stood): nobody looks for it, and an indexer may leave it out.
Every system is given the query's words as a user types them, one after
another: this engine searches them as search.py does (each word optional,
ranked); Xapian as its query parser reads them (English stems, OR, BM25);
FTS5 with each word quoted (implicit AND, BM25). Pages are split into two
halves by a hash of their URL: "tune", the half that choices such as the
indexer's field weights may be made on, and "held", the half kept out of
such choices, on which they are judged; "all" is both.

For each kind of query and each system it prints MRR@10 (the mean of 1/rank
of the page looked for, 0 when it is not among the first 10 hits) and
success@10 (the share of queries that found it among the first 10), with
the number of queries; --losses N prints, for the first source, N queries of
each kind whose page ranked lowest, with what ranked above it (of the first
--split given, else of "tune").
"""
import argparse
import os
import re
import shutil
import sys
import tempfile
import zlib
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from main_job_systems import SOURCE, Extract, Fts5, Vorlane, Xapian, collection, documents, timed_child  # noqa: E402

DEFAULT_FOLDER = "/usr/share/doc/python3.11/html"
KINDS = ("module", "title", "phrase", "rare")
STOP_WORDS = set("a an and are as at be but by for if in into is it no not of on or such that the their "
                 "then there these they this to was will with".split())
DASH = " \u2014 "
PHRASE_WORDS = 6
PARAGRAPH_WORDS = 12
WORD = re.compile(r"\w+(?:['.\-]\w+)*")
RARE_WORD = re.compile(r"[a-z]{4,}")
REFRESH = re.compile(rb"<meta[^>]+http-equiv[ \t\n\r]*=[ \t\n\r]*[\"']?refresh", re.I)
STUB_WORDS = 40


def crc(text):
    return zlib.crc32(text.encode("utf-8", "surrogateescape"))


# ---- the pages ----------------------------------------------------------------

class Page(Extract):
    """A page's title and text, as the peers index them (main_job_systems'
    Extract), and the texts of its paragraphs."""

    def __init__(self):
        super().__init__()
        self.paragraphs, self.paragraph = [], None

    def handle_starttag(self, tag, attrs):
        super().handle_starttag(tag, attrs)
        if tag == "p":
            self.end_paragraph()
            self.paragraph = []

    def handle_endtag(self, tag):
        super().handle_endtag(tag)
        if tag in ("p", "div", "section", "body"):
            self.end_paragraph()

    def end_paragraph(self):
        if self.paragraph is not None:
            self.paragraphs.append(" ".join("".join(self.paragraph).split()))
        self.paragraph = None

    def handle_data(self, data):
        super().handle_data(data)
        if not self.in_title and not self.skip and self.paragraph is not None:
            self.paragraph.append(data)


def read_page(path, kind):
    """(title, text, paragraphs) of a document."""
    with open(path, "rb") as f:
        text = documents.decode(f.read(), kind)
    if kind == "plain":
        first = next((ln.strip() for ln in text.splitlines() if ln.strip()), "")
        return first[:120], text, [" ".join(p.split()) for p in re.split(r"\n\s*\n", text)]
    p = Page()
    p.feed(text)
    p.close()
    p.end_paragraph()
    return " ".join("".join(p.title).split()), " ".join(p.body), p.paragraphs


def shared_suffix(titles):
    """The part after the last " — " that more than half of the titles
    share, or None."""
    ends = Counter(t.rsplit(DASH, 1)[1] for t in titles if DASH in t)
    if ends:
        end, n = ends.most_common(1)[0]
        if n * 2 > len(titles):
            return DASH + end
    return None


def words(text):
    return WORD.findall(text)


def make_queries(files):
    """{kind: [(text, url, split)]}: the queries of each kind, with the URL
    of the page each looks for and its half ("tune" or "held")."""
    pages = [(url,) + read_page(path, kind) for path, kind, url in files]
    stubs = {url for (path, kind, url), (_, _, text, _) in zip(files, pages)
             if kind == "html" and len(text.split()) <= STUB_WORDS and sends_on(path)}
    suffix = shared_suffix([title for _, title, _, _ in pages])
    titles, modules = {}, {}
    for url, title, _, _ in pages:
        if suffix and title.endswith(suffix):
            title = title[:-len(suffix)]
        m = re.fullmatch(r"([A-Za-z_][\w.]*)%s(.+)" % DASH, title)
        if m:
            modules.setdefault(m.group(1).lower(), []).append((m.group(1), url))
            title = m.group(2)
        titles.setdefault(" ".join(words(title)).lower(), []).append((title, url))

    df = Counter()
    page_words = {}
    for url, title, text, _ in pages:
        page_words[url] = set(RARE_WORD.findall((title + " " + text).lower())) - STOP_WORDS
        df.update(page_words[url])

    out = {k: [] for k in KINDS}
    for entries, kind in ((modules, "module"), (titles, "title")):
        for key, found in entries.items():
            if key and len(found) == 1:
                out[kind].append((" ".join(words(found[0][0])), found[0][1]))
    for url, _, _, paragraphs in pages:
        first = next((w for w in (words(p) for p in paragraphs) if len(w) >= PARAGRAPH_WORDS), None)
        if first:
            at = crc("phrase:" + url) % (len(first) - PHRASE_WORDS + 1)
            out["phrase"].append((" ".join(first[at:at + PHRASE_WORDS]), url))
        rare = sorted((w for w in page_words[url] if df[w] >= 2), key=lambda w: (df[w], crc(w)))[:3]
        if len(rare) == 3:
            out["rare"].append((" ".join(rare), url))
    # A text asked twice (two pages with one phrase) stands for no one page.
    for kind in KINDS:
        texts = Counter(t.lower() for t, _ in out[kind])
        out[kind] = [(t, u, "held" if crc("split:" + u) % 2 else "tune") for t, u in out[kind]
                     if texts[t.lower()] == 1 and u not in stubs]
    return out


def sends_on(path):
    """Whether a page's head holds a meta refresh."""
    with open(path, "rb") as f:
        return REFRESH.search(f.read(16384)) is not None


# ---- scoring ------------------------------------------------------------------

def rank_of(url, hits):
    return hits.index(url) + 1 if url in hits else None


def score(queries, answers):
    """(MRR@10, success@10, n) over queries (text, url, split)."""
    ranks = [rank_of(url, answers[text]) for text, url, _ in queries]
    n = len(ranks)
    if not n:
        return float("nan"), float("nan"), 0
    return sum(1.0 / r for r in ranks if r) / n, sum(1 for r in ranks if r) / n, n


def print_scores(names, queries, answers, split, out=print):
    out("%-8s %5s" % ("kind", "n") + "".join("%20s" % n for n in names))
    out("%-8s %5s" % ("", "") + "".join("%20s" % "MRR@10  S@10" for _ in names))
    everything = []
    for kind in KINDS + ("all",):
        if kind == "all":
            qs = everything
        else:
            qs = [q for q in queries[kind] if split == "all" or q[2] == split]
            everything += qs
        cells = [score(qs, answers[n]) for n in names]
        out("%-8s %5d" % (kind, len(qs)) + "".join("%14.3f%6.3f" % (m, s) for m, s, _ in cells))


def print_losses(queries, answers, titles, n, split, out=print):
    for kind in KINDS:
        qs = [q for q in queries[kind] if split == "all" or q[2] == split]
        ranked = sorted(qs, key=lambda q: (-(rank_of(q[1], answers[q[0]]) or 11), q[0]))
        out("%s (%s), lowest first:" % (kind, split))
        for text, url, _ in ranked[:n]:
            hits = answers[text]
            r = rank_of(url, hits)
            above = hits[:(r or 11) - 1][:3]
            out("  %-4s %-48s %s" % (r or "-", text[:48], titles.get(url, url)[:60]))
            for u in above:
                out("       above: %s" % titles.get(u, u)[:70])


# ---- running the systems ------------------------------------------------------

def build(system, folders, log):
    system.clear()
    t = timed_child(system.index_argv(folders))
    if t["rc"] != 0:
        sys.exit("%s indexing failed (%d): %s%s" % (system.name, t["rc"], t["out"][-2000:], t["err"][-2000:]))
    log("  indexed by %-20s CPU %6.2f s  load %.2f" % (system.name, t["cpu"], t["load"][1]))


def sources(args):
    out = []
    for given in args.source or [SOURCE]:
        label, _, path = given.rpartition("=")
        path = os.path.abspath(path)
        out.append((label or os.path.basename(path.rstrip("/")) or path, path))
    if len(out) == 1:
        out[0] = ("vorlane", out[0][1])
    return out


def every_system_answers(args, folders, work, texts):
    """The first page of hits of each text from every system, each indexing
    folders in work: ({name: {text: [urls]}}, the names of the checkouts of
    --source (their labels), every name in the order of the tables)."""
    answers = {}
    ours = []
    for i, (label, source) in enumerate(sources(args)):
        v = Vorlane(args.build, source, os.path.join(work, "v%d" % i))
        v.name = label
        build(v, folders, print)
        answers[label] = v.pages(texts)
        ours.append(label)
    for peer in (Xapian(work), Fts5(work)):
        build(peer, folders, print)
        peer.open()
        answers[peer.name] = peer.pages(texts)
    return answers, ours, ours + ["xapian", "fts5"]


def judged_options(what):
    """The options of a judgement of ranking (this one and
    topical_bench.py): folders, --build, --source, --split over the halves
    of what is judged ("pages", "topics"), --losses."""
    ap = argparse.ArgumentParser(description=sys.modules["__main__"].__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*", metavar="FOLDER")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--source", action="append", metavar="[LABEL=]DIR",
                    help="a checkout whose index.py indexes (repeatable)")
    ap.add_argument("--split", choices=("held", "tune", "all"), action="append",
                    help="the half of the %s to score (repeatable; default all three)" % what)
    ap.add_argument("--losses", type=int, default=0, metavar="N")
    return ap


def run_in_work(run, args, default_folder, prefix):
    """run(args, folders, work) in a temporary folder, removed after."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        run(args, args.folders or [default_folder], work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    run_in_work(run, judged_options("pages").parse_args(), DEFAULT_FOLDER, "vorlane-known-item-")


def run(args, folders, work):
    files = collection(folders)
    queries = make_queries(files)
    print("documents: %d in %s; queries: %s" % (
        len(files), " ".join(folders), ", ".join("%d %s" % (len(queries[k]), k) for k in KINDS)))
    print("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
    texts = sorted({t for k in KINDS for t, _, _ in queries[k]})
    answers, ours, names = every_system_answers(args, folders, work, texts)
    for split in args.split or ["held", "tune", "all"]:
        print()
        print("%s: %s" % (split, {"held": "pages kept out of every choice", "tune": "pages choices may be made on",
                                  "all": "every page"}[split]))
        print_scores(names, queries, answers, split)
    if args.losses:
        titles = {url: read_page(path, kind)[0] for path, kind, url in files}
        print()
        print_losses(queries, answers[ours[0]], titles, args.losses, (args.split or ["tune"])[0])
    print()
    print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()

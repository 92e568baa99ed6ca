#!/usr/bin/python3
"""The top of the ranking: what each system puts first, beside Xapian and
SQLite FTS5 in the same run, over each documentation set alone (each FOLDER
is indexed and judged by itself).

    /usr/bin/python3 bench/top_of_ranking_bench.py [--build DIR]
        [--source DIR] [--reps N] [--factor F] [--answers DIR] [--examples N]
        [FOLDER ...]

FOLDER defaults to every set bench/topical_bench.py can judge that is
installed (DEFAULT_FOLDERS). Its questions are those of topical_bench.py
(the set's own index: topic, relevant pages), of known_item_bench.py (kinds
module, title, phrase, rare: query, the page it was made from) and of the
set's FAQ pages (faq_questions: each entry's question as written, its
page as the target), each split into the halves "tune" and "held" by a
hash, as those benches split them. It prints, per set and half:

- topical nDCG@10, known-item MRR@10 per kind (and of phrase and rare
  queries but those looking for an aggregator page, "phrase*" and
  "rare*"), FAQ MRR@10 and success@1 of each system, with the FAQ entry's
  page as the target, and with it or a page its answer links ("FAQ+l");
- aggregators: the share of topics (and of FAQ questions) whose first hit,
  and whose first three hits, hold an aggregator page: a page that is
  mostly links to the other pages of its set (an index, a table of
  contents, a "Uses of Class" page, a sitemap), told by its structure alone
  (Shape.aggregator: the share of its text that is the text of links to
  other pages of the set, and their number);
- ties: the questions whose first two hits score the same, those whose
  target is among the hits tied first, and those of these whose target is
  not the first (it lost the tie);
- this engine's summaries on the first page of hits of every topic and
  FAQ question, and of SUMMARY_TITLES known-item title queries, as the
  checkout's search page shows them: the share
  that carries a permalink mark "¶", "[source]", a blank before
  punctuation (or after an opening bracket) that the page's text does not
  show, that ends inside a word, and that holds one of the query's words
  (of all hits, and of the first);
- the time of a search page of 10 hits (the server's WSGI application
  called in-process, --reps times each of a sample of the questions): p50
  and p95, beside Xapian's page of 10 hits.

And what designs of the top of the ranking would give, tried on this
engine's first 30 hits (its scores kept, hits reordered), chosen on
"tune" and judged on "held":
- aggregator: an aggregator page's score times a factor (each of
  AGGREGATOR_FACTORS, and --factor with the other designs), or so but for
  the pages whose title holds every word of the query ("titles spared"),
  and that only for the pages of a share of link text >= STRONG, or only
  where some word of the query stands in the page's links alone ("links
  only", as if the words of links weighed less);
- ties: within equal scores, the page whose title is the query, then whose
  title holds its words, then the shorter, first (or by title alone);
- frame: a question asked as its content words (frame_words: its frame,
  "how do I", "what is the", a question mark, dropped; "difference" kept);
- summaries: cleaned (summary_passage.clean), and where the summary holds
  none of the query's words the passage of the page that does, with what
  that costs the page (its p50 and p95 with the passages).
"""
import argparse
import html.parser
import json
import os
import random
import re
import sys
import tempfile
import shutil
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import summary_passage  # noqa: E402
from known_item_bench import DASH, KINDS, build, crc, make_queries, rank_of, shared_suffix  # noqa: E402
from main_job_systems import SOURCE, Fts5, Vorlane, Xapian, collection, documents, percentile  # noqa: E402
from topical_bench import index_page, measures, topics  # noqa: E402

DEFAULT_FOLDERS = [
    "/usr/share/doc/python3.11/html", "/usr/share/doc/postgresql-doc-15/html",
    "/usr/share/doc/python-django-doc/html", "/usr/share/doc/sphinx-doc/html",
    "/usr/share/doc/python-requests-doc/html", "/usr/share/doc/python-pandas-doc/html",
    "/usr/share/doc/python-scipy-doc/html",
]
DEPTH = 30                  # this engine's hits a design may reorder
AGGREGATOR_SHARE = 0.45     # of a page's text in links to other pages of its set
AGGREGATOR_LINKS = 20       # such links, at least
AGGREGATOR_FACTORS = (1.0, 0.8, 0.6, 0.4, 0.2)
STRONG = 0.8                # the share of link text of the aggregators a stricter design lowers
FACTOR = 0.4                # of the designs tried together (chosen on the tune halves)
PEERS = ("xapian", "fts5")
WORD = re.compile(r"\w+(?:['.\-]\w+)*")
SAMPLE = 60                 # questions whose search page is timed
SUMMARY_TITLES = 100        # title queries of a half whose summaries are looked at


# ---- what a page is: its shape ------------------------------------------------

def linked_page(path, href, set_paths):
    """The real path of the page of the set (set_paths) that a link of the
    page path leads to, or None: a link to another site, to a place on the
    page itself or to a file outside the set."""
    if not href:
        return None
    split = urllib.parse.urlsplit(href)
    if split.scheme or split.netloc or not split.path:
        return None
    target = os.path.realpath(os.path.join(os.path.dirname(path), urllib.parse.unquote(split.path)))
    return target if target != path and target in set_paths else None


class Shape(html.parser.HTMLParser):
    """A page's text, measured: its characters (outside scripts, styles,
    the title and the site's navigation), those inside links to other pages of its set, the
    number of such links, its title and its words."""

    def __init__(self, path, set_paths):
        super().__init__(convert_charrefs=True)
        self.path, self.set_paths = path, set_paths
        self.chars = self.link_chars = self.links = 0
        self.skip = 0
        self.in_title = False
        self.link_depth = 0
        self.title = []
        self.words = set()
        self.own = set()  # the first five letters of the words outside links
        self.text = []    # its text, squeezed when the page is read
        self.nav = None   # [tag, depth] of the navigation the parser is in

    def handle_starttag(self, tag, attrs):
        if self.nav:
            if tag == self.nav[0]:
                self.nav[1] += 1
            return
        if tag in ("script", "style"):
            self.skip += 1
        elif tag == "title":
            self.in_title = True
        elif navigation(tag, dict(attrs)):
            self.nav = [tag, 1]
        elif tag == "a":
            if self.link_depth:
                self.link_depth += 1
            elif self.to_another_page(dict(attrs).get("href")):
                self.link_depth = 1
                self.links += 1

    def handle_endtag(self, tag):
        if self.nav:
            if tag == self.nav[0]:
                self.nav[1] -= 1
                if not self.nav[1]:
                    self.nav = None
            return
        if tag in ("script", "style"):
            self.skip = max(0, self.skip - 1)
        elif tag == "title":
            self.in_title = False
        elif tag == "a" and self.link_depth:
            self.link_depth -= 1

    def handle_data(self, data):
        if self.in_title:
            self.title.append(data)
        elif not self.skip and not self.nav:
            n = len("".join(data.split()))
            self.chars += n
            self.text.append(data)
            words = [w.lower() for w in WORD.findall(data)]
            if self.link_depth:
                self.link_chars += n
            else:
                self.own.update(w[:5] for w in words)
            self.words.update(words)

    def to_another_page(self, href):
        return linked_page(self.path, href, self.set_paths) is not None

    @property
    def share(self):
        return self.link_chars / self.chars if self.chars else 0.0

    @property
    def aggregator(self):
        """Mostly links to the other pages of its set, and many of them."""
        return self.share >= AGGREGATOR_SHARE and self.links >= AGGREGATOR_LINKS


NAVIGATION_CLASSES = ("sphinxsidebar", "related", "navheader", "navfooter", "navbar", "sidebar", "toctree-wrapper-nav")


def navigation(tag, attrs):
    """An element that is the site's navigation around a page, not its
    text: nav, role="navigation", or a class of the generators' navigation
    bars and sidebars (Sphinx's related and sphinxsidebar, DocBook's
    navheader and navfooter)."""
    if tag == "nav" or attrs.get("role") == "navigation":
        return True
    return any(c in NAVIGATION_CLASSES for c in (attrs.get("class") or "").split())


def page_shapes(files):
    """{url: Shape} of every page of a set (a plain file: no links)."""
    paths = {os.path.realpath(path) for path, _, _ in files}
    out = {}
    for path, kind, url in files:
        shape = Shape(os.path.realpath(path), paths)
        with open(path, "rb") as f:
            text = documents.decode(f.read(), kind)
        if kind == "plain":
            shape.chars = len("".join(text.split()))
            shape.words = {w.lower() for w in WORD.findall(text)}
            shape.title = [next((ln.strip() for ln in text.splitlines() if ln.strip()), "")[:120]]
        else:
            shape.feed(text)
            shape.close()
        shape.title = " ".join("".join(shape.title).split())
        shape.text = " ".join("".join(shape.text if kind != "plain" else [text]).split())
        out[url] = shape
    return out


# ---- the questions of a set's FAQ pages ---------------------------------------

class FaqPage(html.parser.HTMLParser):
    """The questions of a FAQ page: each heading that ends with "?", its
    text without its permalink mark, and its anchor (the permalink's);
    and, under a heading that ends with an ellipsis ("How do I…"), each
    term of a definition list that ends with "?", the heading's words
    before its own ("How do I create PDF files without LaTeX?"); with the
    other pages of its set that each answer links (real paths)."""

    HEADINGS = ("h1", "h2", "h3", "h4", "h5", "h6")

    def __init__(self, path, set_paths):
        super().__init__(convert_charrefs=True)
        self.path, self.set_paths = path, set_paths
        self.questions = []
        self.heading = self.term = None
        self.in_permalink = False
        self.anchor = None
        self.lead = None   # the heading a term's question goes on from
        self.answering = None  # the pages the answer being read links

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in self.HEADINGS:
            self.heading, self.anchor = [], None
            self.answering = None
        elif tag == "dt":
            self.term, self.term_anchor = [], attrs.get("id")
            self.answering = None
        elif tag == "a" and "headerlink" in (attrs.get("class") or "").split():
            self.in_permalink = True
            if self.heading is not None:
                self.anchor = (attrs.get("href") or "").lstrip("#")
        elif tag == "a" and self.answering is not None and self.heading is None and self.term is None:
            target = linked_page(self.path, attrs.get("href"), self.set_paths)
            if target:
                self.answering.add(target)

    def handle_endtag(self, tag):
        if tag == "a":
            self.in_permalink = False
        elif tag in self.HEADINGS and self.heading is not None:
            text = " ".join("".join(self.heading).split())
            if text.endswith("?"):
                self.answering = set()
                self.questions.append((text, self.anchor, self.answering))
            self.lead = (text.rstrip("\u2026.").strip(), self.anchor) if text.endswith(("\u2026", "...")) \
                else None
            self.heading = None
        elif tag == "dt" and self.term is not None:
            text = " ".join("".join(self.term).split()).lstrip("\u2026. ")
            if self.lead and text.endswith("?"):
                self.answering = set()
                self.questions.append(("%s %s" % (self.lead[0], text), self.term_anchor or self.lead[1],
                                       self.answering))
            self.term = None

    def handle_data(self, data):
        if self.in_permalink:
            return
        if self.heading is not None:
            self.heading.append(data)
        elif self.term is not None:
            self.term.append(data)


def faq_questions(folder, files):
    """[(question, url, anchor, split, {URLs of its page and of the pages
    its answer links})] of the FAQ pages of a set (pages whose path below
    it names "faq"); a question asked twice is not asked."""
    urls_by_path = {os.path.realpath(path): url for path, _, url in files}
    found = []
    for path, kind, url in files:
        if kind != "html" or "faq" not in os.path.relpath(path, folder).lower():
            continue
        p = FaqPage(os.path.realpath(path), urls_by_path)
        with open(path, "rb") as f:
            p.feed(documents.decode(f.read(), kind))
        p.close()
        found += [(q, url, anchor, {url} | {urls_by_path[t] for t in linked}) for q, anchor, linked in p.questions]
    counts = {}
    for q, _, _, _ in found:
        counts[q.lower()] = counts.get(q.lower(), 0) + 1
    return [(q, url, anchor, "held" if crc("faq:" + q) % 2 else "tune", answers)
            for q, url, anchor, answers in found if counts[q.lower()] == 1]


# ---- the designs tried --------------------------------------------------------

FRAME_OPENERS = frozenset("what which why how when where who whom whose is are was were do does did can could "
                          "should would will shall may might".split())
FRAME_WORDS = frozenset("i me my we you your one a an the is are was were do does did can could should would will "
                        "shall may might be there any way it possible to get".split())


def frame_words(typed):
    """The content words of a question: the words after its frame (the
    question word and the asking words and pronouns that follow it, "how
    do I", "what is the", "is there a way to", "can I") and no question
    mark; the words of a text that is no question as they are. Words that
    say what is asked ("difference", "between") are kept."""
    words = [w.strip("?!.,;:\"'()\u2026") for w in typed.split()]
    words = [w for w in words if w]
    if not words:
        return words
    lower = [w.lower() for w in words]
    if lower[0].endswith(("'s", "\u2019s")):
        lower[0] = lower[0][:-2]
    if lower[0] not in FRAME_OPENERS:
        return words
    start = 1
    while start < len(words) and lower[start] in FRAME_WORDS:
        start += 1
    kept = [w for w, low in zip(words[start:], lower[start:]) if low not in summary_passage.QUESTION_STOP]
    return kept or words


def with_factor(hits, shapes, factor, spared=None, least_share=0.0, own_text=False):
    """hits (url, score, title, ...) with an aggregator page's score times
    factor, ordered by score (ties as they stood); spared: the words of a
    query, whose aggregator pages titled with every one of them keep their
    score (an index stays findable by its title); least_share: only the
    aggregators with at least that share of link text; own_text: those
    that hold every word of the query (but stop words) outside their links
    keep their score too (as if only the words of links weighed less)."""
    asked = [w.lower() for w in WORD.findall(spared or "")]
    spared = set(asked) if spared else None
    content = {w[:5] for w in asked if w not in summary_passage.QUESTION_STOP}

    def scored(h):
        shape = shapes.get(h[0])
        if shape is None or not shape.aggregator or shape.share < least_share:
            return h
        if spared and spared <= {w.lower() for w in WORD.findall(h[2] or "")}:
            return h
        if own_text and content and content <= shape.own:
            return h
        return (h[0], h[1] * factor) + tuple(h[2:])
    return [h for _, h in sorted(enumerate(scored(h) for h in hits), key=lambda i_h: (-i_h[1][1], i_h[0]))]


def title_words(title, suffix):
    if suffix and title.endswith(suffix):
        title = title[:-len(suffix)]
    whole = [w.lower() for w in WORD.findall(title)]
    head = [w.lower() for w in WORD.findall(title.split(DASH)[0])] if DASH in title else whole
    return whole, head


def tie_broken(hits, typed, shapes, suffix, by_length=True):
    """hits with equal scores ordered: the page whose title is the query
    (or its part before " — "), then whose title holds every word of it,
    then (by_length) the shorter."""
    asked = [w.lower() for w in WORD.findall(" ".join(frame_words(typed)))]

    def key(i_hit):
        i, h = i_hit
        whole, head = title_words(h[2] or "", suffix)
        rank = 0 if asked and asked in (whole, head) else 1 if asked and set(asked) <= set(whole) else 2
        shape = shapes.get(h[0])
        return (-h[1], rank, shape.chars if shape is not None and by_length else 0, i)
    return [h for _, h in sorted(enumerate(hits), key=key)]


# ---- the measures -------------------------------------------------------------

def urls(hits):
    return [h[0] for h in hits]


def tie_counts(items, answers):
    """(questions whose first two hits score the same, those whose target
    is among the hits tied first, those of these it is not first of);
    items: (text, set of target URLs)."""
    tied = in_tie = lost = 0
    for text, targets in items:
        hits = answers.get(text, [])
        if len(hits) < 2 or hits[0][1] != hits[1][1]:
            continue
        tied += 1
        top = [h[0] for h in hits if h[1] == hits[0][1]]
        if targets & set(top):
            in_tie += 1
            if hits[0][0] not in targets:
                lost += 1
    return tied, in_tie, lost


def aggregator_shares(texts, answers, shapes):
    """(share of texts whose first hit is an aggregator, share with one
    among the first three)."""
    if not texts:
        return float("nan"), float("nan")
    agg = lambda u: shapes[u].aggregator if u in shapes else False  # noqa: E731
    first = sum(1 for t in texts if answers.get(t) and agg(answers[t][0][0]))
    three = sum(1 for t in texts if any(agg(h[0]) for h in answers.get(t, [])[:3]))
    return first / len(texts), three / len(texts)


def mean(values):
    values = list(values)
    return sum(values) / len(values) if values else float("nan")


class Questions:
    """The questions of one set: topics, known items and FAQ entries."""

    def __init__(self, folder, files):
        urls_by_path = {os.path.realpath(path): url for path, _, url in files}
        self.topics = topics(folder, urls_by_path) if index_page(folder) else []
        self.known = make_queries(files)
        self.faq = faq_questions(folder, files)

    def texts(self):
        return sorted({t for t, _, _ in self.topics} | {t for k in KINDS for t, _, _ in self.known[k]} |
                      {q for q, _, _, _, _ in self.faq})

    def targets(self, split):
        """[(text, {target URLs})] of every question of a half."""
        out = [(t, rel) for t, rel, s in self.topics if s == split]
        out += [(t, {u}) for k in KINDS for t, u, s in self.known[k] if s == split]
        return out + [(q, {u}) for q, u, _, s, _ in self.faq if s == split]

    def figures(self, answers, split, shapes, faq_text=lambda q: q):
        """{measure: value} of one system's answers over a half."""
        out = {}
        asked = [(t, rel) for t, rel, s in self.topics if s == split]
        out["topical nDCG@10"] = mean(measures(urls(answers.get(t, [])), rel)[0] for t, rel in asked)
        for k in KINDS:
            ranks = [(rank_of(u, urls(answers.get(t, [])[:10])), u) for t, u, s in self.known[k] if s == split]
            out["known %s MRR" % k] = mean(1.0 / r if r else 0.0 for r, _ in ranks)
            out["known %s MRR, no aggregator" % k] = mean(1.0 / r if r else 0.0 for r, u in ranks
                                                          if not shapes[u].aggregator)
        faq = [(faq_text(q), u, linked) for q, u, _, s, linked in self.faq if s == split]
        ranks = [rank_of(u, urls(answers.get(q, [])[:10])) for q, u, _ in faq]
        out["FAQ MRR"] = mean(1.0 / r if r else 0.0 for r in ranks)
        out["FAQ S@1"] = mean(1.0 if r == 1 else 0.0 for r in ranks)
        linked = [measures(urls(answers.get(q, [])), linked)[3] for q, _, linked in faq]
        out["FAQ+links MRR"] = mean(linked)
        out["FAQ+links S@1"] = mean(1.0 if r == 1 else 0.0 for r in linked)
        out["agg first"], out["agg top3"] = aggregator_shares([t for t, _ in asked], answers, shapes)
        out["FAQ agg first"], _ = aggregator_shares([q for q, _, _ in faq], answers, shapes)
        return out


MEASURES = ["topical nDCG@10"] + ["known %s MRR" % k for k in KINDS] + [
    "known phrase MRR, no aggregator", "known rare MRR, no aggregator", "FAQ MRR", "FAQ S@1", "FAQ+links MRR",
    "FAQ+links S@1", "agg first", "agg top3", "FAQ agg first"]


def summary_figures(texts, answers, shapes, clean=False, passages=None):
    """{measure: share} of this engine's summaries on the first page of hits
    of texts: as shown, or cleaned and with passages ({(text, url):
    passage})."""
    rows = []
    for text in texts:
        words = summary_passage.query_words(text)
        for i, h in enumerate(answers.get(text, [])[:10]):
            shape = shapes.get(h[0])
            # As the checkout's page shows it (answers kept before it said
            # so: as the page showed it then).
            summary = h[4] if len(h) > 4 else summary_passage.shown(h[3] or "")
            if clean:
                summary = summary_passage.clean(h[3] or "", page_words=shape.words if shape else None)
                if passages and (text, h[0]) in passages and passages[(text, h[0])]:
                    summary = passages[(text, h[0])]
            d = summary_passage.debris(summary, shape.text if shape else None)
            rows.append((i, d["pilcrow"], d["source"], d["blank"],
                         summary_passage.cut_mid_word(summary, shape.words if shape else set()),
                         bool(words) and summary_passage.holds_words(summary, words)))
    n = len(rows) or 1
    firsts = [r for r in rows if r[0] == 0] or [(0,) * 6]
    return {"summaries": len(rows), "pilcrow": sum(r[1] for r in rows) / n, "[source]": sum(r[2] for r in rows) / n,
            "blank": sum(r[3] for r in rows) / n, "mid-word": sum(r[4] for r in rows) / n,
            "words": sum(r[5] for r in rows) / n, "words 1st": mean(r[5] for r in firsts)}


def passages_for(texts, answers, shapes, files):
    """{(text, url): passage} of the first page's hits of texts whose
    summary holds none of the text's words, from the page's text as the
    peers read it (this engine's reader does so inside its own page
    timing, main_job_queries.page_times)."""
    from main_job_systems import extract
    paths = {url: (path, kind) for path, kind, url in files}
    bodies = {}
    out = {}
    for text in texts:
        words = summary_passage.query_words(text)
        for h in answers.get(text, [])[:10]:
            if words and not summary_passage.holds_words(h[3] or "", words) and h[0] in paths:
                if h[0] not in bodies:
                    bodies[h[0]] = extract(*paths[h[0]])[1]
                out[(text, h[0])] = summary_passage.passage(bodies[h[0]], words)
    return out


# ---- a set ---------------------------------------------------------------------

def ask_every_system(args, folder, work, texts, asked, sample, out):
    """Each system indexes the set and answers: {"answers": {system: {text:
    [hits]}}, and the seconds of the pages of the sample: "vorlane page",
    "vorlane page, passages", "xapian page"}. This engine answers asked
    (texts and the designs' forms of them) with its first DEPTH hits."""
    ours = Vorlane(args.build, args.source, os.path.join(work, "vorlane"))
    build(ours, [folder], out)
    answers = {"vorlane": ours.scored_pages(asked, DEPTH)}
    for peer in (Xapian(work), Fts5(work)):
        build(peer, [folder], out)
        peer.open()
        answers[peer.name] = peer.scored_pages(texts, 10)
    xapian = Xapian(work)
    xapian.open()
    xapian_times = []
    for rep in range(args.reps + 1):
        for t in sample:
            t0 = time.perf_counter()
            xapian.scored_pages([t], 10)
            if rep:
                xapian_times.append(time.perf_counter() - t0)
    return {"answers": answers, "vorlane page": ours.page_times(sample, args.reps),
            "vorlane page, passages": ours.page_times(sample, args.reps, passages=True), "xapian page": xapian_times}


def run_set(args, folder, work, out):
    files = collection([folder])
    shapes = page_shapes(files)
    qs = Questions(folder, files)
    suffix = shared_suffix([s.title for s in shapes.values()])
    aggregators = sorted(u for u, s in shapes.items() if s.aggregator)
    out("== %s: %d documents, %d aggregator pages; %d topics, known items %s, %d FAQ questions" % (
        folder, len(files), len(aggregators), len(qs.topics), "/".join(str(len(qs.known[k])) for k in KINDS),
        len(qs.faq)))
    out("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
    for u in aggregators[:args.examples]:
        out("   aggregator: %-70s share %.2f links %d" % (os.path.relpath(u, "file://" + folder)[:70],
                                                          shapes[u].share, shapes[u].links))
    out("   known items whose page is an aggregator: %s (of %s)" % (
        "/".join(str(sum(1 for _, u, _ in qs.known[k] if shapes[u].aggregator)) for k in KINDS),
        "/".join(KINDS)))
    texts = qs.texts()
    framed = {q: " ".join(frame_words(q)) for q, _, _, _, _ in qs.faq}
    bare = {q: q.rstrip("?").strip() for q, _, _, _, _ in qs.faq}

    asked = sorted(set(texts) | set(framed.values()) | set(bare.values()))
    sample = random.Random(65).sample(texts, min(SAMPLE, len(texts)))
    saved = os.path.join(args.answers, folder.strip("/").replace("/", "_") + ".json") if args.answers else None
    if saved and os.path.exists(saved):
        with open(saved) as f:
            record = json.load(f)
        if set(asked) - set(record["answers"]["vorlane"]):
            sys.exit("%s holds the answers of other questions: remove it" % saved)
        out("  the systems' answers and times of %s" % saved)
    else:
        record = ask_every_system(args, folder, work, texts, asked, sample, out)
        if saved:
            with open(saved, "w") as f:
                json.dump(record, f)
    answers = record["answers"]
    page_before, page_after, xapian_times = record["vorlane page"], record["vorlane page, passages"], \
        record["xapian page"]

    v = answers["vorlane"]
    designs = {}
    for f in AGGREGATOR_FACTORS:
        designs["aggregator x%.1f" % f] = {t: with_factor(h, shapes, f) for t, h in v.items()}
    for f in AGGREGATOR_FACTORS[1:]:
        designs["aggregator x%.1f, titles spared" % f] = {t: with_factor(h, shapes, f, t) for t, h in v.items()}
    for f in AGGREGATOR_FACTORS[1:]:
        designs["aggregator x%.1f spared, share>=%.1f" % (f, STRONG)] = {
            t: with_factor(h, shapes, f, t, STRONG) for t, h in v.items()}
    for f in AGGREGATOR_FACTORS[1:]:
        designs["aggregator x%.1f spared, links only" % f] = {
            t: with_factor(h, shapes, f, t, own_text=True) for t, h in v.items()}
    designs["ties"] = {t: tie_broken(h, t, shapes, suffix) for t, h in v.items()}
    designs["ties by title alone"] = {t: tie_broken(h, t, shapes, suffix, False) for t, h in v.items()}
    systems = ["vorlane"] + list(PEERS)
    for split in ("tune", "held"):
        out("")
        out("%s half of %s" % (split, folder))
        table = {name: qs.figures(answers[name], split, shapes) for name in systems}
        table["vorlane, FAQ without ?"] = qs.figures(v, split, shapes, lambda q: bare[q])
        table["frame dropped"] = qs.figures(v, split, shapes, lambda q: framed[q])
        for name, a in designs.items():
            table[name] = qs.figures(a, split, shapes)
        f = args.factor
        combined = {t: tie_broken(with_factor(h, shapes, f, t), t, shapes, suffix, False) for t, h in v.items()}
        table["aggregator x%.1f spared + title ties" % f] = qs.figures(combined, split, shapes)
        combined = {t: tie_broken(with_factor(h, shapes, f, t), t, shapes, suffix) for t, h in v.items()}
        table["aggregator x%.1f spared + ties" % f] = qs.figures(combined, split, shapes)
        combined_q = dict(combined)
        for q in framed:
            combined_q[q] = tie_broken(with_factor(v[framed[q]], shapes, f, framed[q]), framed[q], shapes, suffix)
        table["aggregator x%.1f spared + ties + frame" % f] = qs.figures(combined_q, split, shapes)
        short = ("topic", "module", "title", "phrase", "rare", "phrase*", "rare*", "FAQ", "FAQ S@1", "FAQ+l",
                 "FAQ+l S1", "agg 1st", "agg top3", "FAQ agg1")
        out("%-42s" % "system or design" + "".join("%9s" % m for m in short))
        for name, row in table.items():
            out("%-42s" % name + "".join("%9.3f" % row[m] for m in MEASURES))
        items = qs.targets(split)
        for name in systems + ["ties", "ties by title alone"]:
            tied, in_tie, lost = tie_counts(items, answers[name] if name in answers else designs[name])
            out("ties %-26s: %4d of %4d questions tie at the top; the target among the tied %4d, "
                "not first %4d" % ("design " + name if name in designs else name, tied, len(items), in_tie, lost))
        tied_combined = tie_counts(items, combined_q)
        out("ties %-26s: %4d of %4d questions tie at the top; the target among the tied %4d, not first %4d" % (
            "all designs", tied_combined[0], len(items), tied_combined[1], tied_combined[2]))
        titles = [t for t, _, s in qs.known["title"] if s == split]
        summary_texts = [t for t, _, s in qs.topics if s == split] + [q for q, _, _, s, _ in qs.faq if s == split] + \
            random.Random(65).sample(titles, min(SUMMARY_TITLES, len(titles)))
        before = summary_figures(summary_texts, v, shapes)
        passages = passages_for(summary_texts, v, shapes, files)
        after = summary_figures(summary_texts, v, shapes, clean=True, passages=passages)
        cleaned = summary_figures(summary_texts, v, shapes, clean=True)
        out("summaries (%d on the first pages of the topics, the FAQ questions and %d title queries):" % (
            before["summaries"], min(SUMMARY_TITLES, len(titles))))
        out("  %-20s" % "" + "".join("%10s" % k for k in list(before)[1:]))
        for label, row in (("as shown", before), ("cleaned", cleaned), ("cleaned + passage", after)):
            out("  %-20s" % label + "".join("%10.3f" % row[k] for k in list(before)[1:]))
    out("")
    out("search page of 10 hits, %d questions x %d: vorlane p50 %.1f ms p95 %.1f ms; with passages p50 %.1f ms "
        "p95 %.1f ms; xapian's page p50 %.1f ms p95 %.1f ms" % (
            len(sample), args.reps, percentile(page_before, 50), percentile(page_before, 95),
            percentile(page_after, 50), percentile(page_after, 95), percentile(xapian_times, 50),
            percentile(xapian_times, 95)))
    out("load average at the end: %.2f %.2f %.2f" % os.getloadavg())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*", metavar="FOLDER")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--source", default=SOURCE, help="the checkout whose index.py indexes and whose search searches")
    ap.add_argument("--reps", type=int, default=3, help="times each sampled search page is timed")
    ap.add_argument("--factor", type=float, default=FACTOR,
                    help="the aggregator pages' factor of the designs tried together")
    ap.add_argument("--answers", metavar="DIR", help="keep each set's answers and times in DIR, and take them "
                    "from there when they are kept (the designs tried anew on them)")
    ap.add_argument("--examples", type=int, default=5, metavar="N", help="aggregator pages to name per set")
    args = ap.parse_args()
    args.source = os.path.abspath(args.source)
    folders = args.folders or [f for f in DEFAULT_FOLDERS if os.path.isdir(f)]
    for folder in folders:
        work = tempfile.mkdtemp(prefix="vorlane-top-")
        try:
            run_set(args, folder, work, print)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print()


if __name__ == "__main__":
    main()

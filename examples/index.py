"""Indexes the HTML pages and plain text files of folders into the databases
of a data directory, for the command-line search and the server.

    vorlane-server -child examples/index.py [--data DIR] [--capacity N]
        [--base-url URL] [--verbose] [FOLDER ...]

FOLDER defaults to the HTML pages of the python3.11-doc package, DIR to
data/ of the installation. A run adds only the files that are new or whose
content changed since the last run (a changed file's old version is dropped);
files that have gone from a folder stay indexed, in one version. Every word
of a body is indexed while the document's term table (81,920 terms) has
room; the summary line counts the documents that filled it. Documents go
into databases of CAP documents each (new ones are started when one is
full); full ones are merged as the run goes on, so that a search never names
more than the 48 databases a query may, and all are merged into one database
at the end. Searches may run meanwhile: a changed file's old version is
deleted in the change that lets them see its new one (the CHANGES file of
vorlane_app), so that they find it in one version, never in none. A run
that is killed keeps every document it reported: the next run takes them
back from their journals, goes on, and leaves one version of each file. With --verbose every stored document is reported as it is
acknowledged ("indexed URL").

A file's URL is its file: URL, or with --base-url that URL followed by the
file's path below FOLDER; its path is escaped so that a browser opens the
file: controls, blanks and " # % < > ? [ \\ ] ^ ` { | } are percent-encoded,
and so are characters beyond ASCII that the engine's code page (cp1252)
lacks, as their UTF-8 bytes (a byte of a name that is no UTF-8 as itself);
characters cp1252 holds ("é", "–") stay as they are. Two files never share a
URL: folders whose files would (under --base-url, two folders that hold one
relative path) are refused, naming both, before anything is indexed. Data
directories written while only what cp1252 lacks was escaped are moved to
these URLs by the next run: a file's document under its former URL is
replaced by one under its URL (counted as changed); a former URL that
another file has now is that file's.

Texts are read in the encoding their byte-order mark names (UTF-8, UTF-16,
UTF-32), else in a page's declared charset, else UTF-8, else Latin-1; NUL
bytes read as blanks. A file that is not empty but whose title and body
hold no letter or digit is left out and named. The "/>" of self-closing
tags ("<br/>") shows in no title, summary or body.

A body's words weigh more the shorter the body, and a title's words more
than a body's (body_weight below), so that a short page is not buried under
long pages that hold its words more often.
"""
import argparse
import fcntl
import math
import os
import re
import shutil
import struct
import sys
import time
import urllib.parse

import sorn

import documents
import vorlane_app as app

DEFAULT_CAPACITY = 1000
MAX_CAPACITY = 100000
MAX_URL = 255  # bytes of a URL a document's title record holds
MERGE_FAN_IN = 8
# More saved databases than this at the start (an indexer that merged only at
# the end left them) are merged down before they are opened.
MAX_OPEN_AT_START = 100


def part_level(parts):
    """The level of a database that holds the given number of parts: the
    whole number of times MERGE_FAN_IN divides into it."""
    level = 0
    while parts >= MERGE_FAN_IN:
        parts //= MERGE_FAN_IN
        level += 1
    return level


def pick_merge(weights, room):
    """The databases to merge next, as a slice (i, j) of the list of the
    numbers of parts they hold, in order; or None. MERGE_FAN_IN of one
    level in a row are merged into one of the next level, as a counter
    carries: a part's documents are merged once per level, the logarithm of
    the number of parts to the base MERGE_FAN_IN, and at most
    MERGE_FAN_IN - 1 databases of each level are left. Should they still be
    more than room, the MERGE_FAN_IN in a row that hold the fewest parts
    are merged."""
    levels = [part_level(w) for w in weights]
    for i in range(len(levels) - MERGE_FAN_IN + 1):
        if len(set(levels[i:i + MERGE_FAN_IN])) == 1:
            return i, i + MERGE_FAN_IN
    if len(weights) <= room:
        return None
    k = min(MERGE_FAN_IN, len(weights))
    i = min(range(len(weights) - k + 1), key=lambda i: (sum(weights[i:i + k]), -i))
    return i, i + k

# The engine reads the first 81,919 bytes of a field; a longer body goes in
# as several fields.
FIELD_BYTES = 81919

# Elements that sit inside a line of text. The engine's HTML reader ends a
# line at every tag, and a short line ends a phrase, so "<code>graphlib</code>
# module" would never form the phrase "graphlib module": the body is read
# from the page with these tags taken out. Block elements (and <br>, <img>)
# still end lines.
INLINE_TAGS = (
    # The most frequent first: the pattern below tries them in this order.
    "span", "a", "code", "em", "strong", "b", "i", "tt", "kbd", "var", "samp", "abbr", "acronym",
    "sub", "sup", "small", "big", "font", "bdi", "bdo", "cite", "data", "del", "dfn", "ins", "label",
    "mark", "q", "s", "strike", "time", "u", "wbr",
)
# A tag ends where the engine's reader ends it: at '>' or before the next '<'.
_INLINE_TAG = re.compile(rb"</?(?:%s)(?![A-Za-z0-9_.-])[^<>]*>?" % "|".join(INLINE_TAGS).encode(), re.I)


def without_inline_tags(html):
    """The page's text with the start and end tags of inline elements taken
    out (their contents stay)."""
    return _INLINE_TAG.sub(b"", html)


# The engine's reader ends a tag's attributes at a '/' where an attribute
# would begin and leaves the rest as text, so "<br/>" and '<img src="x" />'
# would show "/>" in a title, summary or body. Such a '/' followed by '>'
# becomes a blank, and the tag ends at its '>'. The pattern reads a tag as
# the reader does: its name, then blanks, attributes with or without values
# (a quoted value runs to its quote, an unquoted one to a blank, both end at
# '<' or '>') and single bytes that start no name, up to the first such
# '/'; a "/" inside a value ("<a href=/>") is never one. A tag with a
# comment ("--") among its attributes is left as it is.
_TAG_SPACE = rb"[ \t\n\r]"
_SLASH_OF_TAG = re.compile(
    rb"</?[A-Za-z][A-Za-z0-9._-]*+"
    rb"(?:%(s)s++|[A-Za-z][A-Za-z0-9._-]*+(?:%(s)s*+=%(s)s*+(?:\"[^\"<>]*+\"?+|'[^'<>]*+'?+|[^ \t\n\r<>]*+))?+"
    rb"|(?!--)[^ \t\n\r/<>A-Za-z])*+/" % {b"s": _TAG_SPACE})
_SLASH_BEFORE_END = re.compile(rb"/%s*>" % _TAG_SPACE)


def without_self_closing_slashes(html):
    """The page with the '/' of its self-closing tags ("<br/>",
    '<input x="y" />') as a blank, where the engine's reader would leave
    it and the '>' after it as text."""
    out = []
    start = 0
    for m in _SLASH_BEFORE_END.finditer(html):
        slash = m.start()
        tag = html.rfind(b"<", 0, slash)
        if tag < 0:
            continue
        t = _SLASH_OF_TAG.match(html, tag)
        if t and t.end() == slash + 1:
            out += (html[start:slash], b" ")
            start = slash + 1
    if not out:
        return html
    out.append(html[start:])
    return b"".join(out)


def body_fields(body):
    """The body as texts of at most FIELD_BYTES bytes each, cut at white
    space (a line break when there is one in the second half of the limit),
    so that no word is cut and each reaches the engine."""
    pieces = []
    start = 0
    while len(body) - start > FIELD_BYTES:
        end = start + FIELD_BYTES  # a cut at end keeps FIELD_BYTES bytes
        cut = body.rfind(b"\n", start + FIELD_BYTES // 2, end + 1)
        if cut < 0:
            cut = max(body.rfind(c, start + 1, end + 1) for c in (b" ", b"\t", b"\r", b"\n"))
        if cut < 0:
            pieces.append(body[start:end])  # no white space at all
            start = end
        else:
            pieces.append(body[start:cut])
            start = cut + 1
    pieces.append(body[start:])
    return pieces


# The weight of a page's words. A database scores a word in a page by how
# often the page holds it, whatever the page's length, so that a long page
# that holds a word often outranks a short page about it. A body's words weigh
# more the shorter the body: sqrt(BODY_BYTES / its bytes), rounded, from 1 (a
# body of BODY_BYTES and more) to MAX_BODY_WEIGHT (about 3 KB and less). A
# body's word counts once in a window of 100 words (BODY_WINDOW 2: the engine
# adds an occurrence while the window has seen fewer than 2), so that a word a
# short page repeats does not outweigh its title. A title's words weigh
# TITLE_WEIGHT each. The figures were chosen with bench/known_item_bench.py.
BODY_BYTES = 200000
MAX_BODY_WEIGHT = 8
BODY_WINDOW = 2
TITLE_WEIGHT = 60
# The weighting a document was indexed with, in its title record's "extra"
# word. A page found with another (0: indexed before a body's weight
# followed its length) is indexed again and counted changed, so that the
# pages of a data directory are weighed alike.
WEIGHTING = 1


def body_weight(nbytes):
    """The weight of each word of a body of nbytes bytes."""
    if nbytes <= 0:
        return MAX_BODY_WEIGHT
    return max(1, min(MAX_BODY_WEIGHT, round(math.sqrt(BODY_BYTES / nbytes))))


# A letter or digit of the engine's code page: a document whose title and
# body hold none gives the index no word of its own.
_WORD_CHAR = re.compile(b"[%s]" % re.escape(bytes(
    b for b in range(256) if bytes([b]).decode(app.CODEPAGE, "ignore").isalnum())))


# The engine's reader reads a page in one pass and keeps its first title and
# at most SUMMARY_BYTES bytes of summary: once it has a title and a whole
# summary, the rest of the page changes neither. A long page's title and
# summary are read from its first HEAD_BYTES bytes (cut before a tag) when
# they hold both, as most pages' do, else from the whole page.
SUMMARY_BYTES = 1023
HEAD_BYTES = 16384


def title_and_summary(html, base):
    """The title and summary parse_html gives for the page (b"" for none)."""
    if len(html) > HEAD_BYTES:
        cut = html.rfind(b"<", 0, HEAD_BYTES)
        if cut > 0:
            title, summary = sorn.parse_html(html[:cut], base)[:2]
            if title and summary and len(summary) >= SUMMARY_BYTES:
                return title, summary
    title, summary = sorn.parse_html(html, base)[:2]
    return title or b"", summary or b""


def page_body(html, base):
    """The body text a page is indexed with: read with its inline elements
    inside their lines (the title and summary come from the page as it
    is)."""
    return sorn.parse_html(without_inline_tags(html), base)[2] or b""


def document_terms(body, short, terms, full=False):
    """(idoc, whether it filled its term table) of a document's fields: the
    body's, then the short ones (title, URL, checksum). When the body fills
    the table, which holds 81,920 terms, the document is analysed again with
    the short fields first, so that it keeps its title, its URL and the
    checksum by which the next run knows it unchanged, and as much of its
    body as fits. full: that is known already."""
    if not full:
        doc = sorn.idoc()
        try:
            doc.update(body + short, terms, app.LANGUAGE)
            return doc, False
        except sorn.limit:
            pass
    doc = sorn.idoc()
    try:
        doc.update(short + body, terms, app.LANGUAGE)
    except sorn.limit:
        pass
    return doc, True


class Progress:
    """A progress bar on a terminal; nothing otherwise."""

    def __init__(self, total_docs, total_bytes):
        self.docs = total_docs
        self.bytes = total_bytes
        self.tty = sys.stderr.isatty()
        self.start = time.monotonic()
        self.last = 0.0

    def show(self, done_docs, done_bytes, final=False):
        if not self.tty:
            return
        now = time.monotonic()
        if not final and now - self.last < 0.2:
            return
        self.last = now
        elapsed = max(now - self.start, 1e-6)
        rate = done_docs / elapsed
        left = (self.docs - done_docs) / rate if rate > 0 else 0
        width = 30
        filled = width * done_docs // self.docs if self.docs else width
        bar = "#" * filled + "." * (width - filled)
        sys.stderr.write("\r[%s] %d/%d docs  %.1f/%.1f MB  %.1f docs/s  %d:%02d left " % (
            bar, done_docs, self.docs, done_bytes / 1e6, self.bytes / 1e6, rate, left // 60, left % 60))
        if final:
            sys.stderr.write("\n")
        sys.stderr.flush()


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def checksum_hex(cs):
    return "%08x%08x" % struct.unpack("<II", cs)


class Span:
    """A saved database of this generation: part K (first = last = K), or a
    run of the parts first..last merged. db is its identifier while open."""
    __slots__ = ("db", "path", "first", "last")

    def __init__(self, db, path, first, last):
        self.db, self.path, self.first, self.last = db, path, first, last

    def parts(self):
        """The number of parts it holds (numbers of parts that were left
        empty and removed count too)."""
        return self.last - self.first + 1


def title_urls(db):
    """The URL of every document of an open database, by docid."""
    n = sorn.numdocs(db)
    out = []
    for first in range(0, n, 400):
        out += [t[2] for t in sorn.titles([(db, d) for d in range(first, min(n, first + 400))])]
    return out


class Indexer:
    def __init__(self, data_dir, capacity, verbose):
        self.data = data_dir
        self.capacity = capacity
        self.verbose = verbose
        self.gen, self.main = app.current_generation(data_dir)
        self.main_dbs = []       # (identifier, path) of the merged database, open for querying
        self.spans = []          # Span: the saved parts and runs, in order
        self.part = None         # (identifier, path, documents) being written
        self.next_part = 0
        self.urls = {}           # url -> [(identifier, docid)]
        self.db_urls = {}        # identifier -> the urls above that name its documents
        self.pending = {}        # url -> the entries its version in the part replaces
        self.changes = None      # app.Changes, from start()
        self.seen = 0            # parts of this generation that searches see
        self.added = self.changed = self.unchanged = self.skipped = 0
        self.deleted = 0
        self.full = 0            # documents that filled their term table

    # -- start: clean up, take back cut-off parts, open what is searchable --

    def start(self):
        """Cleans up after an indexer cut short, takes back the documents of
        its journals and lets searches see every saved database, with one
        version of each URL."""
        self.changes = app.Changes(self.data)
        self.seen = self.changes.seen(self.gen)
        self.clean()
        self.recover()
        self.load_spans()
        if len(self.spans) > MAX_OPEN_AT_START:
            # Left by an indexer that merged only at the end (searches see
            # all of it): cut down before it is opened.
            self.merge_as_you_go()
        self.open_searchable()
        # What a killed run saved or stored may hold the new version of a
        # URL whose old one searches still see; the newest stays.
        with self.change(seen=self.next_part):
            self.settle_versions()
        self.merge_as_you_go()

    def change(self, seen=None, gen=None):
        """A change that searches see as one (app.Changes.change): after it,
        they see generation gen (by default this one) and its parts below
        seen (by default the ones they saw)."""
        if seen is not None:
            self.seen = seen
        return self.changes.change(self.gen if gen is None else gen, self.seen)

    def close(self):
        for db, _ in self.query_dbs:
            sorn.quit_db(db)
        self.main_dbs, self.spans = [], []
        self.changes.close()

    @property
    def query_dbs(self):
        """(identifier, path) of every database open for querying."""
        return self.main_dbs + [(s.db, s.path) for s in self.spans]

    def clean(self):
        keep_main = self.main
        live = {path for _, _, path in app.spans(self.data, self.gen)}
        for name in os.listdir(self.data):
            path = os.path.join(self.data, name)
            stale = False
            if name.startswith("main.") and name != keep_main:
                stale = True
            elif name.startswith(("merge.", "new.", "gone.")):
                stale = True
            elif name.startswith("part."):
                p = app.parse_part(name)
                # A part that a run covers was merged into it.
                stale = p is None or p[0] != self.gen or path not in live
            elif name.startswith("run."):
                r = app.parse_run(name)
                stale = r is None or r[0] != self.gen or path not in live
            if stale and os.path.isdir(path):
                shutil.rmtree(path)

    def recover(self):
        """Saves every part that still has its journal: its acknowledged
        documents are replayed from it."""
        for number, cap, path in app.parts(self.data, self.gen):
            self.next_part = max(self.next_part, number + 1)
            if os.path.exists(os.path.join(path, "jnl")):
                db = sorn.open_db(path, "", 1, cap)
                sorn.save_db(db)
                sorn.quit_db(db)
        # Numbers go on after the last part a run holds, even when the run
        # is all that is left of it.
        for _, last, _ in app.runs(self.data, self.gen):
            self.next_part = max(self.next_part, last + 1)

    def load_spans(self):
        """The saved parts and runs of this generation, not yet open."""
        self.spans = [Span(None, path, first, last) for first, last, path in app.spans(self.data, self.gen)
                      if app.saved(path)]

    def open_searchable(self):
        if self.main:
            path = os.path.join(self.data, self.main)
            self.main_dbs.append((sorn.open_db(path, "", 1, 0), path))
        for s in self.spans:
            s.db = sorn.open_db(s.path, "", 1, 0)
        for db, _ in self.query_dbs:
            self.note_urls(db)

    def note_urls(self, db, wanted=None):
        """Enters the documents of db under their URLs (only the URLs in
        wanted, when given)."""
        for docid, url in enumerate(title_urls(db)):
            url = app.from_engine(url) if url else None
            if url and (wanted is None or url in wanted):
                self.urls.setdefault(url, []).append((db, docid))
                self.db_urls.setdefault(db, set()).add(url)

    # -- one document --------------------------------------------------------

    def current_versions(self, url, cs_hex):
        """The searchable documents of url that hold this content, indexed
        with this WEIGHTING, as (identifier, docid) pairs; deleted ones are
        not found."""
        ids = [db for db, _ in self.query_dbs]
        if not ids:
            return []
        text = "checksum:" + cs_hex
        r = sorn.query(1, app.MAX_START, [app.LANGUAGE], text, ids, 0, 0, 0)
        found = [(h[12], h[13]) for h in r[3] if app.from_engine(h[3]) == url and h[6] == WEIGHTING]
        if not found and r[0] > len(r[3]):
            # More documents hold this content than a query ranks: all of
            # them, in the databases that hold the URL.
            for db in sorted({db for db, _ in self.urls.get(url, [])}):
                found += [(db, t[-1]) for t in sorn.query_allhits(app.LANGUAGE, text, db)
                          if app.from_engine(t[2]) == url and t[5] == WEIGHTING]
        return found

    def live_versions(self, url):
        """The documents of url known to this run that are not deleted, as
        (identifier, docid) pairs, found through the words of their url:
        field."""
        entries = self.urls.get(url, [])
        text = app.engine_words('url:"%s"' % url.replace('"', " ").replace("|", " "))
        live = []
        for db in sorted({db for db, _ in entries}):
            live += [(db, t[-1]) for t in sorn.query_allhits(app.LANGUAGE, text, db)
                     if app.from_engine(t[2]) == url and (db, t[-1]) in entries]
        return live

    def settle_versions(self):
        """Leaves one version of every URL: a run killed between storing a
        page's new version and deleting the old one leaves two. The newest
        that is not deleted stays (the one the last run that met the file
        stored or found); a URL none of whose versions is found stays as it
        is."""
        order = {db: k for k, (db, _) in enumerate(self.query_dbs)}
        for url in [u for u, entries in self.urls.items() if len(entries) > 1]:
            live = self.live_versions(url)
            if live:
                self.drop_versions(url, keep=[max(live, key=lambda e: (order.get(e[0], -1), e[1]))])

    def drop_versions(self, url, keep=()):
        """Deletes every searchable document of url but those of keep, as one
        change; the URL's entries are those of keep that it had. Deleting a
        deleted document again changes nothing."""
        entries = self.urls.pop(url, [])
        kept = [e for e in entries if e in keep]
        if kept:
            self.urls[url] = kept
        drop = [e for e in entries if e not in keep]
        if drop:
            with self.change():
                self.delete(drop)

    def delete(self, entries):
        for db, docid in entries:
            sorn.delete(db, docid)
            self.deleted += 1

    def new_part(self, capacity):
        name = "part.%d.%d.%d" % (self.gen, self.next_part, capacity)
        self.next_part += 1
        path = os.path.join(self.data, name)
        # The directory appears with its journal in place, so that nothing
        # takes it for a saved database.
        tmp = os.path.join(self.data, "new." + name)
        shutil.rmtree(tmp, ignore_errors=True)
        os.mkdir(tmp)
        open(os.path.join(tmp, "jnl"), "wb").close()
        os.rename(tmp, path)
        self.part = [sorn.open_db(path, "", 1, capacity), path, 0]

    def close_part(self):
        if self.part is None:
            return
        db, path, ndocs = self.part
        self.part = None
        if ndocs == 0:
            # Nothing went in: the part goes.
            sorn.quit_db(db)
            shutil.rmtree(self.retire(path))
            return
        sorn.save_db(db)
        sorn.quit_db(db)
        number = app.parse_part(os.path.basename(path))[1]
        span = Span(sorn.open_db(path, "", 1, 0), path, number, number)
        self.spans.append(span)
        self.publish(span)
        self.merge_as_you_go()

    def publish(self, span):
        """Lets searches see a saved part and, in the same change, no longer
        see the versions its documents replace: a search finds a changed
        page in its old version or its new one, never in both or neither."""
        pending, self.pending = self.pending, {}
        with self.change(seen=span.last + 1):
            for url, replaced in pending.items():
                self.delete(replaced)
                # Met: no later step of the run needs its entries.
                self.urls.pop(url, None)

    def retire(self, path):
        """Takes a part or run out of the way of searches and of the next
        runs: renamed to a name that only a cleaning finds, so that one whose
        removal is cut short is never opened as a database (a merge whose
        sources are all deleted leaves no run that would cover them).
        Returns the new path, for shutil.rmtree."""
        gone = os.path.join(self.data, "gone." + os.path.basename(path))
        os.rename(path, gone)
        return gone

    # -- merging as the run goes ---------------------------------------------

    def room(self):
        """How many saved parts and runs there may be while a part is
        written: with the merged database and that part (which a killed run
        leaves saved), a search names at most the databases a query may."""
        return app.MAX_QUERY_DBS - (1 if self.main else 0) - 1

    def merge_as_you_go(self):
        while True:
            picked = pick_merge([s.parts() for s in self.spans], self.room())
            if picked is None:
                return
            self.merge_spans(*picked)

    def merge_spans(self, i, j):
        """Merges spans i..j-1 into a run that takes their place. The run is
        written under a temporary name and renamed into place whole; from
        then on it stands for its sources, which go after it."""
        group = self.spans[i:j]
        first, last = group[0].first, group[-1].last
        name = "run.%d.%d.%d" % (self.gen, first, last)
        tmp = os.path.join(self.data, "merge." + name)
        shutil.rmtree(tmp, ignore_errors=True)
        opened = [s.db is not None for s in group]
        ids = [s.db if s.db is not None else sorn.open_db(s.path, "", 1, 0) for s in group]
        empty = False
        try:
            sorn.merge_db(tmp, ids, 0, 0)
        except sorn.error as e:
            if str(e) != "empty merge result":
                raise
            empty = True  # every document of the sources was deleted
        finally:
            for db, was_open in zip(ids, opened):
                if not was_open:
                    sorn.quit_db(db)
        path = os.path.join(self.data, name)
        if empty:
            shutil.rmtree(tmp, ignore_errors=True)
        # Searches see the run instead of its sources in one change.
        with self.change():
            if not empty:
                os.rename(tmp, path)
                sync_dir(self.data)
            gone = [self.retire(s.path) for s in group]
        if empty:
            merged = []
        else:
            # Open for searching when its sources were.
            db = sorn.open_db(path, "", 1, 0) if any(opened) else None
            merged = [Span(db, path, first, last)]
        self.spans[i:j] = merged
        for s, g in zip(group, gone):
            if s.db is not None:
                sorn.quit_db(s.db)
            shutil.rmtree(g)
        if any(opened):
            self.move_urls([s.db for s in group], merged[0].db if merged else None)

    def move_urls(self, sources, merged):
        """The URL entries that named documents of the sources name them in
        the merged database instead, or nowhere when it is None (the
        sources' identifiers are free again and will name other
        databases)."""
        wanted = set()
        for db in sources:
            wanted |= self.db_urls.pop(db, set())
        # A URL whose versions this run has dealt with has no entry left.
        wanted = {url for url in wanted if self.urls.get(url)}
        gone = set(sources)
        for url in wanted:
            self.urls[url] = [e for e in self.urls[url] if e[0] not in gone]
        if wanted and merged is not None:
            self.note_urls(merged, wanted)

    def analyse(self, path, kind, url, data):
        """(title, summary, body) of a document: the title and summary as
        shown, the body as indexed (page_body, engine_words); the title is
        empty when the document has none."""
        text = documents.decode(data, kind)
        if kind == "html":
            text = documents.plain_char_refs(text)
        text = app.to_engine(text)
        if kind == "html":
            text = without_self_closing_slashes(text)
            title, summary = title_and_summary(text, app.to_engine(url))
            body = page_body(text, app.to_engine(url))
        else:
            body = sorn.parse_plain(text)
            first = next((line.strip() for line in text.splitlines() if line.strip()), b"")
            title = first[:120]
            summary = body[:300]
        return b" ".join(title.split()), summary, app.engine_words(body)

    def store(self, path, kind, url, data, cs):
        if len(app.to_engine(url)) > MAX_URL:
            print("index: %s: its URL is longer than %d bytes, left out" % (path, MAX_URL), file=sys.stderr)
            return False
        title, summary, body = self.analyse(path, kind, url, data)
        if data and not (_WORD_CHAR.search(title) or _WORD_CHAR.search(body)):
            print("index: %s: no words to index, left out" % path, file=sys.stderr)
            return False
        if not title:
            title = app.to_engine(os.path.basename(path))
        host = urllib.parse.urlsplit(url).netloc
        words = app.engine_words(title)
        short = [
            # A title's words weigh more, and are not throttled as words
            # repeated too often in the body are.
            (words, b"", TITLE_WEIGHT, 1, 1, 1, -1),
            (words, b"title:", 1, 1, 1, 1, -1),
            (app.engine_words(url), b"url:", 1, 0, 0, 1, 3),
            (checksum_hex(cs).encode(), b"checksum:", 1, 0, 0, 1, -1),
        ]
        weight = body_weight(len(body))
        body_parts = [(piece, b"", weight, 1, 1, 1, BODY_WINDOW) for piece in body_fields(body)]
        terms = [("site:" + host.lower(), 1)] if host else []
        mtime = int(os.stat(path).st_mtime)
        # $VORLANE_DOWNLOAD_DATE pins the download date (seconds), so that two
        # runs over the same files write the same bytes.
        downloaded = int(os.environ.get("VORLANE_DOWNLOAD_DATE") or time.time())
        args = (title, summary, b"", app.to_engine(url), b"", WEIGHTING, mtime, downloaded, 0,
                1 if kind == "html" else 2, cs, 0, 0, [])
        # A full database is saved and a new one started. A document too
        # large for an empty database of the usual capacity gets one of
        # its own, of a larger capacity (which sizes its term buffer).
        capacity = self.capacity
        full = False
        while True:
            if self.part is None:
                self.new_part(capacity)
            # Each try needs a fresh document: insert uses its table up.
            doc, full = document_terms(body_parts, short, terms, full)
            try:
                doc.insert(self.part[0], *args)
                self.part[2] += 1
                self.full += full
                return True
            except sorn.error as e:
                if str(e) != "Too many docs":
                    raise
                empty = self.part[2] == 0
                self.close_part()
                if empty:
                    if capacity >= MAX_CAPACITY:
                        break
                    capacity = min(capacity * 4, MAX_CAPACITY)
        print("index: %s: too large to index, left out" % path, file=sys.stderr)
        return False

    def replace(self, path, kind, url, data, cs, former=None):
        """Makes the file's content the one searchable version of its URL,
        and deletes the documents of the URL earlier runs gave the file
        (former). A changed file's new version is stored (its journal record
        written) and the older ones are deleted when searches see it, and
        every run deletes whatever other documents its URL still has, so an
        indexer killed at any point leaves, after the next run, exactly one
        version: never none, never two."""
        current = self.current_versions(url, checksum_hex(cs))
        if current:
            self.unchanged += 1
            self.drop_versions(url, keep=current[:1])
            self.urls.pop(url, None)  # met: no later step needs its entries
            if former:
                self.drop_versions(former)
        elif self.store(path, kind, url, data, cs):
            if self.verbose:
                print("indexed %s" % url, flush=True)
            replaced = [u for u in (url, former) if u and self.urls.get(u)]
            if replaced:
                self.changed += 1
            else:
                self.added += 1
            for u in replaced:
                # Deleted when searches see the new version (publish).
                self.pending[u] = list(self.urls[u])
        else:
            self.skipped += 1

    def run(self, files):
        """Indexes the files, each given as (path, kind, URL, the URL earlier
        runs gave it or None)."""
        total = sum(size(f[0]) for f in files)
        progress = Progress(len(files), total)
        done_bytes = 0
        for i, (path, kind, url, former) in enumerate(files):
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                print("index: %s: %s, left out" % (path, e.strerror), file=sys.stderr)
                self.skipped += 1
                continue
            done_bytes += len(data)
            cs = sorn.checksum(data)
            self.replace(path, kind, url, data, cs, former)
            progress.show(i + 1, done_bytes)
        progress.show(len(files), done_bytes, final=True)
        self.close_part()
        return total

    # -- end: one merged database -----------------------------------------

    def merge(self):
        sources = self.query_dbs
        has_parts = any(p != os.path.join(self.data, self.main or "") for _, p in sources)
        if not has_parts and not self.deleted:
            return False
        gen = self.gen + 1
        target = os.path.join(self.data, "merge.%d" % gen)
        shutil.rmtree(target, ignore_errors=True)
        empty = False
        try:
            sorn.merge_db(target, [db for db, _ in sources], 0, 0)
        except sorn.error as e:
            if str(e) != "empty merge result":
                raise
            empty = True
        name = "main.%d" % gen
        if empty:
            shutil.rmtree(target, ignore_errors=True)
        tmp = os.path.join(self.data, "CURRENT.tmp")
        try:
            with open(tmp, "w") as f:
                f.write(name + "\n")
                f.flush()
                os.fsync(f.fileno())
        except OSError as e:
            raise OSError(e.errno, e.strerror, tmp) from None  # say which file (a full disk, say)
        # Searches see the new generation, which has no parts yet, in one
        # change.
        with self.change(seen=0, gen=gen):
            if not empty:
                os.rename(target, os.path.join(self.data, name))
            os.rename(tmp, os.path.join(self.data, "CURRENT"))
        for db, _ in sources:
            sorn.quit_db(db)
        self.main_dbs, self.spans = [], []
        self.gen = gen
        self.main = None if empty else name
        self.clean()
        return True


def main(argv):
    ap = argparse.ArgumentParser(prog="index.py", description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*", metavar="FOLDER")
    ap.add_argument("--data", default=os.path.join(app.installation(), "data"), metavar="DIR")
    ap.add_argument("--capacity", type=int, default=DEFAULT_CAPACITY, metavar="N",
                    help="documents per database (default %d)" % DEFAULT_CAPACITY)
    ap.add_argument("--base-url", metavar="URL",
                    help="URL of the folder's documents (default: their file: URLs)")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args(argv)
    if not 1 <= args.capacity <= MAX_CAPACITY:
        ap.error("--capacity must be 1..%d" % MAX_CAPACITY)
    folders = args.folders or [documents.DEFAULT_FOLDER]
    for folder in folders:
        if not os.path.isdir(folder):
            ap.error("%s: not a folder" % folder)
    try:
        files = collect(folders, args.base_url)
    except ValueError as e:
        ap.error(str(e))

    os.makedirs(args.data, exist_ok=True)
    lock = open(os.path.join(args.data, "lock"), "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print("index: another indexer is working on %s" % args.data, file=sys.stderr)
        return 1

    started = time.monotonic()
    app.start_engine()
    ix = Indexer(args.data, args.capacity, args.verbose)
    ix.start()
    total = ix.run(files)
    merged = ix.merge()
    ix.close()
    elapsed = time.monotonic() - started
    print("index: %d files (%.1f MB) in %.1f s: %d new, %d changed, %d unchanged, %d left out; "
          "%s; %d documents searchable in %s; %d filled the term table (81,920 terms)" % (
              len(files), total / 1e6, elapsed, ix.added, ix.changed, ix.unchanged, ix.skipped,
              "merged" if merged else "nothing to merge", searchable_docs(args.data), args.data,
              ix.full))
    return 0


def collect(folders, base_url):
    """(path, kind, URL, former URL or None) of every file below the
    folders, a file below two of them once. The former URL is the one
    earlier runs gave the file, when it differs and no file of this run has
    it. ValueError when two files would have one URL (two folders that hold
    one relative path, under --base-url), naming both folders."""
    files = []
    seen = set()
    real_folders = {}
    owners = {}  # URL -> (path, folder)
    for folder in folders:
        for path, kind in documents.walk(folder):
            # A file below two of the folders given is indexed once.
            real = real_path(path, real_folders)
            if real in seen:
                continue
            seen.add(real)
            url = app.engine_url(documents.file_url(path, folder, base_url))
            if url in owners:
                other, other_folder = owners[url]
                raise ValueError("%s: its files take URLs that files of %s have (%s and %s: %s); "
                                 "index the two folders under different base URLs" % (
                                     folder, other_folder, path, other, url))
            owners[url] = (path, folder)
            former = app.engine_url(documents.former_file_url(path, folder, base_url))
            files.append((path, kind, url, former))
    return [(path, kind, url, None if former == url or former in owners else former)
            for path, kind, url, former in files]


def real_path(path, real_folders):
    """os.path.realpath(path), the real path of each folder found once (in
    real_folders, by folder): a file that is no symbolic link is its name in
    its folder's real path. That takes one lstat a file, where realpath takes
    one for every part of the path."""
    folder, name = os.path.split(path)
    if os.path.islink(path):
        return os.path.realpath(path)
    real = real_folders.get(folder)
    if real is None:
        real = real_folders[folder] = os.path.realpath(folder)
    return os.path.join(real, name)


def sync_dir(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def searchable_docs(data_dir):
    n = 0
    for path in app.searchable(data_dir):
        db = sorn.open_db(path, "", 1, 0)
        n += sorn.numdocs(db)
        sorn.quit_db(db)
    return n


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

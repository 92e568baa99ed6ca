"""What the indexer, the command-line search and the server share: where the
installation and its English set are, the engine's set-up, the layout of a
data directory, and one search over its databases.

A data directory holds:
  CURRENT            the name of the merged database now in use ("main.N"),
                     replaced atomically; absent before the first merge
  main.N/            the merged database of generation N
  part.N.K.CAP/      databases of documents added since main.N (K counts up,
                     CAP is the document capacity it was opened with); one
                     that still holds "jnl" is being written or was cut off
  run.N.LO.HI/       the documents of parts LO..HI of generation N (and of
                     the runs inside that range), merged into one database
                     while the indexer went on; it stands for all of them,
                     so any of them still present is left over from an
                     indexer cut off before it removed them
  lock               held by the one indexer that may run at a time
  CHANGES            what a search may see, written by the indexer: a change
                     counter, odd while a change that searches can see is
                     under way, the generation, and the number of parts of
                     that generation that searches see (24 bytes, three
                     little-endian 64-bit words); absent in a directory that
                     no such indexer wrote, where every saved part is seen

A search opens the databases it sees, queries them and reads CHANGES again:
when the counter moved meanwhile (the indexer published a part with the
deletions of the versions it replaces, committed a merge, or switched
generations) it searches again, so that it never sees a page twice or not
at all. The indexer holds CHANGES locked (flock) for its whole run, so a
search that finds the counter odd and the file unlocked knows the change
was cut short and takes the directory as it is.
"""
import contextlib
import errno
import fcntl
import os
import struct
import threading
import time
import urllib.parse

import sorn

LANGUAGE = "english"
VERSION = "1.0"

# Words too common to help a search; the indexer and every query use the
# same list.
STOP_WORDS = [
    "a", "an", "and", "are", "as", "at", "be", "but", "by", "for", "if", "in",
    "into", "is", "it", "no", "not", "of", "on", "or", "such", "that", "the",
    "their", "then", "there", "these", "they", "this", "to", "was", "will",
    "with",
]

# Documents are handed to the engine in cp1252, the code page its tables
# know; what it gives back is turned into text the same way.
CODEPAGE = "cp1252"


def installation():
    """The installation directory: the folder above the program's bin/."""
    exe = os.path.realpath("/proc/self/exe")
    return os.path.dirname(os.path.dirname(exe))


def english_set():
    return os.path.join(installation(), "resources", "english", "english")


def start_engine(memory=64 << 20, max_hits=40000, pool=4):
    """cache_init, the English set and its stop words: once per process."""
    sorn.cache_init(memory, max_hits, pool)
    sorn.lang_init(LANGUAGE, english_set())
    sorn.init_stopword_table(LANGUAGE, STOP_WORDS)


def to_engine(text):
    """A str for the engine: bytes in its code page (characters it cannot
    hold become '?')."""
    if isinstance(text, bytes):
        return text
    return text.encode(CODEPAGE, errors="replace")


# Typographic punctuation of the code page that separates words, in the
# ASCII form the token passes know or as a blank: bytes 0x80-0xFF belong to no
# character class there, so “core” would be one word with its quotes and
# What’s would not be what's. The pilcrow (¶) is the permalink sign that
# generated pages put right after their headings.
_WORD_PUNCTUATION = {
    0x82: b"'", 0x91: b"'", 0x92: b"'",     # ‚ ‘ ’
    0x84: b'"', 0x93: b'"', 0x94: b'"',     # „ “ ”
    0x8B: b" ", 0x9B: b" ",                 # ‹ ›
    0x96: b" ", 0x97: b" ",                 # – — (a "-" would exclude a query's next word)
    0x85: b"...",                           # …
    0x95: b" ", 0xA0: b" ", 0xB6: b" ",     # • no-break space, ¶
}
_WORD_TABLE = bytes.maketrans(
    bytes(c for c, v in _WORD_PUNCTUATION.items() if len(v) == 1),
    b"".join(v for v in _WORD_PUNCTUATION.values() if len(v) == 1))
_WORD_LONGER = [(bytes([c]), v) for c, v in _WORD_PUNCTUATION.items() if len(v) > 1]


def engine_words(text):
    """Text to index or to search for, for the engine: in its code page, with
    the typographic punctuation that separates words as ASCII. Texts shown
    to users (titles, summaries) keep their characters: they go through
    to_engine."""
    data = to_engine(text).translate(_WORD_TABLE)
    for c, v in _WORD_LONGER:
        if c in data:
            data = data.replace(c, v)
    return data


def engine_url(url):
    """url with every character the engine's code page lacks percent-encoded
    (its UTF-8 bytes, or the byte a file name that is no UTF-8 holds there),
    so that the URL a document is stored under reads back the same."""
    try:
        url.encode(CODEPAGE)
        return url
    except UnicodeEncodeError:
        pass
    out = []
    for c in url:
        try:
            c.encode(CODEPAGE)
            out.append(c)
        except UnicodeEncodeError:
            out.append(urllib.parse.quote(c.encode("utf-8", "surrogateescape"), safe=""))
    return "".join(out)


def from_engine(value):
    """Text the engine gave back (a str of bytes) as ordinary text."""
    if isinstance(value, str):
        value = value.encode("latin-1")
    return value.decode(CODEPAGE, errors="replace")


# ---- the data directory ----------------------------------------------------

def current_generation(data_dir):
    """(generation, name of the merged database or None)."""
    try:
        with open(os.path.join(data_dir, "CURRENT")) as f:
            name = f.read().strip()
    except FileNotFoundError:
        return 0, None
    if not name.startswith("main.") or not name[5:].isdigit():
        raise ValueError("%s: CURRENT names no database: %r" % (data_dir, name))
    gen = int(name[5:])
    if not os.path.isdir(os.path.join(data_dir, name)):
        return gen, None  # an empty merge result leaves no database
    return gen, name


def parse_part(name):
    """(generation, number, capacity) of a part's directory name, or None."""
    fields = name.split(".")
    if len(fields) != 4 or fields[0] != "part" or not all(f.isdigit() for f in fields[1:]):
        return None
    return int(fields[1]), int(fields[2]), int(fields[3])


def parts(data_dir, gen):
    """The part directories of generation gen, in order, as (number, capacity,
    path)."""
    return directories(data_dir, parse_part, gen)


def directories(data_dir, parse, gen):
    """The directories whose names parse reads as of generation gen, in
    order, as the fields after the generation followed by the path."""
    out = []
    for name in os.listdir(data_dir):
        p = parse(name)
        if p and p[0] == gen:
            out.append((*p[1:], os.path.join(data_dir, name)))
    return sorted(out)


def parse_run(name):
    """(generation, first part, last part) of a run's directory name, or
    None."""
    fields = name.split(".")
    if len(fields) != 4 or fields[0] != "run" or not all(f.isdigit() for f in fields[1:]):
        return None
    gen, first, last = (int(f) for f in fields[1:])
    return (gen, first, last) if first <= last else None


def runs(data_dir, gen):
    """The run directories of generation gen, in order, as (first, last,
    path)."""
    return directories(data_dir, parse_run, gen)


def spans(data_dir, gen, seen=None):
    """The parts and runs of generation gen that hold its documents, in
    order, as (first, last, path): a part is (K, K, path). One that a run
    covers is left out, and with seen, one that holds a part from number
    seen on."""
    found = [(k, k, path) for k, _, path in parts(data_dir, gen)] + runs(data_dir, gen)
    if seen is not None:
        found = [s for s in found if s[1] < seen]
    merged = [(a, b) for a, b, _ in found if a < b]
    return sorted(s for s in found if not any(a <= s[0] and s[1] <= b and (a, b) != s[:2] for a, b in merged))


_NOW = object()


def searchable(data_dir, state=_NOW):
    """Paths of the databases a search covers: the merged one and every part
    or run of its generation that is saved (no journal) and that CHANGES
    lets searches see (state: CHANGES as read_changes gave it; by default it
    is read now)."""
    if not os.path.isdir(data_dir):
        return []
    if state is _NOW:
        state = read_changes(data_dir)
    gen, main = current_generation(data_dir)
    paths = [os.path.join(data_dir, main)] if main else []
    seen = state[2] if state and state[1] == gen else None
    return paths + [path for _, _, path in spans(data_dir, gen, seen) if saved(path)]


def saved(path):
    """Whether a part or run is a saved database (a directory, no journal)."""
    return not os.path.exists(os.path.join(path, "jnl")) and os.path.exists(os.path.join(path, "dir"))


def open_for_search(paths):
    """open_db for querying; returns the identifiers."""
    return [sorn.open_db(p, "", 1, 0) for p in paths]


# ---- CHANGES: what a search may see ------------------------------------------

CHANGES = "CHANGES"
_CHANGES = struct.Struct("<QQQ")  # counter, generation, parts seen
ALL_PARTS = 1 << 62


def read_changes(data_dir):
    """(counter, generation, parts seen) of CHANGES, or None without one."""
    try:
        fd = os.open(os.path.join(data_dir, CHANGES), os.O_RDONLY)
    except FileNotFoundError:
        return None
    try:
        data = os.pread(fd, _CHANGES.size, 0)
        if len(data) < _CHANGES.size:
            return None
        state = _CHANGES.unpack(data)
        if state[0] % 2 and not _locked(fd):
            # An indexer cut short inside a change: what it left stands.
            state = (state[0] + 1,) + state[1:]
        return state
    finally:
        os.close(fd)


def _locked(fd):
    """Whether an indexer holds CHANGES (a shared lock cannot be had)."""
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except BlockingIOError:
        return True
    fcntl.flock(fd, fcntl.LOCK_UN)
    return False


def steady_changes(data_dir, deadline):
    """CHANGES as read_changes gives it, once no change is under way (or the
    deadline, a time.monotonic(), has come)."""
    pause = 0.001
    while True:
        state = read_changes(data_dir)
        if state is None or state[0] % 2 == 0 or time.monotonic() >= deadline:
            return state
        time.sleep(pause)
        pause = min(pause * 2, 0.02)


class Changes:
    """The indexer's side of CHANGES. It holds the file locked from its start
    to its end; each change that searches can see is made inside change(),
    which raises the counter to odd before it and to even after it."""

    def __init__(self, data_dir):
        self.path = os.path.join(data_dir, CHANGES)
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        # A search holds the lock for an instant only, to tell whether an
        # indexer holds it.
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        data = os.pread(self.fd, _CHANGES.size, 0)
        if len(data) == _CHANGES.size:
            # An odd counter: a change was cut short. The indexer's first
            # change mends what it left.
            self.counter, gen, seen = _CHANGES.unpack(data)
        else:
            # A directory that searches saw whole: so it stays until the
            # first change.
            self.counter, gen, seen = 1, 0, ALL_PARTS
            self._write(0, self.counter, gen, seen)
        self.depth = 0
        self.view = (gen, seen)

    def seen(self, gen):
        """How many parts of generation gen searches see now."""
        return self.view[1] if self.view[0] == gen else ALL_PARTS

    @contextlib.contextmanager
    def change(self, gen, seen):
        """Makes the changes of the block one change: a search that overlaps
        it searches again. gen and seen: the generation and the number of
        its parts that searches see from the change on; they are written
        first, so that a change cut short (by a kill) leaves the new
        databases seen, at worst beside versions they replace, never a page
        in none. A change inside another is part of it (whose gen and seen
        stand)."""
        self.depth += 1
        if self.depth == 1:
            self.counter |= 1
            self._write(0, self.counter, gen, seen)
            self.view = (gen, seen)
        try:
            yield
        finally:
            self.depth -= 1
            if self.depth == 0:
                self.counter += 1
                self._write(0, self.counter)

    def _write(self, offset, *words):
        data = struct.pack("<%dQ" % len(words), *words)
        try:
            if os.pwrite(self.fd, data, offset) != len(data):
                raise OSError(errno.EIO, "short write")
        except OSError as e:
            raise OSError(e.errno, e.strerror, self.path) from None

    def close(self):
        os.close(self.fd)


# ---- searching -------------------------------------------------------------

MAX_START = 500   # the engine ranks at most 500 hits of a query
MAX_COUNT = 100
MAX_QUERY_DBS = 48  # the databases one query may name


class Hit:
    __slots__ = ("rank", "score", "title", "url", "summary", "db", "docid", "terms")

    def __init__(self, rank, t):
        self.rank = rank
        self.score = t[0]
        self.title = from_engine(t[1])
        self.summary = from_engine(t[2])
        self.url = from_engine(t[3])
        self.db = t[12]
        self.docid = t[13]
        self.terms = [(from_engine(term), fraction) for term, fraction in t[14]]


class Result:
    def __init__(self, start, r):
        self.total = r[0]
        self.documents = r[1]
        self.terms = [(from_engine(t), n) for t, n in r[2]]
        self.hits = [Hit(start + i, t) for i, t in enumerate(r[3])]


def search(text, dbs, start=1, count=10, details=False):
    """One page of ranked hits of a query over the databases dbs (one named
    more than once is searched once, as a query searches it)."""
    dbs = list(dict.fromkeys(dbs))
    if not dbs:
        return Result(start, (0, 0, [], []))
    if len(dbs) > MAX_QUERY_DBS:
        return Result(start, query_in_groups(engine_words(text), dbs, start, count, details))
    r = sorn.query(start, count, [LANGUAGE], engine_words(text), dbs, 0, 0, 1 if details else 0)
    return Result(start, r)


def query_in_groups(text, dbs, start, count, details):
    """The query's result over more databases than one query may name (as an
    indexer that was stopped short may leave, until the next indexer merges
    them): each group of MAX_QUERY_DBS is asked for its best hits up to the
    page's end, and these are ranked together by score. Each group scores
    its hits against its own databases' statistics, so the ranking is the
    engine's within a group and close to it across groups."""
    end = min(start + count - 1, MAX_START)
    total = documents = 0
    terms = {}
    hits = []
    for i in range(0, len(dbs), MAX_QUERY_DBS):
        r = sorn.query(1, end, [LANGUAGE], text, dbs[i:i + MAX_QUERY_DBS], 0, 0, 1 if details else 0)
        total += r[0]
        documents += r[1]
        for term, n in r[2]:
            terms[term] = terms.get(term, 0) + n
        hits += r[3]
    hits.sort(key=lambda h: -h[0])
    page = hits[start - 1:end]
    return total, documents, list(terms.items())[:40] if page else [], page


# ---- searching a data directory beside an indexer ------------------------------

# How long a search waits for a data directory that keeps changing under it,
# in seconds; and how many times a database that cannot be opened or searched
# while nothing changes is tried before the search fails.
PATIENCE = 30.0
TRIES = 3


class SearchError(Exception):
    """A data directory that cannot be searched; the text says which and
    why, in one line."""


class View:
    """The databases open for one state of a data directory, shared by the
    searches that use it and closed when the last one lets go."""
    __slots__ = ("stamp", "dbs", "users")

    def __init__(self, stamp, dbs):
        self.stamp, self.dbs, self.users = stamp, dbs, 1  # 1: held as the current view


class Searcher:
    """Searches the databases of a data directory while an indexer may be
    changing them. A search reads CHANGES (waiting while a change is under
    way), opens what it sees, queries it and reads CHANGES again: when
    anything moved meanwhile, it searches again. The databases stay open for
    the next search (a server's) until the directory changes."""

    def __init__(self, data_dir, patience=PATIENCE):
        self.data = data_dir
        self.patience = patience
        self.lock = threading.Lock()
        self.view = None

    def stamp(self, deadline=None):
        """What the searchable databases are now: CHANGES (steady, with a
        deadline) and the file CURRENT as it stands."""
        state = steady_changes(self.data, deadline) if deadline else read_changes(self.data)
        try:
            st = os.stat(os.path.join(self.data, "CURRENT"))
            current = (st.st_ino, st.st_mtime_ns)
        except FileNotFoundError:
            current = None
        return state, current

    def search(self, text, start=1, count=10, details=False):
        """One page of ranked hits (a Result), as search gives it; raises
        SearchError when the directory cannot be searched."""
        deadline = time.monotonic() + self.patience
        failures = 0
        while True:
            try:
                stamp = self.stamp(deadline)
                view = self._take(stamp)
                try:
                    result = search(text, view.dbs, start, count, details)
                finally:
                    self._give(view)
                problem = None
            except (sorn.error, OSError, ValueError) as e:
                problem = e
            try:
                moved = self.stamp() != stamp
            except (OSError, ValueError) as e:
                moved, problem = False, problem or e
            if not moved and problem is None:
                return result
            if not moved:
                # Nothing changed: the failure is the directory's own (or an
                # indexer's that does not write CHANGES), tried again a few
                # times before it is reported.
                failures += 1
                if failures >= TRIES:
                    raise SearchError("%s cannot be searched: %s" % (self.data, problem))
                time.sleep(0.05)
            if time.monotonic() >= deadline:
                raise SearchError("%s cannot be searched: it changed under every search for %d s"
                                  % (self.data, self.patience))

    def close(self):
        with self.lock:
            if self.view is not None:
                self._release(self.view)
                self.view = None

    def _take(self, stamp):
        with self.lock:
            view = self.view
            if view is None or view.stamp != stamp:
                fresh = View(stamp, self._open(stamp[0]))
                if view is not None:
                    self._release(view)
                self.view = view = fresh
            view.users += 1
            return view

    def _give(self, view):
        with self.lock:
            self._release(view)

    def _open(self, state):
        """The identifiers of the databases searchable in this state of
        CHANGES; an error names the database that failed."""
        dbs = []
        try:
            for path in searchable(self.data, state):
                try:
                    dbs.append(sorn.open_db(path, "", 1, 0))
                except sorn.error as e:
                    raise sorn.error("%s: %s" % (path, e)) from None
        except BaseException:
            for db in dbs:
                sorn.quit_db(db)
            raise
        return dbs

    @staticmethod
    def _release(view):
        view.users -= 1
        if view.users == 0:
            for db in view.dbs:
                sorn.quit_db(db)

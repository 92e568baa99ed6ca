"""Searching the databases of a data directory: one page of ranked hits of
a query over open databases (search), and the Searcher, which searches a
data directory while an indexer may be changing it."""
import functools
import os
import re
import threading
import time

from . import datadir, engine
from .engine import MAX_QUERY_DBS, MAX_RESULT_TERMS, MAX_START, Ranking
from .text import engine_words, from_engine, record_text, remember, shown_words

MAX_COUNT = 100  # hits on one page


def open_for_search(paths):
    """open_db for querying; returns the identifiers."""
    return [engine.open_database(p) for p in paths]


class Hit:
    __slots__ = ("rank", "score", "title", "url", "summary", "db", "docid", "terms")

    def __init__(self, rank, h):
        """h: the engine's RankedHit."""
        self.rank = rank
        self.score = h.score
        # Its title and summary in their own script (text.record_text).
        self.title = record_text(h.title, h.indexing)
        self.summary = record_text(h.summary, h.indexing)
        self.url = from_engine(h.url)
        self.db = h.db
        self.docid = h.docid
        terms = h.terms  # with details only
        self.terms = [(shown_words(from_engine(term)), fraction) for term, fraction in terms] if terms else []


class Result:
    def __init__(self, start, r, more=False):
        """r: the engine's Ranking; more: whether the ranking holds a hit
        after r's."""
        self.more = more
        self.total = r.total
        self.documents = r.documents
        self.terms = [(shown_words(from_engine(t)), n) for t, n in r.terms]
        self.hits = [Hit(start + i, h) for i, h in enumerate(r.hits)]


def search(text, dbs, start=1, count=10, details=False, asked=None, more=False):
    """One page of ranked hits of a query over the databases dbs (one named
    more than once is searched once, as a query searches it). asked: the
    words the query asks for (query.Query.asked), by which hits of equal
    score are ordered (tie_order); None leaves them as the engine gives
    them. more: the Result's more tells whether the ranking holds a hit
    after the page (one more hit is asked of the engine)."""
    dbs = list(dict.fromkeys(dbs))
    if not dbs:
        return Result(start, Ranking(0, 0, [], []))
    engine_text = engine_words(text)
    if len(dbs) > MAX_QUERY_DBS:
        ask = lambda first, n: query_in_groups(engine_text, dbs, first, n, details)  # noqa: E731
    else:
        ask = lambda first, n: engine.query(engine_text, dbs, first, n, details)  # noqa: E731
    extra = 1 if more else 0
    words = asked and title_words(asked)
    r = ranked_page(ask, start, count, words, extra) if words else ask(start, count + extra)
    if len(r.hits) <= count:
        return Result(start, r)
    return Result(start, Ranking(r.total, r.documents, r.terms, r.hits[:count]), more=True)


# Scores are whole numbers, and a word's weight levels off, so that pages
# holding every word of a query in title and body often score alike. Within
# equal scores the page whose title is the query comes first, then the pages
# whose titles hold every word of it, then the others as the engine ranked
# them. A title's part before a separator (" \u2014 ", " | ", " - ", ": ")
# counts as its title too: "os.path \u2014 Common pathname manipulations" is
# titled "os.path". The ranking is ordered so in blocks of TIE_BLOCK hits
# (1-10, 11-20, ...), whatever the page asked: every page is a slice of one
# ranking, and a page costs the engine no more than the hits of its blocks
# (a run of equal scores may be hundreds of pages long); a page of the
# usual size and start is one block, and costs what it cost unordered.
TIE_BLOCK = 10
_TITLE_WORD = re.compile(r"\w+(?:['.\-]\w+)*")
_TITLE_SEPARATORS = re.compile(r"\s+[\u2014\u2013|-]\s+|:\s+")


def title_rank(title, asked):
    """0 when a title (or its part before a separator) is the words asked,
    1 when it holds every one of them, else 2 (asked: lower-case words)."""
    title = (title or "").lower()
    whole = _TITLE_WORD.findall(title)
    if whole == asked:
        return 0
    head = _TITLE_SEPARATORS.split(title, 1)[0]
    if head != title and _TITLE_WORD.findall(head) == asked:
        return 0
    return 1 if set(asked) <= set(whole) else 2


def _title_words(key):
    """The lower-case words of a title record's title (key: the stored
    title and how its document was indexed), and of its part before a
    separator (None when it has none)."""
    title = record_text(*key).lower()
    whole = _TITLE_WORD.findall(title)
    head = _TITLE_SEPARATORS.split(title, 1)[0]
    return whole, frozenset(whole), (_TITLE_WORD.findall(head) if head != title else None)


# The words of the titles of recent hits (text.remember), TITLES_REMEMBERED
# at most: the same pages come back query after query, and their titles are
# read once.
_TITLES = {}
TITLES_REMEMBERED = 8192


def title_words(asked):
    """The words asked (query.Query.asked) as title_rank takes them."""
    return list(_title_words_asked(tuple(asked)))


@functools.lru_cache(maxsize=1024)
def _title_words_asked(asked):
    return tuple(w.lower() for w in _TITLE_WORD.findall(" ".join(asked)))


def tie_order(hits, words):
    """hits (ordered by score) with those of equal score ordered by the
    rank of their titles (title_rank) for the words asked (title_words),
    the engine's order kept within."""
    # Only a hit that shares its score with a neighbour can move.
    scores = [h.score for h in hits]
    if len(set(scores)) == len(scores) or not words:
        return hits
    ranks = {}
    for i, s in enumerate(scores):
        if not ((i and scores[i - 1] == s) or (i + 1 < len(scores) and scores[i + 1] == s)):
            continue
        h = hits[i]
        key = (h.title, h.indexing)
        whole, held, head = _TITLES.get(key) or remember(_TITLES, key, _title_words, TITLES_REMEMBERED)
        if whole == words or head == words:
            ranks[i] = 0
        elif held.issuperset(words):
            ranks[i] = 1
    if not ranks:
        return hits
    return [h for _, h in sorted(enumerate(hits), key=lambda ih: (-ih[1].score, ranks.get(ih[0], 2), ih[0]))]


def ranked_page(ask, start, count, words, extra=0):
    """The Ranking of hits start..start+count-1 with ties ordered
    (tie_order, for the words asked) within each block of TIE_BLOCK hits,
    and extra hits more (the first after the blocks as the engine ranks
    it: they only tell whether there are more). ask(first, n): the
    engine's Ranking of its hits first..first+n-1."""
    end = min(start + count - 1, MAX_START)
    first = (start - 1) // TIE_BLOCK * TIE_BLOCK + 1
    last = min(MAX_START, ((end - 1) // TIE_BLOCK + 1) * TIE_BLOCK)
    r = ask(first, last - first + 1 + extra)
    if start - first >= len(r.hits):
        return ask(start, count + extra)  # past the last hit: as the engine says it
    blocks, spare = r.hits[:last - first + 1], r.hits[last - first + 1:]
    if len(blocks) <= TIE_BLOCK and first == start and end - start + 1 >= len(blocks):
        return Ranking(r.total, r.documents, r.terms, tie_order(blocks, words) + spare)  # one block, whole
    ordered = []
    for at in range(0, len(blocks), TIE_BLOCK):
        ordered += tie_order(blocks[at:at + TIE_BLOCK], words)
    return Ranking(r.total, r.documents, r.terms, (ordered + spare)[start - first:end - first + 1 + extra])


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
        r = engine.query(text, dbs[i:i + MAX_QUERY_DBS], 1, end, details)
        total += r.total
        documents += r.documents
        for term, n in r.terms:
            terms[term] = terms.get(term, 0) + n
        hits += r.hits
    hits.sort(key=lambda h: -h.score)
    page = hits[start - 1:end]
    return Ranking(total, documents, list(terms.items())[:MAX_RESULT_TERMS] if page else [], page)


# How long a search waits for a change under way in the data directory to
# end, in seconds: past it, the search answers from the directory as the
# change has left it so far (as after an indexer killed inside the change).
# And how many times a database that cannot be opened or searched while
# nothing changes is tried before the search fails.
PATIENCE = 1.0
TRIES = 3


class SearchError(Exception):
    """A data directory that cannot be searched; the text says which and
    why, in one line."""


class View:
    """The databases open for one state of a data directory, shared by the
    searches that use it and closed when the last one lets go."""
    __slots__ = ("stamp", "paths", "dbs", "users")

    def __init__(self, stamp, paths, dbs):
        self.stamp, self.paths, self.dbs = stamp, paths, dbs
        self.users = 1  # held as the current view


def changing(stamp):
    """Whether a stamp was read while a change was under way."""
    state = stamp[0]
    return state is not None and state[0] % 2 == 1


def describe(error):
    return str(error) or type(error).__name__


class Searcher:
    """Searches the databases of a data directory while an indexer may be
    changing them. A search reads CHANGES, opens what it sees (or takes the
    view it opened before, when nothing changed), queries it and reads
    CHANGES again: when anything moved meanwhile, it searches again. While a
    change is under way it waits up to its patience for its end; a change
    that lasts longer (an indexer stopped inside it) is searched as it stands
    (at worst a page in both versions), and the searches after it do not
    wait for it. The databases stay open for the next search (a server's)
    until the directory changes."""

    def __init__(self, data_dir, patience=PATIENCE):
        self.data = data_dir
        self.patience = patience
        self.lock = threading.Lock()
        self.view = None
        # The stamp of a change under way that outlasted a search's
        # patience: the searches after it do not wait for it.
        self.stalled = None
        self.memo_lock = threading.Lock()
        self.memo = {}

    def stamp(self, deadline=None):
        """What the searchable databases are now: CHANGES (steady, with a
        deadline) and the file CURRENT as it stands."""
        state = datadir.steady_changes(self.data, deadline) if deadline else datadir.read_changes(self.data)
        try:
            st = os.stat(os.path.join(self.data, "CURRENT"))
            current = (st.st_ino, st.st_mtime_ns)
        except FileNotFoundError:
            current = None
        return state, current

    def search(self, text, start=1, count=10, details=False, asked=None, more=False):
        """One page of ranked hits (a Result, its databases the number of
        databases searched), as search gives it; raises SearchError when the
        directory cannot be searched."""
        deadline = time.monotonic() + self.patience
        failures = 0
        while True:
            stamp = view = result = problem = None
            try:
                stamp = self._settled(deadline)
                view = self._take(stamp)
                result = search(text, view.dbs, start, count, details, asked, more)
                result.databases = len(view.dbs)
            except Exception as e:
                problem = e
            finally:
                if view is not None:
                    self._give(view)
            late = time.monotonic() >= deadline
            try:
                moved = stamp is not None and self._moved(stamp)
            except Exception:
                moved = False
            if problem is None:
                if not moved or late:
                    return result
                continue  # the directory moved under the search: again, on what it is now
            # A failure while the directory moves is tried again until the
            # search's patience runs out; one while nothing changes is the
            # directory's own (or an indexer's that does not write CHANGES),
            # tried again a few times before it is reported.
            failures += 1
            if late or (failures >= TRIES and not moved):
                raise SearchError("%s cannot be searched: %s" % (self.data, describe(problem))) from None
            time.sleep(0.05)

    def per_database(self, derive):
        """derive(docs) for each database a search sees now, docs being the
        URL and the date (the file's modification time, in seconds, as
        indexed) of every document the database holds: a list, in the order
        of the databases. Each database's value is worked out once and kept
        while searches see that database. Raises SearchError."""
        view = None
        try:
            view = self._take(self._settled(time.monotonic() + self.patience))
            out = []
            with self.memo_lock:
                kept = {}
                for path, db in zip(view.paths, view.dbs):
                    key = (derive, path, _identity(path))
                    value = self.memo.get(key)
                    if value is None:
                        value = derive([(from_engine(t.url), t.date) for t in engine.title_records(db) if t.url])
                    kept[key] = value
                    out.append(value)
                self.memo = kept
            return out
        except SearchError:
            raise
        except Exception as e:
            raise SearchError("%s cannot be searched: %s" % (self.data, describe(e))) from None
        finally:
            if view is not None:
                self._give(view)

    def close(self):
        with self.lock:
            if self.view is not None:
                self._release(self.view)
                self.view = None

    def _moved(self, stamp):
        """Whether the directory moved since stamp was read, so that a search
        again would see it otherwise: not when stamp was read while a change
        was under way (its patience is spent), nor while a stalled change
        lasts (a search again would take the same view)."""
        if changing(stamp):
            return False
        now = self.stamp()
        return now != stamp and not (changing(now) and now == self.stalled)

    def _settled(self, deadline):
        """The stamp of the directory to search: while a change is under way,
        read once it has ended or at the deadline, and then the directory
        as the change has left it so far, at worst with a page in both
        versions. (The view from before the change would not do: the change
        may have deleted old versions of pages whose new versions that view
        does not hold.)"""
        stamp = self.stamp()
        if changing(stamp) and stamp != self.stalled:
            stamp = self.stamp(deadline)
            if changing(stamp):
                self.stalled = stamp
        return stamp

    def _take(self, stamp):
        """The view of stamp, held (give it back with _give): the current
        one, or one opened for it."""
        with self.lock:
            view = self.view
            if view is None or view.stamp != stamp:
                fresh = View(stamp, *self._open(stamp[0]))
                if view is not None:
                    self._release(view)
                self.view = view = fresh
            view.users += 1
            return view

    def _give(self, view):
        with self.lock:
            self._release(view)

    def _open(self, state):
        """The paths and identifiers of the databases searchable in this
        state of CHANGES; an error names the database that failed."""
        paths = datadir.searchable(self.data, state)
        dbs = []
        try:
            for path in paths:
                try:
                    dbs.append(engine.open_database(path))
                except engine.EngineError as e:
                    raise engine.EngineError("%s: %s" % (path, e)) from None
        except BaseException:
            for db in dbs:
                engine.close_database(db)
            raise
        return paths, dbs

    @staticmethod
    def _release(view):
        view.users -= 1
        if view.users == 0:
            for db in view.dbs:
                engine.close_database(db)


def _identity(path):
    """Which database a directory holds: its "dir" file is replaced by every
    save."""
    try:
        st = os.stat(os.path.join(path, "dir"))
        return st.st_ino, st.st_mtime_ns
    except OSError:
        return None

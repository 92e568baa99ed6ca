"""The databases one run of the indexer writes in a data directory: the
merged database of its generation, the parts it saves as it goes (each a
database of at most its capacity of documents) and the runs it merges them
into, and at its end the merge of them all into the next generation, or,
when they hold more documents than one database may, into as few runs as
hold them. No database holds more documents than the posting limit, so that
no term's list is ever cut when it is saved or merged. The layout is
datadir's; every change that searches may see is made inside
Parts.change()."""
import os
import shutil

from . import datadir, deletions, engine
from .engine import MAX_QUERY_DBS
from .merge_policy import pack, pick_merge, pick_purge

# More saved databases than this at the start (an indexer that merged only at
# the end left them) are merged down before they are opened.
MAX_OPEN_AT_START = 100


def documents(path):
    """The documents of a saved database (deleted ones too)."""
    db = engine.open_database(path)
    try:
        return engine.document_count(db)
    finally:
        engine.close_database(db)


class Span:
    """A saved database of this generation: part K (first = last = K), or a
    run of the parts first..last merged. db is its identifier while open;
    docs the documents it holds (deleted ones too)."""
    __slots__ = ("db", "path", "first", "last", "docs")

    def __init__(self, db, path, first, last, docs):
        self.db, self.path, self.first, self.last, self.docs = db, path, first, last, docs

    def parts(self):
        """The number of parts it holds (numbers of parts that were left
        empty and removed count too)."""
        return self.last - self.first + 1


class Parts:
    """The databases of a data directory as one indexer run keeps them.
    on_merge(sources, merged) is told when databases open for searching were
    merged: the identifiers of the sources (closed, free to name other
    databases) and of the merged database, or None when no document was
    left."""

    def __init__(self, data_dir, on_merge, limit):
        self.data = data_dir
        self.on_merge = on_merge
        self.limit = limit       # the most documents a database may hold
        self.gen, self.main = datadir.current_generation(data_dir)
        self.main_dbs = []       # (identifier, path) of the merged database, open for querying
        self.spans = []          # Span: the saved parts and runs, in order
        self.part = None         # [identifier, path, documents] being written
        self.next_part = 0
        self.changes = None      # datadir.Changes, from open()
        self.seen = 0            # parts of this generation that searches see

    # -- start: clean up, take back cut-off parts, open what is searchable --

    def open(self):
        """Cleans up after an indexer cut short, takes back the documents of
        its journals and opens every saved database for querying."""
        self.changes = datadir.Changes(self.data)
        self.seen = self.changes.seen(self.gen)
        self.clean()
        self.recover()
        self.load_spans()
        if len(self.spans) > MAX_OPEN_AT_START:
            # Left by an indexer that merged only at the end (searches see
            # all of it): cut down before it is opened.
            self.merge_as_you_go()
        self.open_searchable()

    def change(self, seen=None, gen=None):
        """A change that searches see as one (datadir.Changes.change): after
        it, they see generation gen (by default this one) and its parts
        below seen (by default the ones they saw)."""
        if seen is not None:
            self.seen = seen
        return self.changes.change(self.gen if gen is None else gen, self.seen)

    def close(self):
        for db, _ in self.query_dbs:
            engine.close_database(db)
        self.main_dbs, self.spans = [], []
        self.changes.close()

    @property
    def query_dbs(self):
        """(identifier, path) of every database open for querying."""
        return self.main_dbs + [(s.db, s.path) for s in self.spans]

    def path_of(self, db):
        """The path of a database open for querying, by its identifier."""
        return next(path for d, path in self.query_dbs if d == db)

    def clean(self):
        keep_main = self.main
        live = {path for _, _, path in datadir.spans(self.data, self.gen)}
        for name in os.listdir(self.data):
            path = os.path.join(self.data, name)
            stale = False
            if name.startswith("main.") and name != keep_main:
                stale = True
            elif name.startswith(("merge.", "new.", "gone.")):
                stale = True
            elif name.startswith("part."):
                p = datadir.parse_part(name)
                # A part that a run covers was merged into it.
                stale = p is None or p[0] != self.gen or path not in live
            elif name.startswith("run."):
                r = datadir.parse_run(name)
                stale = r is None or r[0] != self.gen or path not in live
            if stale and os.path.isdir(path):
                shutil.rmtree(path)

    def recover(self):
        """Saves every part that still has its journal: its acknowledged
        documents are replayed from it."""
        for number, cap, path in datadir.parts(self.data, self.gen):
            self.next_part = max(self.next_part, number + 1)
            if os.path.exists(os.path.join(path, "jnl")):
                db = engine.open_database(path, cap)
                engine.save_database(db)
                engine.close_database(db)
        # Numbers go on after the last part a run holds, even when the run
        # is all that is left of it.
        for _, last, _, _ in datadir.runs(self.data, self.gen):
            self.next_part = max(self.next_part, last + 1)

    def load_spans(self):
        """The saved parts and runs of this generation, not yet open."""
        self.spans = [Span(None, path, first, last, documents(path))
                      for first, last, path in datadir.spans(self.data, self.gen) if datadir.saved(path)]

    def open_searchable(self):
        if self.main:
            path = os.path.join(self.data, self.main)
            self.main_dbs.append((engine.open_database(path), path))
        for s in self.spans:
            s.db = engine.open_database(s.path)

    # -- the part being written ----------------------------------------------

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
        self.part = [engine.open_database(path, capacity), path, 0]

    def add(self, doc, record):
        """Stores an analysed document (an idoc) with its title record
        (fields.title_record) in the part being written, opened with
        new_part; False when the part is full (its capacity, or the limit,
        is reached)."""
        if self.part[2] >= self.limit:
            return False
        try:
            engine.insert_document(self.part[0], doc, record)
        except engine.DatabaseFull:
            return False
        self.part[2] += 1
        return True

    def save_part(self):
        """Saves the part being written and opens it for querying, as the
        last span (searches do not see it yet: the caller publishes it).
        Returns the span, or None when there was no part or it held nothing
        (it goes)."""
        if self.part is None:
            return None
        db, path, ndocs = self.part
        self.part = None
        if ndocs == 0:
            # Nothing went in: the part goes.
            engine.close_database(db)
            shutil.rmtree(self.retire(path))
            return None
        engine.save_database(db)
        engine.close_database(db)
        number = datadir.parse_part(os.path.basename(path))[1]
        db = engine.open_database(path)
        span = Span(db, path, number, number, engine.document_count(db))
        self.spans.append(span)
        return span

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
        return MAX_QUERY_DBS - (1 if self.main else 0) - 1

    def merge_as_you_go(self):
        while True:
            picked = pick_merge([s.parts() for s in self.spans], [s.docs for s in self.spans], self.room(),
                                self.limit)
            if picked is None:
                return
            self.merge_spans(*picked)

    def merge_spans(self, i, j):
        """Merges spans i..j-1 into a run that takes their place (one span
        alone is rewritten without its deleted documents, as its next
        version). The run is written under a temporary name and renamed into
        place whole; from then on it stands for its sources, which go after
        it."""
        group = self.spans[i:j]
        first, last = group[0].first, group[-1].last
        name = "run.%d.%d.%d" % (self.gen, first, last)
        if len(group) == 1:
            name += ".%d" % (datadir.version(group[0].path) + 1)
        tmp = os.path.join(self.data, "merge." + name)
        shutil.rmtree(tmp, ignore_errors=True)
        opened = [s.db is not None for s in group]
        ids = [s.db if s.db is not None else engine.open_database(s.path) for s in group]
        empty = False
        try:
            engine.merge_databases(tmp, ids)
        except engine.EmptyMerge:
            empty = True  # every document of the sources was deleted
        finally:
            for db, was_open in zip(ids, opened):
                if not was_open:
                    engine.close_database(db)
        path = os.path.join(self.data, name)
        if empty:
            shutil.rmtree(tmp, ignore_errors=True)
        # Searches see the run instead of its sources in one change.
        with self.change():
            if not empty:
                os.rename(tmp, path)
                datadir.sync_dir(self.data)
            gone = [self.retire(s.path) for s in group]
        if empty:
            merged = []
        else:
            # Open for searching when its sources were.
            db = engine.open_database(path) if any(opened) else None
            docs = engine.document_count(db) if db is not None else documents(path)
            merged = [Span(db, path, first, last, docs)]
        self.spans[i:j] = merged
        for s, g in zip(group, gone):
            if s.db is not None:
                engine.close_database(s.db)
            shutil.rmtree(g)
        if any(opened):
            self.on_merge([s.db for s in group], merged[0].db if merged else None)

    # -- end: one merged database, or as few as hold the documents ----------

    def live(self, path, ndocs):
        """The documents of a database that are not deleted: those a merge
        keeps."""
        return ndocs - deletions.deleted_count(path, ndocs)

    def purge(self):
        """Rewrites the part or run that pick_purge picks without its
        deleted documents (one a run); returns whether it did."""
        k = pick_purge([s.docs for s in self.spans],
                       [s.docs - self.live(s.path, s.docs) for s in self.spans])
        if k is None:
            return False
        self.merge_spans(k, k + 1)
        return True

    def pack(self):
        """Merges the parts and runs into as few runs as hold them, each
        taking the next ones in order while the documents they keep fit;
        returns whether it merged."""
        merged = False
        # From the last: a merge leaves the positions before it as they were.
        for i, j in reversed(pack([self.live(s.path, s.docs) for s in self.spans], self.limit)):
            self.merge_spans(i, j)
            merged = True
        return merged

    def merge(self, deleted):
        """Merges every database into the merged database of the next
        generation, when there are parts or (deleted) documents were
        deleted; searches see the new generation in one change. When they
        hold more documents than one database may, the parts and runs are
        merged instead into as few runs of this generation as hold them.
        Returns whether it merged."""
        sources = self.query_dbs
        has_parts = any(p != os.path.join(self.data, self.main or "") for _, p in sources)
        if not has_parts and not deleted:
            return False
        if sum(self.live(path, engine.document_count(db)) for db, path in sources) > self.limit:
            purged = self.purge()
            return self.pack() or purged
        gen = self.gen + 1
        target = os.path.join(self.data, "merge.%d" % gen)
        shutil.rmtree(target, ignore_errors=True)
        empty = False
        try:
            engine.merge_databases(target, [db for db, _ in sources])
        except engine.EmptyMerge:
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
            engine.close_database(db)
        self.main_dbs, self.spans = [], []
        self.gen = gen
        self.main = None if empty else name
        self.clean()
        return True

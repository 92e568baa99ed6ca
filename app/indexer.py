"""The indexer's run over a data directory: which files are new, changed or
unchanged, the one searchable version of each URL, and the documents stored
into the parts (parts.Parts) that are merged as the run goes and into one
database at its end.

A changed file's new version is stored and its old versions are deleted in
the change that lets searches see the new one (publish), so that a search
finds it in one version, never in none. A run that is killed keeps every
document it reported: the next run takes them back from their journals,
goes on, and leaves one version of each file (settle_versions). The
documents of files that have gone are deleted after the files are indexed
(remove_gone; app/removal.py tells which)."""
import os
import sys
import time

from . import charsets, deletions, engine, fields, moved, reader
from .engine import MAX_START
from .parts import Parts
from .text import engine_words, from_engine, to_engine

DEFAULT_CAPACITY = 1000
MAX_CAPACITY = 100000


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


class Indexer:
    def __init__(self, data_dir, capacity, verbose):
        self.data = data_dir
        self.capacity = capacity
        self.verbose = verbose
        self.parts = Parts(data_dir, on_merge=self.move_urls, limit=engine.POSTING_LIMIT)
        self.urls = {}           # url -> [(identifier, docid)]
        self.db_urls = {}        # identifier -> the urls above that name its documents
        self.pending = {}        # url -> the entries its version in the part replaces
        self.added = self.changed = self.unchanged = self.skipped = 0
        self.deleted = 0
        self.removed = 0         # URLs whose files have gone, their documents deleted
        self.full = 0            # documents that filled their term table
        self.moved = 0           # pages that only send their reader on (moved)

    def start(self):
        """Cleans up after an indexer cut short, takes back the documents of
        its journals and lets searches see every saved database, with one
        version of each URL."""
        self.parts.open()
        for db, _ in self.parts.query_dbs:
            self.note_urls(db)
        # What a killed run saved or stored may hold the new version of a
        # URL whose old one searches still see; the newest stays.
        with self.parts.change(seen=self.parts.next_part):
            self.settle_versions()
        self.parts.merge_as_you_go()

    def close(self):
        self.parts.close()

    def note_urls(self, db, wanted=None):
        """Enters the documents of db that are not deleted under their URLs
        (only the URLs in wanted, when given)."""
        records = engine.title_records(db)
        deleted = deletions.deleted_docids(self.parts.path_of(db), len(records))
        for docid, record in enumerate(records):
            url = from_engine(record.url) if record.url and docid not in deleted else None
            if url and (wanted is None or url in wanted):
                self.urls.setdefault(url, []).append((db, docid))
                self.db_urls.setdefault(db, set()).add(url)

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

    # -- the versions of a URL -------------------------------------------------

    def current_versions(self, url, cs_hex):
        """The searchable documents of url that hold this content, indexed
        as this indexer indexes them (fields.INDEXING), as (identifier, docid) pairs;
        deleted ones are not found."""
        ids = [db for db, _ in self.parts.query_dbs]
        if not ids:
            return []
        text = "checksum:" + cs_hex
        r = engine.query(text, ids, 1, MAX_START)
        found = [(h.db, h.docid) for h in r.hits if from_engine(h.url) == url and h.indexing == fields.INDEXING]
        if not found and r.total > len(r.hits):
            # More documents hold this content than a query ranks: all of
            # them, in the databases that hold the URL.
            for db in sorted({db for db, _ in self.urls.get(url, [])}):
                found += [(db, m.docid) for m in engine.all_matches(text, db)
                          if from_engine(m.url) == url and m.indexing == fields.INDEXING]
        return found

    def settle_versions(self):
        """Leaves one version of every URL: a run killed between storing a
        page's new version and deleting the old one leaves two. The newest
        stays (the one the last run that met the file stored or found). The
        URLs entered are those of documents that are not deleted, so that
        only the URLs a killed run left in two versions are looked at."""
        order = {db: k for k, (db, _) in enumerate(self.parts.query_dbs)}
        for url in [u for u, entries in self.urls.items() if len(entries) > 1]:
            newest = max(self.urls[url], key=lambda e: (order.get(e[0], -1), e[1]))
            self.drop_versions(url, keep=[newest])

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
            with self.parts.change():
                self.delete(drop)

    def delete(self, entries):
        for db, docid in entries:
            engine.delete_document(db, docid)
            self.deleted += 1

    # -- parts ------------------------------------------------------------------

    def close_part(self):
        """Saves the part being written, publishes it and merges as the run
        goes."""
        span = self.parts.save_part()
        if span is None:
            return
        self.publish(span)
        self.parts.merge_as_you_go()

    def publish(self, span):
        """Lets searches see a saved part and, in the same change, no longer
        see the versions its documents replace: a search finds a changed
        page in its old version or its new one, never in both or neither."""
        pending, self.pending = self.pending, {}
        with self.parts.change(seen=span.last + 1):
            for url, replaced in pending.items():
                self.delete(replaced)
                # Met: no later step of the run needs its entries.
                self.urls.pop(url, None)

    # -- one document --------------------------------------------------------

    @staticmethod
    def document(path, kind, url, data, cs):
        """(body fields, short fields, terms, title record) of a file's
        document; None when it holds no words. An untitled document is
        titled with its file's name, its bytes read as text are read
        (charsets.name_text)."""
        title, summary, body, prose = reader.read(kind, url, data, links=True)
        words = engine_words(title)
        if data and not (fields.has_words(words, body) or fields.has_words(b"", prose or b"")):
            return None
        if not title:
            title = charsets.name_text(os.path.basename(path))
            words = engine_words(title)
        return (fields.fields(words, url, body, cs, prose)
                + (fields.title_record(path, kind, url, title, summary, cs),))

    def store(self, path, kind, url, data, cs):
        """Stores a file's document: True; False when it is left out for
        what it holds (no words, too large); None when left out for its
        URL."""
        if len(to_engine(url)) > engine.MAX_URL:
            print("index: %s: its URL is longer than %d bytes, left out" % (path, engine.MAX_URL), file=sys.stderr)
            return None
        try:
            made = self.document(path, kind, url, data, cs)
        except Exception as e:
            # What one file holds never ends the run: the reader's fault
            # on it leaves that file out, named with the reason.
            print("index: %s: cannot be read (%s: %s), left out" % (path, type(e).__name__, e), file=sys.stderr)
            return False
        if made is None:
            print("index: %s: no words to index, left out" % path, file=sys.stderr)
            return False
        body_parts, short, terms, record = made
        # A full database is saved and a new one started. A document too
        # large for an empty database of the usual capacity gets one of
        # its own, of a larger capacity (which sizes its term buffer).
        capacity = self.capacity
        full = False
        while True:
            if self.parts.part is None:
                self.parts.new_part(capacity)
            # Each try needs a fresh document: insert uses its table up.
            doc, full = fields.document_terms(body_parts, short, terms, full)
            if self.parts.add(doc, record):
                if full:
                    self.full += 1
                    print("index: %s: its terms fill the term table (81,920 terms): the words after them "
                          "are not indexed, and a search for them does not find it" % path, file=sys.stderr)
                return True
            empty = self.parts.part[2] == 0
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
        # Every document the open databases hold of a URL not met yet is in
        # self.urls: a URL that has none there has no version to look for
        # (most files, in a first run; a query would cost each open
        # database a lookup, and a cached stub, for every new file).
        current = self.current_versions(url, fields.checksum_hex(cs)) if self.urls.get(url) else []
        if current:
            self.unchanged += 1
            self.drop_versions(url, keep=current[:1])
            self.urls.pop(url, None)  # met: no later step needs its entries
            if former:
                self.drop_versions(former)
        else:
            stored = self.store(path, kind, url, data, cs)
            replaced = [u for u in (url, former) if u and self.urls.get(u)]
            if stored:
                if self.verbose:
                    print("indexed %s" % url, flush=True)
                if replaced:
                    self.changed += 1
                else:
                    self.added += 1
                for u in replaced:
                    # Deleted when searches see the new version (publish).
                    self.pending[u] = list(self.urls[u])
            else:
                self.skipped += 1
                if stored is False:
                    # What the file holds now is left out: its former
                    # versions go too, as those of any changed file do.
                    for u in replaced:
                        self.drop_versions(u)

    def sends_on(self, kind, url, data, former):
        """Whether the file is a page that only sends its reader on to
        another (moved): such a page is left out, and the documents earlier
        runs made of it are deleted."""
        if kind != "html" or moved.refresh_target(data) is None:
            return False
        try:
            target = moved.sends_on(kind, data, reader.read(kind, url, data)[2])
        except Exception:
            return False  # a page that cannot be read: storing it says so
        if target is None:
            return False
        self.moved += 1
        self.skipped += 1
        if self.verbose:
            print("left out %s: it only sends its reader on to %s" % (url, target.decode("utf-8", "replace")),
                  flush=True)
        for u in (url, former):
            if u and self.urls.get(u):
                self.drop_versions(u)
        return True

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
            cs = engine.checksum(data)
            if not self.sends_on(kind, url, data, former):
                self.replace(path, kind, url, data, cs, former)
            progress.show(i + 1, done_bytes)
        progress.show(len(files), done_bytes, final=True)
        self.close_part()
        return total

    def remove_gone(self, gone):
        """Deletes, as one change, the documents of every URL this run did
        not meet whose file gone(url) says has gone. Only such documents
        go, so a run killed meanwhile loses no page that still exists; the
        next run finds the rest gone too."""
        urls = [url for url in self.urls if gone(url)]
        if urls:
            with self.parts.change():
                for url in urls:
                    self.drop_versions(url)
        self.removed += len(urls)

    def merge(self):
        """Merges every database into one, the next generation's, when the
        run added or deleted documents; returns whether it merged."""
        return self.parts.merge(self.deleted > 0)

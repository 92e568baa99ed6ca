"""The data directory, which the indexer writes and searches read: its
databases, their generations and parts, and the change counter by which
searches know what they may see. It holds:
  CURRENT            the name of the merged database now in use ("main.N"),
                     replaced atomically; absent before the first merge
  main.N/            the merged database of generation N
  part.N.K.CAP/      databases of documents added since main.N (K counts up,
                     CAP is the document capacity it was opened with); one
                     that still holds "jnl" is being written or was cut off.
                     A collection of more documents than one database may
                     hold stays in parts and runs of generation N from one
                     run to the next
  run.N.LO.HI/       the documents of parts LO..HI of generation N (and of
                     the runs inside that range), merged into one database
                     while the indexer went on; it stands for all of them,
                     so any of them still present is left over from an
                     indexer cut off before it removed them
  run.N.LO.HI.V/     the V-th rewrite (V from 1) of the database of parts
                     LO..HI without its deleted documents; it stands for
                     the one it rewrote (version V - 1: a part, or a run
                     named without V, is version 0)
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
import time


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
    """(generation, first part, last part, version) of a run's directory
    name, or None."""
    fields = name.split(".")
    if len(fields) not in (4, 5) or fields[0] != "run" or not all(f.isdigit() for f in fields[1:]):
        return None
    gen, first, last = (int(f) for f in fields[1:4])
    version = int(fields[4]) if len(fields) == 5 else 0
    if len(fields) == 5 and version == 0:
        return None
    return (gen, first, last, version) if first <= last else None


def runs(data_dir, gen):
    """The run directories of generation gen, in order, as (first, last,
    version, path)."""
    return directories(data_dir, parse_run, gen)


def version(path):
    """The version of a part's or run's directory: how many times its
    database was rewritten without its deleted documents."""
    r = parse_run(os.path.basename(path))
    return r[3] if r else 0


def spans(data_dir, gen, seen=None):
    """The parts and runs of generation gen that hold its documents, in
    order, as (first, last, path): a part is (K, K, path). One that a run
    covers is left out (a run of a larger range, or a later version of the
    same range), and with seen, one that holds a part from number seen
    on."""
    found = [(k, k, 0, path) for k, _, path in parts(data_dir, gen)] + runs(data_dir, gen)
    if seen is not None:
        found = [s for s in found if s[1] < seen]

    def covered(s):
        return any(a <= s[0] and s[1] <= b and ((a, b) != s[:2] or v > s[2]) for a, b, v, _ in found)
    return sorted((a, b, path) for a, b, v, path in found if not covered((a, b, v)))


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


def sync_dir(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)

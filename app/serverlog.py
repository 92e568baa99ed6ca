"""The server's log: the file server.log of the data directory, which the
server's standard output and standard error go to (osdnt_native's
output_to_logfile, so that the engine's own messages land there too), and
its lines, in which what a client sent shows with its control characters
and bytes beyond ASCII escaped ("\\x1b", "\\xe9"), so that no client writes
into a terminal that shows the log.

Clients decide how much the log grows, so it is bounded twice over:
  - a message takes at most LINE_CHARS characters of its line, escaped; a
    longer one is cut there and says how long it was ("... (32768
    characters)"), and so is each line of a traceback;
  - a line that would take server.log past MAX_BYTES starts a new one,
    the full one kept as server.log.old (the one before is dropped), at
    start and while the server runs: standard output and standard error
    (descriptors 1 and 2) are moved onto the new file, so the engine's
    messages follow. The two files hold at most twice MAX_BYTES.
"""
import logging
import os
import sys

import osdnt_native

NAME = "server.log"
OLD = NAME + ".old"
MAX_BYTES = 16 << 20
LINE_CHARS = 1024
# How a cut message ends: "...", then its length in characters.
CUT = "... (%d characters)"


def path(data_dir):
    return os.path.join(data_dir, NAME)


def open_log(data_dir):
    """Carries standard output and standard error into the data directory's
    server.log; returns its path. Raises OSError, the streams left where
    they were, when the file cannot be opened (output_to_logfile cannot
    say so)."""
    log = path(data_dir)
    try:
        if os.path.getsize(log) > MAX_BYTES:
            os.replace(log, os.path.join(data_dir, OLD))
    except FileNotFoundError:
        pass
    os.close(_open(log))
    osdnt_native.output_to_logfile(log)
    return log


def _open(log):
    return os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)


def escape(text):
    """text with backslashes, control characters and everything beyond
    ASCII escaped as Python writes them in a string."""
    if text.isascii() and text.isprintable() and "\\" not in text:
        return text
    return text.encode("unicode_escape").decode("ascii")


def clip(text, limit=LINE_CHARS):
    """text as a line of the log holds it: whole when it takes at most
    limit characters escaped, or else as much of its start as does,
    followed by CUT with its whole length (never a part of an escape)."""
    if len(text) <= limit and len(escape(text)) <= limit:
        return text
    room = limit - len(CUT % len(text))
    head = text[:room]
    if len(escape(head)) > room:
        # Escapes take more than a character each: keep the characters
        # whose escapes fit.
        taken = 0
        for n, ch in enumerate(head):
            taken += len(escape(ch))
            if taken > room:
                head = head[:n]
                break
    return head + CUT % len(text)


def answered(logger, client, line, status, size, seconds):
    """The line of one answer: the client's address, the request line it
    sent (clipped so that the rest of the line fits), the status, the bytes
    of the body and the milliseconds it took."""
    logger.info('%s "%s" %s %d %.0f ms', client, clip(line, LINE_CHARS - 96), status, size, seconds * 1000)


class Formatter(logging.Formatter):
    """Lines of the log: the time, "server:" and the message, escaped and
    clipped (a traceback that follows keeps its lines, each clipped)."""

    def formatMessage(self, record):
        record.message = escape(clip(record.message))
        return super().formatMessage(record)

    def formatException(self, ei):
        return "\n".join(clip(line) for line in super().formatException(ei).split("\n"))


class LogFile(logging.Handler):
    """Writes the lines to the server's log, which standard output and
    standard error are (open_log), and starts a new log when a line would
    take it past max_bytes."""

    def __init__(self, log, max_bytes=None):
        super().__init__()
        self.log = log
        self.max_bytes = max_bytes

    def emit(self, record):
        try:
            data = (self.format(record) + "\n").encode("utf-8", "backslashreplace")
            limit = MAX_BYTES if self.max_bytes is None else self.max_bytes
            # The handler's lock is held: one line at a time.
            sys.stderr.flush()
            size = os.fstat(2).st_size
            if size and size + len(data) > limit:
                try:
                    self.rotate()
                except OSError:
                    if size + len(data) > 2 * limit:
                        return  # no room: the line is lost, not the bound
            while data:
                data = data[os.write(2, data):]
        except Exception:
            self.handleError(record)

    def rotate(self):
        """server.log becomes server.log.old, and standard output and
        standard error a new server.log."""
        sys.stdout.flush()
        try:
            os.replace(self.log, os.path.join(os.path.dirname(self.log), OLD))
        except FileNotFoundError:
            pass  # removed meanwhile: a new one all the same
        fd = _open(self.log)
        try:
            os.dup2(fd, 1)
            os.dup2(fd, 2)
        finally:
            os.close(fd)


def start_logging(log=None):
    """Every logger's messages (the server's and waitress's) into the log
    from here on: the file log (which open_log made standard output and
    standard error), or standard error with none."""
    handler = LogFile(log) if log else logging.StreamHandler(sys.stderr)
    handler.setFormatter(Formatter("%(asctime)s server: %(message)s"))
    root = logging.getLogger()
    root.addHandler(handler)
    root.setLevel(logging.INFO)
    # waitress says so each time a request waits for a thread: under load,
    # every request.
    logging.getLogger("waitress.queue").setLevel(logging.ERROR)

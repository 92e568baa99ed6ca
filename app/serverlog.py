"""The server's log: the file server.log of the data directory, which the
server's standard output and standard error go to (osdnt_native's
output_to_logfile, so that the engine's own messages land there too), and
its lines, in which what a client sent shows with its control characters
and bytes beyond ASCII escaped ("\\x1b", "\\xe9"), so that no client writes
into a terminal that shows the log."""
import logging
import os
import sys

import osdnt_native

NAME = "server.log"
# A log longer than this when the server starts is kept as server.log.old,
# and the server starts a new one.
MAX_BYTES = 16 << 20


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
            os.replace(log, log + ".old")
    except FileNotFoundError:
        pass
    os.close(os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644))
    osdnt_native.output_to_logfile(log)
    return log


def escape(text):
    """text with backslashes, control characters and everything beyond
    ASCII escaped as Python writes them in a string."""
    if text.isascii() and text.isprintable() and "\\" not in text:
        return text
    return text.encode("unicode_escape").decode("ascii")


class Formatter(logging.Formatter):
    """Lines of the log: the time, "server:" and the message, escaped (a
    traceback that follows keeps its lines)."""

    def formatMessage(self, record):
        record.message = escape(record.message)
        return super().formatMessage(record)


def start_logging(stream=None):
    """Every logger's messages (the server's and waitress's) into the log
    (standard error) from here on."""
    handler = logging.StreamHandler(stream or sys.stderr)
    handler.setFormatter(Formatter("%(asctime)s server: %(message)s"))
    root = logging.getLogger()
    root.addHandler(handler)
    root.setLevel(logging.INFO)
    # waitress says so each time a request waits for a thread: under load,
    # every request.
    logging.getLogger("waitress.queue").setLevel(logging.ERROR)

"""Helpers of the tests of the search page's WSGI application run in the
test's own process: a searcher that answers from a list of URLs, and one
request through the application."""
import contextlib
import io
import logging
import os
import sys
import types
import urllib.parse

from vorlane_testing import SOURCE

sys.path.insert(0, SOURCE)
from app import serverlog  # noqa: E402
from app.searcher import SearchError  # noqa: E402


class StubSearcher:
    """Stands in for app.searcher.Searcher: per_database over one database
    that holds urls, each file: URL's file indexed as it stands when the
    stub is made (at its modification time); search gives no hits (or
    raises what fail holds) and counts its calls."""

    def __init__(self, urls=(), data="/nowhere/data", fail=None):
        self.urls = list(urls)
        self.docs = [(u, indexed_date(u)) for u in self.urls]
        self.data = data
        self.fail = fail
        self.searches = 0

    def per_database(self, derive):
        if isinstance(self.fail, SearchError):
            raise self.fail
        return [derive(self.docs)]

    def search(self, text, start=1, count=10, details=False, asked=None, more=False):
        self.searches += 1
        if self.fail is not None:
            raise self.fail
        return types.SimpleNamespace(total=0, documents=0, terms=[], hits=[], databases=1, more=False)


def indexed_date(url):
    """The date the indexer gives the document of a URL: its file's
    modification time in seconds (0 for another URL, or no file)."""
    if not url.startswith("file:///"):
        return 0
    try:
        return int(os.stat(urllib.parse.unquote_to_bytes(url[len("file://"):])).st_mtime)
    except OSError:
        return 0


def request(app, path, host="127.0.0.1:8080", method="GET", target=None, headers=None):
    """(status code, headers dict, body bytes) of one request through a WSGI
    application; path may hold a query string ("/?q=x"); target is the
    request target as sent (default: path); headers: more header lines
    ({name: value})."""
    path_info, _, query = path.partition("?")
    environ = {"REQUEST_METHOD": method, "PATH_INFO": path_info, "QUERY_STRING": query,
               "REQUEST_URI": target or path, "SERVER_PROTOCOL": "HTTP/1.1", "REMOTE_ADDR": "127.0.0.1",
               "wsgi.input": io.BytesIO(), "wsgi.errors": sys.stderr}
    if host is not None:
        environ["HTTP_HOST"] = host
    for name, value in (headers or {}).items():
        environ["HTTP_" + name.upper().replace("-", "_")] = value
    answer = {}

    def start_response(status, headers):
        answer["status"], answer["headers"] = status, headers
    body = b"".join(app(environ, start_response))
    return int(answer["status"].split()[0]), dict(answer["headers"]), body


@contextlib.contextmanager
def server_log():
    """The server's log lines (their messages, as serverlog makes them)
    while the block runs, in the io.StringIO it gives."""
    out = io.StringIO()
    handler = logging.StreamHandler(out)
    handler.setFormatter(serverlog.Formatter("%(message)s"))
    logger = logging.getLogger("vorlane.server")
    logger.addHandler(handler)
    level = logger.level
    logger.setLevel(logging.INFO)
    try:
        yield out
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)

"""The search page's WSGI application (PEP 3333):

    GET /  or  /admin       the search page (page.py)
    GET /file/<path>        the file of a hit, and what its page shows
                            (files.py)

HEAD as GET; other methods are not implemented (501). A request whose Host
is not the server's own address (127.0.0.1, localhost or [::1], with its
port) is refused with 421 before anything else: a web site whose name is
made to point at 127.0.0.1 cannot read the page through a visitor's
browser. A search waits its turn (guards.SearchGate) and is answered 503
when none comes; a data directory that cannot be searched is named on the
page. Every answer is logged in one line, what the client sent escaped."""
import logging
import time
import urllib.parse

from . import files, page
from .guards import RETRY_AFTER, Busy, SearchGate
from .searcher import SearchError

log = logging.getLogger("vorlane.server")

OWN_HOSTS = ("127.0.0.1", "localhost", "[::1]")
HTML = "text/html; charset=utf-8"
REASONS = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found", 421: "Misdirected Request",
           500: "Internal Server Error", 501: "Not Implemented", 503: "Service Unavailable"}


def own_host(host, port):
    """Whether a Host header's value (or the authority of a request's
    absolute URL) names this server: one of OWN_HOSTS, in any case, with
    the port (without one only on port 80)."""
    host = (host or "").lower()
    if host.startswith("["):
        name = host[:host.find("]") + 1]
    else:
        name = host.partition(":")[0]
    rest = host[len(name):]
    if rest:
        number = rest[1:]
        if not (rest.startswith(":") and number.isascii() and number.isdigit() and int(number) == port):
            return False
    elif port != 80:
        return False
    return name in OWN_HOSTS


def target_host(target):
    """The authority of a request target in absolute form
    ("http://host:port/path"), or None for the usual "/path"."""
    if target.startswith("/"):
        return None
    return urllib.parse.urlsplit(target).netloc


class Application:
    """The WSGI application over a Searcher. port: the server's own (set
    once it listens); on_answer: called after each request (the server's
    --max-requests)."""

    def __init__(self, searcher, port=None, gate=None, on_answer=None):
        self.searcher = searcher
        self.port = port
        self.gate = gate or SearchGate()
        self.on_answer = on_answer

    def __call__(self, environ, start_response):
        t0 = time.monotonic()
        try:
            status, headers, body = self.answer(environ)
        except Exception:
            # Every request gets an answer, a failed one too; the traceback
            # goes to the log, never to the page.
            log.exception("%s failed", request_line(environ))
            status, headers, body = error(500, "the server failed to answer")
        size = sum(int(v) for k, v in headers if k == "Content-Length")
        log.info('%s "%s" %s %d %.0f ms', environ.get("REMOTE_ADDR", "-"), request_line(environ),
                 status.split(" ")[0], size, (time.monotonic() - t0) * 1000)
        if self.on_answer:
            self.on_answer()
        start_response(status, headers)
        return body

    def answer(self, environ):
        """(status, headers, body) of one request."""
        target = target_host(environ.get("REQUEST_URI", "/"))
        if not own_host(environ.get("HTTP_HOST"), self.port) or (target is not None
                                                                 and not own_host(target, self.port)):
            return error(421, "this server answers only at http://127.0.0.1:%d/" % self.port)
        method = environ.get("REQUEST_METHOD", "")
        if method not in ("GET", "HEAD"):
            status, headers, body = error(501, "only GET and HEAD are served")
            return status, headers + [("Allow", "GET, HEAD")], body
        head = method == "HEAD"
        path = environ.get("PATH_INFO", "")
        if path in page.PATHS:
            return self.search_page(environ.get("QUERY_STRING", ""), head)
        if path.startswith(files.PREFIX + "/"):
            try:
                return files.serve(self.searcher, path, head, environ.get("wsgi.file_wrapper"))
            except files.NotServed as e:
                return error(e.code, str(e), head=head)
            except SearchError as e:
                log.error("file %s: %s", path, e)
                return error(500, str(e), head=head)
        return error(404, "no such page", head=head)

    def search_page(self, query_string, head):
        try:
            # The query's bytes (as Latin-1 in the environment) are UTF-8.
            q, start, count = page.parse_params(query_string.encode("latin-1").decode("utf-8"))
        except (page.BadRequest, UnicodeError) as e:
            return error(400, str(e) if isinstance(e, page.BadRequest) else "malformed parameters", head=head)
        try:
            if q.strip():
                with self.gate.turn():
                    data = page.search_page(self.searcher, q, start, count)
            else:
                data = page.search_page(self.searcher, q, start, count)
        except Busy:
            status, headers, body = error(503, "the server is busy: search again in a moment", q, head)
            return status, headers + [("Retry-After", str(RETRY_AFTER))], body
        except SearchError as e:
            log.error("search %s: %s", ascii(q), e)
            return error(500, str(e), q, head)
        return html(200, data, head)


def html(code, data, head=False):
    headers = [("Content-Type", HTML), ("Content-Length", str(len(data)))]
    return "%d %s" % (code, REASONS[code]), headers, [] if head else [data]


def error(code, text, q="", head=False):
    """(status, headers, body) of an error page."""
    return html(code, page.error_page(code, text, q), head)


def request_line(environ):
    """The request line as the client sent it (bytes as Latin-1)."""
    return "%s %s %s" % (environ.get("REQUEST_METHOD", ""), environ.get("REQUEST_URI", ""),
                         environ.get("SERVER_PROTOCOL", ""))

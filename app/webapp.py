"""The search page's WSGI application (PEP 3333), on two origins of the
one server:

    http://127.0.0.1:PORT   GET /  or  /admin   the search page (page.py)
    http://localhost:PORT   GET /file/<path>    the file of a hit, and what
                                                its page shows (files.py)

A path of either that belongs to the other is redirected there, so that a
hit's link (/file/...) opens its file on the files' origin and the search
page is never served on it: an opened page can read nothing of the search
page (files.py tells why). HEAD as GET; other methods are not implemented
(501). A request whose Host is not the server's own (127.0.0.1 or [::1]
for the search page, localhost for the files, with its port) is refused
with 421 before anything else: a web site whose name is made to point at
127.0.0.1 cannot read either through a visitor's browser. The search page
may be framed by no page (frame-ancestors, X-Frame-Options) and is sent
with nosniff. A search waits its turn (guards.SearchGate) and is answered
503 when none comes; a data directory that cannot be searched is named on
the page. Every answer is logged in one line, what the client sent
escaped and clipped (serverlog.answered)."""
import logging
import time
import urllib.parse

from . import files, page, serverlog
from .guards import RETRY_AFTER, Busy, SearchGate
from .searcher import SearchError

log = logging.getLogger("vorlane.server")

SEARCH_HOST = "127.0.0.1"
OWN_HOSTS = (SEARCH_HOST, "[::1]", files.HOST)
# What every answer of the search page's origin carries.
HEADERS = [("Content-Security-Policy", "frame-ancestors 'none'"), ("X-Frame-Options", "DENY"),
           ("X-Content-Type-Options", "nosniff"), ("Cross-Origin-Resource-Policy", "same-origin")]
HTML = "text/html; charset=utf-8"
REASONS = {200: "OK", 302: "Found", 400: "Bad Request", 403: "Forbidden", 404: "Not Found",
           421: "Misdirected Request", 500: "Internal Server Error", 501: "Not Implemented",
           503: "Service Unavailable"}


def own_host(host, port):
    """The name a Host header's value (or the authority of a request's
    absolute URL) gives this server, one of OWN_HOSTS in lower case, or
    None when it names another: the name in any case, with the port
    (without one only on port 80)."""
    host = (host or "").lower()
    if host.startswith("["):
        name = host[:host.find("]") + 1]
    else:
        name = host.partition(":")[0]
    rest = host[len(name):]
    if rest:
        number = rest[1:]
        if not (rest.startswith(":") and number.isascii() and number.isdigit() and int(number) == port):
            return None
    elif port != 80:
        return None
    return name if name in OWN_HOSTS else None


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
        headers = headers + (files.HEADERS if self.origin(environ) == files.HOST else HEADERS)
        if environ.get("REQUEST_METHOD") == "HEAD" and body:
            # No body on an answer to HEAD, whatever its status.
            if hasattr(body, "close"):
                body.close()
            body = []
        size = sum(int(v) for k, v in headers if k == "Content-Length")
        serverlog.answered(log, environ.get("REMOTE_ADDR", "-"), request_line(environ), status.split(" ")[0], size,
                           time.monotonic() - t0)
        if self.on_answer:
            self.on_answer()
        start_response(status, headers)
        return body

    def answer(self, environ):
        """(status, headers, body) of one request."""
        name = self.origin(environ)
        if name is None:
            return error(421, "this server answers only at http://%s:%d/" % (SEARCH_HOST, self.port))
        method = environ.get("REQUEST_METHOD", "")
        if method not in ("GET", "HEAD"):
            status, headers, body = error(501, "only GET and HEAD are served")
            return status, headers + [("Allow", "GET, HEAD")], body
        head = method == "HEAD"
        path = environ.get("PATH_INFO", "")
        a_file = path.startswith(files.PREFIX + "/")
        if name == files.HOST:
            if path in page.PATHS:
                return redirect(SEARCH_HOST, self.port, environ)
            if a_file:
                return self.file(environ, path, head)
        else:
            if path in page.PATHS:
                return self.search_page(environ.get("QUERY_STRING", ""), head)
            if a_file:
                return redirect(files.HOST, self.port, environ)
        return error(404, "no such page", head=head)

    def origin(self, environ):
        """The server's name a request is addressed to (one of OWN_HOSTS), or
        None: its Host, and the authority of a target in absolute form, both
        the same."""
        name = own_host(environ.get("HTTP_HOST"), self.port)
        target = target_host(environ.get("REQUEST_URI", "/"))
        if target is not None and own_host(target, self.port) != name:
            return None
        return name

    def file(self, environ, path, head):
        """The answer of the files' origin to a path under files.PREFIX."""
        if files.from_other_site(environ):
            return error(403, "the files of the index are not served to other sites", head=head)
        try:
            return files.serve(self.searcher, path, head, environ.get("wsgi.file_wrapper"))
        except files.NotServed as e:
            return error(e.code, str(e), head=head)
        except SearchError as e:
            log.error("file %s: %s", path, e)
            return error(500, str(e), head=head)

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


def redirect(host, port, environ):
    """The answer that sends a request to the same path and query on
    another of the server's origins."""
    path = urllib.parse.quote(environ.get("PATH_INFO", "").encode("latin-1"), safe=files.SAFE)
    query = environ.get("QUERY_STRING", "")
    if query:
        path += "?" + urllib.parse.quote(query.encode("latin-1"), safe=files.SAFE + "%?")
    return "302 Found", [("Location", "http://%s:%d%s" % (host, port, path)), ("Content-Length", "0")], []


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

"""The server's main script: the search page (app/page.py) over the
databases of the data directory named in this server's registry key.

vorlane-server runs it (installed as lib/server.py, with the package app
beside it). It reads "data_dir" and "port" from the key of its server number
(port 0 or none: any free port), listens on 127.0.0.1, records itself with
osdnt_native.record so that orvelstart finds it, and answers each request
on its own thread: the search page at / and /admin, an error page for
anything else. With "--max-requests N" it stops after N requests. A search
sees the databases of the data directory as they stand when it starts, also
while the indexer changes them.
"""
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse

if __name__ == "__main__" and os.path.isfile(os.path.join(os.path.dirname(os.path.abspath(__file__)), "__init__.py")):
    # Run as a program from the package's folder: app is found above it.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

import osdnt_native  # noqa: E402

from app import engine, page  # noqa: E402
from app.searcher import Searcher  # noqa: E402

HOST = "127.0.0.1"
DEFAULT_PORT = 8080


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "vorlane/" + engine.VERSION
    timeout = 30          # a client that sends nothing is dropped
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        sys.stderr.write("server: %s %s\n" % (self.address_string(), fmt % args))

    def send_error(self, code, message=None, explain=None):
        # The page of every error, with every text escaped by htmlquote.
        text = message or self.responses.get(code, ("Error",))[0]
        self.log_error("code %d, %s", code, text)
        self.send_response(code, text if text.isascii() else None)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Connection", "close")
        data = page.error_page(code, text)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD" and code >= 200 and code not in (204, 304):
            self.wfile.write(data)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        try:
            self.answer()
        except Exception as e:
            # Every request gets an answer, a failed one too.
            self.log_error("failed: %r", e)
            if not self.answered:
                self.send_error(500, "the search failed")
        finally:
            self.server.count_request()

    answered = False

    def send_response(self, code, message=None):
        self.answered = True
        super().send_response(code, message)

    def answer(self):
        split = urllib.parse.urlsplit(self.path)
        if split.path not in page.PATHS:
            self.send_error(404, "no such page")
            return
        try:
            q, start, count = page.parse_params(split.query)
        except page.BadRequest as e:
            self.send_error(400, str(e))
            return
        data = page.search_page(self.server.searcher, q, start, count)
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Connections waiting to be accepted: many clients may connect at once
    # (the kernel caps it at net.core.somaxconn).
    request_queue_size = 1024

    def __init__(self, address, searcher, max_requests):
        super().__init__(address, Handler)
        self.searcher = searcher
        self.max_requests = max_requests
        self.requests = 0
        self.requests_lock = threading.Lock()

    def count_request(self):
        with self.requests_lock:
            self.requests += 1
            if self.max_requests and self.requests >= self.max_requests:
                threading.Thread(target=self.shutdown).start()


def main(argv):
    max_requests = 0
    if argv[:1] == ["--max-requests"] and len(argv) == 2 and argv[1].isdigit():
        max_requests = int(argv[1])
    elif argv:
        print("server: usage: server.py [--max-requests N]", file=sys.stderr)
        return 0  # a restart would not mend the command line
    data_dir = osdnt_native.query_registry("data_dir")
    if not isinstance(data_dir, str) or not data_dir:
        print("server: no data_dir in the registry key of this server (set it with wendal -setdir DIR)",
              file=sys.stderr)
        return 0  # nothing a restart could change
    port = osdnt_native.query_registry("port")
    if not isinstance(port, int) or port < 0 or port > 65535:
        port = DEFAULT_PORT
    engine.start_engine()
    try:
        server = Server((HOST, port), Searcher(data_dir), max_requests)
    except OSError as e:
        message = "server: cannot listen on %s:%d: %s" % (HOST, port, e)
        print(message, file=sys.stderr)
        # The supervisor's children write to /dev/null: the event log says
        # it, once for each start.
        import _syslog
        _syslog.syslog(3, message)
        time.sleep(2)  # the supervisor starts it again
        return 1
    port = server.server_address[1]
    osdnt_native.record(data_dir, HOST, port, engine.VERSION)
    print("server: searching %s on http://%s:%d/" % (data_dir, HOST, port), file=sys.stderr, flush=True)
    with server:
        server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

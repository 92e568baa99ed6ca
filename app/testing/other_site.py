"""A page of another site, for the tests and benchmarks that see what such
a page can do with the server's pages and files in Chromium: an empty page
served at 127.0.0.1 on a port of its own (another origin than the search
page's, and another site than the files' localhost), and what it does
there: include a file as an image, stylesheet or script and see which of
its load and error events fires, and show a page in a frame."""
import http.server
import threading


class _Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        data = b"<!DOCTYPE html><html><head><title>other site</title></head><body></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class OtherSite:
    """The other site's server, running until close()."""

    def __init__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Page)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


_INCLUDE = """new Promise(done => {
  const kind = %(kind)r, url = %(url)r;
  const e = document.createElement(kind == 'css' ? 'link' : kind);
  if (kind == 'css') { e.rel = 'stylesheet'; e.href = url; } else { e.src = url; }
  e.onload = () => done('load'); e.onerror = () => done('error');
  setTimeout(() => done('nothing'), 5000);
  document.head.appendChild(e);
})"""

_FRAME = """new Promise(done => {
  document.querySelectorAll('iframe').forEach(f => f.remove());
  const f = document.createElement('iframe');
  f.onload = () => done('loaded'); setTimeout(() => done('nothing'), 5000);
  f.src = %r; document.body.appendChild(f);
})"""


def include(browser, kind, url):
    """The event an element of kind ("img", "css" or "script") that loads
    url fires on the page the browser shows: "load", "error", or "nothing"
    within 5 s."""
    return browser.evaluate(_INCLUDE % {"kind": kind, "url": url})


def framed(browser, url):
    """Whether a frame of the page the browser shows, asked for url, shows
    it (and not Chromium's error page for a refused frame)."""
    browser.evaluate(_FRAME % url)
    return [u.split(":")[0] for u in browser.frame_urls()] == ["http"]

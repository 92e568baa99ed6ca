"""The search page as a user meets it: vorlane-server serves a small site of
pages (with a stylesheet, a script and an image) indexed by index.py, and
headless Chromium types queries and clicks: the query box has the focus, a
query holding markup (or narrowed by url:) finds what the command line
finds, one hit is "1 match", a typed query and the pages after it keep it as
typed, a hit opens its page as it looks from disk (on the files' own origin,
its scripts, linked ones too, its images, a doubled slash in their paths and
its web font), a hit whose file is gone says so, a title that leaves a
right-to-left override open keeps the score beside it where it belongs. A
page of another site can neither use the files nor learn which are there,
nor frame the search page or a file. On the wire, a request for another host
is refused and the log holds each request with what the client sent escaped;
a server whose data directory does not exist names it on the page and in the
event log."""
import glob
import os
import shutil
import socket
import tempfile
import time
import unittest
import urllib.parse

import osdnt_native
import vorlane_testing
from app_testing import SITE_COLOR, index, make_site, search, urls
from browser import Browser
from other_site import OtherSite, framed, include
from server_testing import start_server, stop_server


class Fixture:
    root = tmp = data = proc = port = browser = None
    font = False
    paths = {}


def setUpModule():
    Fixture.root = vorlane_testing.TempRoot().start()
    Fixture.tmp = tempfile.mkdtemp(prefix="vorlane-site-")
    site, Fixture.paths = make_site(Fixture.tmp)
    Fixture.paths["gone"] = os.path.join(site, "gone.html")
    with open(Fixture.paths["gone"], "w") as f:
        f.write("<html><head><title>Zqsite gone</title></head><body>zqsite zqgone</body></html>")
    make_assets(site)
    Fixture.data = os.path.join(Fixture.tmp, "data")
    index(Fixture.data, site)
    Fixture.proc, Fixture.port = start_server(Fixture.data)
    Fixture.browser = Browser()


def tearDownModule():
    if Fixture.browser:
        Fixture.browser.close()
    stop_server(Fixture.proc)
    shutil.rmtree(Fixture.tmp, ignore_errors=True)
    Fixture.root.stop()


# A page whose script is a link to a file outside the tree (as Debian links
# its documentation's scripts), whose image is named with a doubled slash
# (as debian-handbook names them) and whose text is in a web font.
ASSETS_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Zqsite assets</title>
<link rel="stylesheet" href="font.css"><script src="_static/linked.js"></script></head>
<body><p>zqsite zqassets</p><img id="pic" src="img//pic.png"></body></html>
"""
# A web font of a documentation set of the machine (Font Awesome's).
FONTS = ("/usr/share/doc/python-pandas-doc/html/_static/vendor/fontawesome/*/webfonts/fa-brands-400.woff2",
         "/usr/share/doc/python-scipy-doc/html/_static/vendor/fontawesome/*/webfonts/fa-brands-400.woff2",
         "/usr/share/doc/python-django-doc/html/_static/fontawesome/webfonts/fa-brands-400.woff2")


def make_assets(site):
    """The assets page, a script other sites would read the globals of,
    and a title that leaves a right-to-left override open."""
    shared = os.path.join(os.path.dirname(site), "shared")
    os.makedirs(shared)
    with open(os.path.join(shared, "linked.js"), "w") as f:
        f.write("document.addEventListener('DOMContentLoaded', () => { document.body.dataset.linked = 'yes'; });")
    os.makedirs(os.path.join(site, "_static"))
    os.symlink(os.path.join(shared, "linked.js"), os.path.join(site, "_static", "linked.js"))
    font = next((f for pattern in FONTS for f in sorted(glob.glob(pattern))), None)
    Fixture.font = font is not None
    if font:
        shutil.copyfile(font, os.path.join(site, "zq.woff2"))
    with open(os.path.join(site, "font.css"), "w") as f:
        f.write("@font-face { font-family: Zqfont; src: url(zq.woff2) format('woff2'); } p { font-family: Zqfont; }")
    with open(os.path.join(site, "assets.html"), "w") as f:
        f.write(ASSETS_PAGE)
    with open(os.path.join(site, "config.js"), "w") as f:
        f.write("var zqConfig = 'zq-config';")
    with open(os.path.join(site, "rlo.html"), "w", encoding="utf-8") as f:
        f.write("<html><head><title>Zqsite \u202eopen override</title></head><body>zqsite zqrlo "
                "\u202ean open summary</body></html>")


def base():
    return "http://127.0.0.1:%d" % Fixture.port


def files_base():
    return "http://localhost:%d" % Fixture.port


def raw(data, timeout=30):
    """The answer to bytes sent as they are."""
    with socket.create_connection(("127.0.0.1", Fixture.port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk


def hit(title):
    """The expression of the hit link whose text is title."""
    return "[...document.querySelectorAll('a.hit')].find(a => a.textContent == %r)" % title


class Browsing(unittest.TestCase):
    def setUp(self):
        self.b = Fixture.browser

    def box(self):
        return self.b.evaluate("document.querySelector('input[name=q]').value")

    def test_a_typed_query_and_the_pages_after_it_keep_it_as_typed(self):
        b = self.b
        b.open(base() + "/")
        b.click("document.querySelector('input[name=q]')")
        b.type("café zqsite")
        b.mark_page()
        b.press_enter()
        b.wait_for_new_page()
        self.assertEqual(b.evaluate("document.title"), "café zqsite - search")
        self.assertEqual(self.box(), "café zqsite")
        self.assertTrue(b.evaluate("document.querySelectorAll('a.hit').length"))
        # Page by page: the links carry the query in UTF-8.
        for q in ("café zqsite", "“quoted” zqsite", "日本 zqsite"):
            with self.subTest(q=q):
                b.open(base() + "/?q=%s&count=1" % q.replace(" ", "+"))
                for label in ("Next", "Next", "Previous"):
                    b.mark_page()
                    b.click("[...document.querySelectorAll('a.page')].find(a => a.textContent == %r)" % label)
                    b.wait_for_new_page()
                    self.assertEqual(b.evaluate("document.title"), q + " - search")
                    self.assertEqual(self.box(), q)
                self.assertIn("start=2", b.evaluate("location.search"))

    def test_the_box_has_the_focus_and_searches_as_the_command_line_does(self):
        b = self.b
        b.open(base() + "/")
        box = "document.querySelector('input[name=q]')"
        # The browser gives the focus at its next rendering of the page.
        b.wait_for("document.activeElement === %s" % box, "the query box to have the focus")
        # Typed at once, with no click: the box has the focus.
        b.type("<zqsite>")
        b.mark_page()
        b.press_enter()
        b.wait_for_new_page()
        self.assertEqual(b.evaluate("document.title"), "<zqsite> - search")
        self.assertEqual(self.box(), "<zqsite>")
        b.wait_for("document.activeElement === %s" % box, "the query box to have the focus")
        first, hits, _ = search(Fixture.data, "<zqsite>", count=100)
        total = int(first.split()[0])
        self.assertGreater(total, 3)
        self.assertEqual(b.evaluate("document.querySelector('.total').textContent"),
                         "%d matches; hits 1-%d" % (total, min(total, 10)))
        self.assertEqual(b.evaluate("[...document.querySelectorAll('.url')].map(e => e.textContent)"),
                         urls(hits)[:10])
        # One hit is one match; a url: narrows the hits to the pages whose
        # URL holds it, as on the command line.
        b.open(base() + "/?q=zqassets")
        self.assertEqual(b.evaluate("document.querySelector('.total').textContent"), "1 match; hits 1-1")
        b.open(base() + "/?q=" + urllib.parse.quote_plus("zqsite url:" + os.path.dirname(Fixture.paths["deep"])))
        self.assertEqual(b.evaluate("document.querySelector('.total').textContent"), "1 match; hits 1-1")
        self.assertEqual(b.evaluate("document.querySelector('.url').textContent"),
                         urls(search(Fixture.data, "zqsite", "url:" + os.path.dirname(Fixture.paths["deep"]))[1])[0])
        self.assertTrue(b.evaluate("document.querySelector('.url').textContent").endswith("/sub/deep.html"))

    def test_a_hit_opens_its_page_as_it_looks_from_disk(self):
        b = self.b
        for title in ("Zqsite page", "Zqsite café named"):
            with self.subTest(title=title):
                b.open(base() + "/?q=zqsite&count=20")
                b.mark_page()
                b.click(hit(title))
                b.wait_for_new_page()
                self.assertEqual(b.evaluate("document.title"), title)
                self.assertEqual(b.evaluate("location.origin"), files_base())
        # Its stylesheet, image and script came along.
        b.open(base() + "/?q=zqsite&count=20")
        b.mark_page()
        b.click(hit("Zqsite page"))
        b.wait_for_new_page()
        self.assertEqual(b.evaluate("getComputedStyle(document.body).backgroundColor"), SITE_COLOR)
        self.assertEqual(b.wait_for("document.getElementById('pic').complete && "
                                    "document.getElementById('pic').naturalWidth"), 1)
        self.assertEqual(b.wait_for("document.body.dataset.ran"), "yes")
        # On an origin of their own: the page's scripts cannot read the
        # search page.
        for url in ("/?q=zqsite", base() + "/?q=zqsite"):
            self.assertEqual(b.evaluate("fetch(%r).then(r => r.text(), e => 'refused')" % url), "refused")

    def test_an_opened_page_gets_its_linked_script_doubled_slashes_and_web_font(self):
        b = self.b
        b.open(base() + "/?q=zqassets")
        b.mark_page()
        b.click(hit("Zqsite assets"))
        b.wait_for_new_page()
        # The page has loaded: its script ran, its image came, or not.
        with self.subTest("a linked script"):
            self.assertEqual(b.evaluate("document.body.dataset.linked || 'not run'"), "yes")
        with self.subTest("an image named with a doubled slash"):
            self.assertEqual(b.evaluate("document.getElementById('pic').naturalWidth"), 1)
        with self.subTest("a web font"):
            if not Fixture.font:
                self.skipTest("no web font among the documentation installed")
            self.assertEqual(b.evaluate("document.fonts.load('16px Zqfont').catch(() => null).then(() => "
                                        "[...document.fonts].find(f => f.family == 'Zqfont').status)"), "loaded")

    def test_a_title_that_leaves_an_override_open_keeps_its_score_beside_it(self):
        b = self.b
        b.open(base() + "/?q=zqrlo")
        # The score stands right of the title, as it does beside any other.
        self.assertTrue(b.evaluate("""(() => {
            const a = document.querySelector('a.hit'), score = a.parentElement.querySelector('.score');
            return score.getBoundingClientRect().left >= a.getBoundingClientRect().right;
        })()"""))

    def test_a_hit_whose_file_is_gone_says_so(self):
        b = self.b
        b.open(base() + "/?q=zqgone")
        os.unlink(Fixture.paths["gone"])
        b.mark_page()
        b.click(hit("Zqsite gone"))
        b.wait_for_new_page()
        self.assertIn("%s is no longer there" % Fixture.paths["gone"], b.evaluate("document.body.innerText"))


class CrossSite(unittest.TestCase):
    """What a page of another site can do with the server's pages and
    files."""

    @classmethod
    def setUpClass(cls):
        cls.other = OtherSite()

    @classmethod
    def tearDownClass(cls):
        cls.other.close()

    def setUp(self):
        self.b = Fixture.browser
        self.b.open(self.other.url)

    def file_urls(self, name):
        """The link of a file of the site, on either of the server's
        origins."""
        path = "/file" + urllib.parse.quote(os.path.join(os.path.dirname(Fixture.paths["page"]), name))
        return [base() + path, files_base() + path]

    def test_no_file_is_used_by_another_site_nor_known_to_be_there(self):
        for there in self.file_urls("config.js"):
            with self.subTest(url=there):
                self.assertEqual(include(self.b, "script", there), "error")
                self.assertEqual(self.b.evaluate("typeof zqConfig"), "undefined")
        for kind, name in (("img", "img/pic.png"), ("css", "style.css"), ("script", "script.js")):
            for there, missing in zip(self.file_urls(name), self.file_urls("missing-" + name)):
                with self.subTest(kind=kind, url=there):
                    self.assertEqual([include(self.b, kind, u) for u in (there, missing)], ["error", "error"])

    def test_neither_the_search_page_nor_a_file_shows_in_its_frames(self):
        for url in [base() + "/?q=zqsite"] + self.file_urls("page.html"):
            with self.subTest(url=url):
                self.assertFalse(framed(self.b, url))


class Wire(unittest.TestCase):
    def test_only_its_own_host_is_answered(self):
        own = "127.0.0.1:%d" % Fixture.port
        cases = [
            (b"GET /?q=zqsite HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", b"421"),
            (b"GET /?q=zqsite HTTP/1.1\r\nHost: evil.example:%d\r\nConnection: close\r\n\r\n" % Fixture.port, b"421"),
            (b"GET /?q=zqsite HTTP/1.0\r\n\r\n", b"421"),
            (b"GET http://evil.example/?q=zqsite HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % own.encode(),
             b"421"),
            (b"GET /?q=zqsite HTTP/1.1\r\nHost: localhost:%d\r\nConnection: close\r\n\r\n" % Fixture.port, b"302"),
            (b"GET /?q=zqsite HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % own.encode(), b"200"),
        ]
        for request, status in cases:
            with self.subTest(request=request):
                answer = raw(request)
                self.assertEqual(answer.split(b" ", 2)[1], status)
                self.assertEqual(b"<mark>Zqsite</mark> page" in answer, status == b"200")

    def test_the_log_holds_each_request_with_what_the_client_sent_escaped(self):
        raw(b"GET /\x1b[2J\x07zqlog HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % Fixture.port)
        log = os.path.join(Fixture.data, "server.log")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(log, "rb") as f:
                text = f.read()
            if b"zqlog" in text:
                break
            time.sleep(0.05)
        self.assertIn(b'"GET /\\x1b[2J\\x07zqlog HTTP/1.1" 404', text)
        self.assertNotIn(b"\x1b", text)
        self.assertNotIn(b"\x07", text)
        self.assertIn(b"searching %s on http://127.0.0.1:%d/" % (Fixture.data.encode(), Fixture.port), text)


class Missing(unittest.TestCase):
    def test_a_data_directory_that_does_not_exist_is_named(self):
        missing = os.path.join(Fixture.tmp, "no-such-data")
        proc, port = start_server(missing, server=1)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(b"GET /?q=zqsite HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
                answer = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
        finally:
            stop_server(proc)
            osdnt_native.set_server_num(0)
        self.assertIn(b"The data directory %s does not exist" % missing.encode(), answer)
        events = [e["strings"] for e in vorlane_testing.read_eventlog(Fixture.root.path)]
        self.assertIn(["server: cannot write its log %s/server.log: No such file or directory" % missing], events)


if __name__ == "__main__":
    unittest.main()

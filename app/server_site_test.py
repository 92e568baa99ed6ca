"""The search page as a user meets it: vorlane-server serves a small site
of pages (with a stylesheet, a script and an image) indexed by index.py,
and headless Chromium types queries and clicks: a typed query and the pages
after it keep it as typed, a hit opens its page as it looks from disk, a
hit whose file is gone says so. On the wire, a request for another host is
refused and the log holds each request with what the client sent escaped;
a server whose data directory does not exist names it on the page and in
the event log."""
import os
import shutil
import socket
import tempfile
import time
import unittest

import osdnt_native
import vorlane_testing
from app_testing import SITE_COLOR, index, make_site
from browser import Browser
from server_testing import start_server, stop_server


class Fixture:
    root = tmp = data = proc = port = browser = None
    paths = {}


def setUpModule():
    Fixture.root = vorlane_testing.TempRoot().start()
    Fixture.tmp = tempfile.mkdtemp(prefix="vorlane-site-")
    site, Fixture.paths = make_site(Fixture.tmp)
    Fixture.paths["gone"] = os.path.join(site, "gone.html")
    with open(Fixture.paths["gone"], "w") as f:
        f.write("<html><head><title>Zqsite gone</title></head><body>zqsite zqgone</body></html>")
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


def base():
    return "http://127.0.0.1:%d" % Fixture.port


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

    def test_a_hit_opens_its_page_as_it_looks_from_disk(self):
        b = self.b
        for title in ("Zqsite page", "Zqsite café named"):
            with self.subTest(title=title):
                b.open(base() + "/?q=zqsite&count=20")
                b.mark_page()
                b.click(hit(title))
                b.wait_for_new_page()
                self.assertEqual(b.evaluate("document.title"), title)
                self.assertEqual(b.evaluate("location.origin"), base())
        # Its stylesheet, image and script came along.
        b.open(base() + "/?q=zqsite&count=20")
        b.mark_page()
        b.click(hit("Zqsite page"))
        b.wait_for_new_page()
        self.assertEqual(b.evaluate("getComputedStyle(document.body).backgroundColor"), SITE_COLOR)
        self.assertEqual(b.wait_for("document.getElementById('pic').complete && "
                                    "document.getElementById('pic').naturalWidth"), 1)
        self.assertEqual(b.wait_for("document.body.dataset.ran"), "yes")
        # In a sandbox: the page's scripts cannot read the search page.
        self.assertEqual(b.evaluate("fetch('/?q=zqsite').then(r => 'read', e => 'refused')"), "refused")

    def test_a_hit_whose_file_is_gone_says_so(self):
        b = self.b
        b.open(base() + "/?q=zqgone")
        os.unlink(Fixture.paths["gone"])
        b.mark_page()
        b.click(hit("Zqsite gone"))
        b.wait_for_new_page()
        self.assertIn("%s is no longer there" % Fixture.paths["gone"], b.evaluate("document.body.innerText"))


class Wire(unittest.TestCase):
    def test_only_its_own_host_is_answered(self):
        own = "127.0.0.1:%d" % Fixture.port
        cases = [
            (b"GET /?q=zqsite HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", b"421"),
            (b"GET /?q=zqsite HTTP/1.1\r\nHost: evil.example:%d\r\nConnection: close\r\n\r\n" % Fixture.port, b"421"),
            (b"GET /?q=zqsite HTTP/1.0\r\n\r\n", b"421"),
            (b"GET http://evil.example/?q=zqsite HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % own.encode(),
             b"421"),
            (b"GET /?q=zqsite HTTP/1.1\r\nHost: localhost:%d\r\nConnection: close\r\n\r\n" % Fixture.port, b"200"),
            (b"GET /?q=zqsite HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % own.encode(), b"200"),
        ]
        for request, status in cases:
            with self.subTest(request=request):
                answer = raw(request)
                self.assertEqual(answer.split(b" ", 2)[1], status)
                self.assertEqual(b"Zqsite page" in answer, status == b"200")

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

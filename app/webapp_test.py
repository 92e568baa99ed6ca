"""The search page's WSGI application in the test's process, over a
searcher that stands in for the real one: only its own host is answered,
and that before any search; searches beyond the gate get 503 with
Retry-After; queries in any script are echoed as typed and the links to
other pages carry them in UTF-8; failures are named on the page without a
traceback; the log escapes what clients sent."""
import html
import logging
import os
import re
import shutil
import sys
import tempfile
import types
import unittest
import urllib.parse

from webapp_testing import SOURCE, StubSearcher, request, server_log

sys.path.insert(0, SOURCE)
from app import serverlog  # noqa: E402
from app.guards import SearchGate  # noqa: E402
from app.searcher import SearchError  # noqa: E402
from app.webapp import Application, own_host  # noqa: E402

BOX = re.compile(r'<input name="q" size="50" value="([^"]*)"[^>]*>')
TITLE = re.compile(r"<title>([^<]*)</title>")
PREVIOUS = re.compile(r'<a class="page" href="([^"]*)">Previous</a>')


class Hosts(unittest.TestCase):
    def test_own_host(self):
        cases = [("127.0.0.1:8080", "127.0.0.1"), ("localhost:8080", "localhost"), ("LocalHost:8080", "localhost"),
                 ("[::1]:8080", "[::1]"), ("127.0.0.1", None), ("127.0.0.1:8081", None),
                 ("127.0.0.1:08080", "127.0.0.1"), ("evil.example:8080", None), ("127.0.0.1.evil.example:8080", None),
                 ("localhost.evil.example:8080", None), ("127.0.0.1:8080:1", None), ("[::1]", None),
                 ("::1:8080", None), ("", None), (None, None), ("127.0.0.1:+8080", None),
                 ("127.0.0.1:８０８０", None)]
        for host, own in cases:
            with self.subTest(host=host):
                self.assertEqual(own_host(host, 8080), own)
        self.assertEqual(own_host("localhost", 80), "localhost")

    def test_other_hosts_are_refused_before_any_search(self):
        searcher = StubSearcher()
        app = Application(searcher, port=8080)
        for host in ("evil.example", "evil.example:8080", "127.0.0.1:9", "127.0.0.1", "localhost", None):
            for path in ("/?q=zqsecret", "/file/etc/passwd"):
                with self.subTest(host=host, path=path):
                    code, headers, body = request(app, path, host=host)
                    self.assertEqual(code, 421)
                    self.assertIn(b"http://127.0.0.1:8080/", body)
                    self.assertNotIn("Location", headers)
        # A request in absolute form names its host in its target, and
        # both name one origin.
        for host, target in (("127.0.0.1:8080", "http://evil.example:8080/?q=zqsecret"),
                             ("127.0.0.1:8080", "http://localhost:8080/?q=zqsecret"),
                             ("localhost:8080", "http://127.0.0.1:8080/?q=zqsecret")):
            with self.subTest(target=target):
                self.assertEqual(request(app, "/?q=zqsecret", host=host, target=target)[0], 421)
        self.assertEqual(searcher.searches, 0)
        for host in ("127.0.0.1:8080", "[::1]:8080"):
            self.assertEqual(request(app, "/?q=zqsecret", host=host)[0], 200)
        self.assertEqual(request(app, "/?q=zqsecret", target="http://127.0.0.1:8080/?q=zqsecret")[0], 200)
        self.assertEqual(searcher.searches, 3)

    def test_each_origin_answers_its_own_paths_and_sends_the_others_over(self):
        searcher = StubSearcher()
        app = Application(searcher, port=8080)
        search = {"Content-Security-Policy": "frame-ancestors 'none'", "X-Frame-Options": "DENY",
                  "X-Content-Type-Options": "nosniff"}
        kept = {"Cross-Origin-Resource-Policy": "same-origin", "X-Content-Type-Options": "nosniff",
                "X-Frame-Options": "SAMEORIGIN"}
        cases = [
            ("127.0.0.1:8080", "/", 200, None, search),
            ("127.0.0.1:8080", "/nowhere", 404, None, search),
            # PATH_INFO holds the bytes of the path as Latin-1.
            ("127.0.0.1:8080", "/file/tmp/a b/caf\xc3\xa9.css?v=1&x=%41",
             302, "http://localhost:8080/file/tmp/a%20b/caf%C3%A9.css?v=1&x=%41", search),
            ("[::1]:8080", "/file//x1.css", 302, "http://localhost:8080/file//x1.css", search),
            ("localhost:8080", "/?q=caf%C3%A9+x", 302, "http://127.0.0.1:8080/?q=caf%C3%A9+x", kept),
            ("localhost:8080", "/admin", 302, "http://127.0.0.1:8080/admin", kept),
            ("localhost:8080", "/nowhere", 404, None, kept),
            ("localhost:8080", "/file/nowhere.css", 404, None, kept),
        ]
        for host, path, code, location, headers in cases:
            with self.subTest(host=host, path=path):
                status, got, body = request(app, path, host=host)
                self.assertEqual(status, code)
                self.assertEqual(got.get("Location"), location)
                for name, value in headers.items():
                    self.assertEqual(got[name], value)
                if location is None:
                    self.assertIn(b"<html>", body)
        self.assertEqual(searcher.searches, 0)


class Ranking(StubSearcher):
    """A searcher whose ranking holds total hits, at most the 500 the engine
    ranks."""

    def __init__(self, total):
        super().__init__()
        self.total = total

    def search(self, text, start=1, count=10, details=False, asked=None, more=False):
        last = min(self.total, 500, start + count - 1)
        hits = [types.SimpleNamespace(url="https://zq.example/%d.html" % k, title="Zq %d" % k, score=50,
                                      summary="") for k in range(start, last + 1)]
        return types.SimpleNamespace(total=self.total, documents=self.total, terms=[], hits=hits, databases=1,
                                     more=more and min(self.total, 500) > last)


class Answers(unittest.TestCase):
    def test_a_search_that_gets_no_turn_is_told_to_come_back(self):
        gate = SearchGate(slots=1, wait=0.05)
        app = Application(StubSearcher(), port=8080, gate=gate)
        self.assertTrue(gate.slots.acquire(timeout=1))
        try:
            code, headers, body = request(app, "/?q=caf%C3%A9")
            self.assertEqual(code, 503)
            self.assertEqual(headers["Retry-After"], "2")
            self.assertEqual(BOX.search(body.decode()).group(1), "café")
            # The empty page needs no turn.
            self.assertEqual(request(app, "/")[0], 200)
        finally:
            gate.slots.release()
        self.assertEqual(request(app, "/?q=caf%C3%A9")[0], 200)

    def test_queries_in_any_script_are_echoed_and_carried_in_utf8(self):
        app = Application(StubSearcher(), port=8080)
        for q in ("café python", "naïve string", "“quoted” text", "日本", "a&b \"c\" 'd' %41+", "x\x1by",
                  "<VirtualHost>", '"><script>alert(1)</script>'):
            with self.subTest(q=q):
                path = "/?q=%s&start=3&count=1" % urllib.parse.quote_plus(q)
                code, _, body = request(app, path)
                self.assertEqual(code, 200)
                page = body.decode("utf-8")
                self.assertEqual(html.unescape(BOX.search(page).group(1)), q)
                self.assertEqual(html.unescape(TITLE.search(page).group(1)), q + " - search")
                previous = html.unescape(PREVIOUS.search(page).group(1))
                self.assertTrue(previous.isascii())
                code, _, body = request(app, previous)
                self.assertEqual(code, 200, previous)
                self.assertEqual(html.unescape(BOX.search(body.decode("utf-8")).group(1)), q)
        self.assertEqual(request(app, "/?q=a%00b")[0], 400)

    def test_the_count_of_matches_and_the_last_page_ranked_are_said(self):
        # (total, start, count, the total line, whether the limit is said)
        cases = [(1, 1, 10, "1 match; hits 1-1", False),
                 (0, 1, 10, "0 matches; no hits from 1 on", False),
                 (663, 481, 10, "663 matches; hits 481-490", False),
                 (663, 491, 10, "663 matches; hits 491-500", True),
                 (663, 495, 20, "663 matches; hits 495-500", True),
                 (663, 401, 100, "663 matches; hits 401-500", True),
                 (500, 491, 10, "500 matches; hits 491-500", False)]
        for total, start, count, line, limit in cases:
            with self.subTest(total=total, start=start, count=count):
                app = Application(Ranking(total), port=8080)
                code, _, body = request(app, "/?q=zqword&start=%d&count=%d" % (start, count))
                self.assertEqual(code, 200)
                page = body.decode("utf-8")
                self.assertIn('<p class="total">%s</p>' % line, page)
                self.assertEqual("first 500 hits" in page, limit)
                if limit:
                    self.assertNotIn(">Next<", page)

    def test_failures_are_named_without_a_traceback(self):
        tmp = tempfile.mkdtemp(prefix="vorlane-webapp-")
        try:
            cases = [
                (StubSearcher(fail=SearchError("/d cannot be searched: damaged")), 500,
                 "/d cannot be searched: damaged"),
                (StubSearcher(fail=RuntimeError("zqinternal")), 500, "the server failed to answer"),
                (NothingIndexed(data=os.path.join(tmp, "missing")), 200,
                 "The data directory %s does not exist" % os.path.join(tmp, "missing")),
                (NothingIndexed(data=tmp), 200, "Nothing is indexed in the data directory %s yet" % tmp),
            ]
            for searcher, code, text in cases:
                with self.subTest(text=text):
                    status, _, body = request(Application(searcher, port=8080), "/?q=python")
                    self.assertEqual(status, code)
                    page = html.unescape(body.decode())
                    self.assertIn(text, page)
                    self.assertNotIn("Traceback", page)
                    self.assertNotIn("zqinternal", page)
        finally:
            shutil.rmtree(tmp)
        code, headers, _ = request(Application(StubSearcher(), port=8080), "/", method="POST")
        self.assertEqual((code, headers["Allow"]), (501, "GET, HEAD"))


class Head(unittest.TestCase):
    def test_no_answer_to_head_has_a_body(self):
        cases = [("evil.example:8080", "/?q=x", StubSearcher(), 421),
                 ("127.0.0.1:8080", "/?q=x", StubSearcher(fail=RuntimeError("boom")), 500),
                 ("127.0.0.1:8080", "/nowhere", StubSearcher(), 404),
                 ("127.0.0.1:8080", "/?q=x", StubSearcher(), 200)]
        for host, path, searcher, code in cases:
            with self.subTest(host=host, path=path):
                app = Application(searcher, port=8080)
                got, headers, body = request(app, path, host=host, method="HEAD")
                self.assertEqual(got, code)
                self.assertEqual(body, b"")
                # Its length is the one GET would have.
                self.assertEqual(headers["Content-Length"], str(len(request(app, path, host=host)[2])))


class NothingIndexed(StubSearcher):
    def search(self, text, start=1, count=10, details=False, asked=None, more=False):
        result = super().search(text, start, count, details)
        result.databases = 0
        return result


class Log(unittest.TestCase):
    def test_what_clients_sent_is_escaped(self):
        cases = [("GET /?q=x HTTP/1.1", "GET /?q=x HTTP/1.1"), ("\x1b[31mred\x07\r\n", "\\x1b[31mred\\x07\\r\\n"),
                 ("back\\slash", "back\\\\slash"), ("caf\xe9 \u65e5", "caf\\xe9 \\u65e5"), ("\x9b", "\\x9b")]
        for raw, logged in cases:
            with self.subTest(raw=raw):
                self.assertEqual(serverlog.escape(raw), logged)
        with server_log() as out:
            app = Application(StubSearcher(fail=RuntimeError("boom")), port=8080)
            request(app, "/\x1b]0;title\x07?q=x", target="/\x1b]0;title\x07?q=x")
            request(app, "/?q=x", target="/?q=x\r\x1b[2J")
        log = out.getvalue()
        self.assertNotIn("\x1b", log)
        self.assertNotIn("\x07", log)
        self.assertNotIn("\r", log)
        self.assertIn('"GET /\\x1b]0;title\\x07?q=x HTTP/1.1" 404', log)
        self.assertIn('"GET /?q=x\\r\\x1b[2J HTTP/1.1" 500', log)
        # The failure's traceback is in the log, on lines of its own.
        self.assertIn("Traceback (most recent call last):\n", log)
        self.assertIn("RuntimeError: boom", log)

    def test_what_clients_sent_takes_a_bounded_part_of_a_line(self):
        cases = [("short \x1b", "short \\x1b"), ("a" * 1024, "a" * 1024),
                 ("a" * 1025, "a" * 1003 + "... (1025 characters)"),
                 ("\x07" * 5000, "\\x07" * 250 + "... (5000 characters)"),
                 ("ab" + "\u65e5" * 500, "ab" + "\\u65e5" * 167 + "... (502 characters)")]
        for raw, logged in cases:
            with self.subTest(raw=raw[:20]):
                self.assertEqual(serverlog.escape(serverlog.clip(raw)), logged)
                self.assertLessEqual(len(logged), serverlog.LINE_CHARS)
        with server_log() as out:
            app = Application(StubSearcher(fail=RuntimeError("boom \x1b" * 9000)), port=8080)
            long = "/?q=" + "\x1b[2J" * 8000
            request(app, long, target=long)
            request(app, "/?q=x")
            logging.getLogger("vorlane.server").info("%s", "\x07" * 40000)
        lines = out.getvalue().splitlines()
        self.assertLessEqual(max(len(line) for line in lines), serverlog.LINE_CHARS)
        # A request's line keeps its status, the request line cut with its
        # length.
        cut = [line for line in lines if re.match(r'127\.0\.0\.1 "GET /\?q=[^"]*\.\.\. \(%d characters\)" 400 \d+ '
                                                  r'\d+ ms$' % len("GET %s HTTP/1.1" % long), line)]
        self.assertEqual(len(cut), 1, lines)
        self.assertIn("RuntimeError: boom", out.getvalue())
        self.assertTrue(lines[-1].endswith("... (40000 characters)"), lines[-1][-40:])


if __name__ == "__main__":
    unittest.main()

"""The files of hits served to the browser, through the search page's
application with the URLs the indexer gives a folder's files: each hit's
link serves its file with its content type; the stylesheets, scripts and
images beside an indexed page are served too, and nothing else, traversal
or not; a file gone since it was indexed is said to be gone.

What a local user may leave in a folder of the indexed tree (links, a FIFO,
a page replaced) gets nothing served that such a user could not read by
themselves, a link flipped while requests run included; every form of a
path is answered at once, and a deep one costs little more than a flat
one."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from app_testing import SOURCE, make_site
from webapp_testing import StubSearcher, request

sys.path.insert(0, SOURCE)
from app import documents, files, text  # noqa: E402
from app.webapp import Application  # noqa: E402

SECRET = b"zq-secret of a file only its owner reads\n"


def indexed_url(path, folder):
    """The URL the indexer gives a file."""
    return text.engine_url(documents.file_url(path, folder))


def get(app, link, method="GET"):
    """A request for a link as a browser sends it to the files' origin:
    PATH_INFO holds the path's bytes, unquoted, as Latin-1."""
    path = urllib.parse.unquote_to_bytes(link).decode("latin-1")
    return request(app, path, host="localhost:8080", method=method, target=link)


def quoted(path):
    return "/file" + urllib.parse.quote(path.encode() if isinstance(path, str) else path)


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    return path


def bounded(call, seconds=10.0):
    """call()'s value, or AssertionError when it takes longer than
    seconds (the thread is left behind)."""
    out = []
    t = threading.Thread(target=lambda: out.append(call()), daemon=True)
    t.start()
    t.join(seconds)
    if not out:
        raise AssertionError("no answer within %g s" % seconds)
    return out[0]


class Files(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-files-")
        self.site, self.paths = make_site(self.tmp)
        self.indexed = ["page", "deep", "named", "latin", "utf8"]
        urls = [indexed_url(self.paths[k], self.site) for k in self.indexed]
        # A document indexed under --base-url keeps its URL.
        urls.append("http://docs.example/page.html")
        self.app = Application(StubSearcher(urls), port=8080)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def link(self, key):
        return files.href(indexed_url(self.paths[key], self.site))

    def test_each_hit_links_to_its_file_served_with_its_type(self):
        types = {"page": "text/html",                   # its page declares its charset
                 "deep": "text/html; charset=utf-8",
                 "named": "text/html; charset=utf-8",
                 "latin": "text/plain; charset=windows-1252",
                 "utf8": "text/plain; charset=utf-8"}
        for key in self.indexed:
            with self.subTest(key=key):
                link = self.link(key)
                self.assertTrue(link.startswith("/file/") and link.isascii(), link)
                code, headers, body = get(self.app, link)
                self.assertEqual(code, 200)
                with open(self.paths[key], "rb") as f:
                    self.assertEqual(body, f.read())
                self.assertEqual(headers["Content-Type"], types[key])
                self.assertEqual(headers["Content-Length"], str(len(body)))
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                self.assertEqual(headers["Cross-Origin-Resource-Policy"], "same-origin")
                self.assertEqual(headers["Content-Security-Policy"],
                                 "sandbox allow-scripts allow-same-origin allow-forms allow-popups; "
                                 "frame-ancestors 'self'")
                code, headers, body = get(self.app, link, method="HEAD")
                self.assertEqual((code, body, headers["Content-Length"]),
                                 (200, b"", str(os.path.getsize(self.paths[key]))))
        self.assertEqual(files.href("http://docs.example/page.html"), "http://docs.example/page.html")

    def test_what_an_indexed_page_shows_is_served_and_nothing_else(self):
        site = urllib.parse.quote(self.site.encode())
        # Links beside a page that look like assets: to a file only its
        # owner reads, to a stylesheet of the tree, to one outside that
        # anyone reads (as Debian links its pages' scripts), to a text
        # file, into a hidden folder of the tree.
        write(os.path.join(self.tmp, "id_rsa"), SECRET, 0o600)
        os.symlink("../id_rsa", os.path.join(self.site, "leak.css"))
        os.symlink(os.path.join(self.site, "style.css"), os.path.join(self.site, "img", "again.css"))
        os.symlink(self.paths["outside"], os.path.join(self.site, "shared.css"))
        os.symlink("notes.md", os.path.join(self.site, "notes.css"))
        os.symlink(".hidden/x.css", os.path.join(self.site, "unhidden.css"))
        write(os.path.join(self.site, "own.css"), b"body{}", 0o600)
        cases = [
            (site + "/leak.css", 404, None),
            (site + "/img/again.css", 200, "text/css"),
            (site + "/shared.css", 200, "text/css"),
            (site + "/notes.css", 404, None),                     # no asset by what it leads to
            (site + "/unhidden.css", 404, None),
            (site + "/own.css", 404, None),                       # readable by its owner alone
            (site + "/style.css", 200, "text/css"),
            (site + "/img/pic.png", 200, "image/png"),
            (site + "/script.js", 200, "text/javascript"),
            (site + "/.hidden/x.css", 404, None),                 # hidden folder
            (site + "/notes.md", 404, None),                      # beside a page, but no page's part
            (urllib.parse.quote(self.paths["outside"].encode()), 404, None),  # no indexed page above it
            ("/etc/passwd", 404, None),
            (site + "/../outside/secret.css", 404, None),
            (site + "/%2e%2e/outside/secret.css", 404, None),
            (site + "/./page.html", 404, None),
            ("/" + site + "/page.html", 200, "text/html"),        # "//" is "/", as on disk
            (site + "//img//pic.png", 200, "image/png"),
            (site + "/page.html%00.css", 404, None),
            (site + "/img", 404, None),                           # a folder
            (site + "/img/", 404, None),
        ]
        for path, code, kind in cases:
            with self.subTest(path=path):
                status, headers, body = get(self.app, "/file" + path)
                self.assertEqual(status, code)
                self.assertNotIn(SECRET, body)
                if kind:
                    self.assertEqual(headers["Content-Type"], kind)
                else:
                    self.assertIn(b'class="error"', body)
        # Neither a path beside the prefix.
        self.assertEqual(get(self.app, "/file")[0], 404)
        self.assertEqual(get(self.app, "/files" + site + "/page.html")[0], 404)

    def test_other_sites_are_refused_alike_whether_a_file_is_there_or_not(self):
        # What a browser says of who asks (Sec-Fetch-Site, -Mode, -Dest).
        cases = [(("cross-site", "no-cors", "script"), 403), (("cross-site", "no-cors", "image"), 403),
                 (("cross-site", "cors", "font"), 403), (("same-site", "no-cors", "style"), 403),
                 (("cross-site", "navigate", "iframe"), 403), (("cross-site", "navigate", "object"), 403),
                 (("cross-site", "navigate", "document"), 200),   # a hit's link on the search page
                 (("none", "navigate", "document"), 200),         # typed, or a bookmark
                 (("same-origin", "no-cors", "script"), 200),     # the page's own script
                 (("same-origin", "cors", "font"), 200),
                 (None, 200)]                                     # a client that says nothing
        there = files.href(indexed_url(self.paths["script"], self.site))
        missing = there.replace("script.js", "missing.js")
        for fetch, code in cases:
            with self.subTest(fetch=fetch):
                headers = dict(zip(("Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest"), fetch or ()))
                path = urllib.parse.unquote_to_bytes(there).decode("latin-1")
                status, _, body = request(self.app, path, host="localhost:8080", headers=headers)
                self.assertEqual(status, code)
                if code == 403:
                    other = request(self.app, urllib.parse.unquote_to_bytes(missing).decode("latin-1"),
                                    host="localhost:8080", headers=headers)
                    self.assertEqual(other[::2], (status, body))

    def test_a_file_gone_since_it_was_indexed_is_said_to_be_gone(self):
        os.unlink(self.paths["page"])
        os.unlink(self.paths["style"])
        code, _, body = get(self.app, self.link("page"))
        self.assertEqual(code, 404)
        self.assertIn(("%s is no longer there: it was indexed, and has been moved or removed since"
                       % self.paths["page"]).encode(), body)
        code, _, body = get(self.app, files.href(indexed_url(self.paths["style"], self.site)))
        self.assertEqual(code, 404)
        self.assertNotIn(b"no longer there", body)
        # One whose name is no UTF-8 is named too.
        raw = os.path.join(self.site.encode(), b"caf\xe9.html")
        write(raw, b"<title>x</title>zqsite")
        app = Application(StubSearcher([indexed_url(os.fsdecode(raw), self.site)]), port=8080)
        os.unlink(raw)
        code, _, body = get(app, quoted(raw))
        self.assertEqual(code, 404)
        self.assertIn(("%s/caf\\xe9.html is no longer there" % self.site).encode(), body)

    def test_every_form_of_a_path_is_answered_at_once(self):
        site = urllib.parse.quote(self.site.encode())
        cases = [("//x1.css", 404), ("///x1.css", 404), ("//" + site[1:] + "/style.css", 200),
                 ("/" * 500 + "x.css", 404), ("/a" * 3000 + "/x.css", 404), ("/" + "/a/" * 1000 + "x.css", 404),
                 (site + "//" + "img//pic.png", 200), ("/.." * 100 + "/x.css", 404)]
        for path, code in cases:
            with self.subTest(path=path[:40]):
                self.assertEqual(bounded(lambda: get(self.app, "/file" + path)[0]), code)

    def test_the_cost_of_a_path_grows_with_its_length_alone(self):
        # 32 KB of /a/a/... (as long as a request line may be) and 4 KB (as
        # long as a file's path may be), against a flat path, the median of
        # each measured in turns.
        prefix = "/file" + urllib.parse.quote(self.site.encode())
        flat = prefix + "/x.css"
        deep = [prefix + "/a" * ((n - len(prefix)) // 2) + "/x.css" for n in (32000, 4000)]
        times = {p: [] for p in [flat] + deep}
        codes = set()
        for _ in range(15):
            for path in times:
                t0 = time.perf_counter()
                codes.add(get(self.app, path)[0])
                times[path].append(time.perf_counter() - t0)
        base = statistics.median(times[flat])
        for path in deep:
            self.assertLess(statistics.median(times[path]) / base, 5.0, len(path))
        self.assertEqual(codes, {404})


class Replaced(unittest.TestCase):
    """What a local user may do in a folder of the tree that anyone may
    write to (mode 1777), the server run by root or by whoever indexed."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-files-")
        os.chmod(self.tmp, 0o755)
        self.site = os.path.join(self.tmp, "site")
        self.drop = os.path.join(self.site, "drop")
        os.makedirs(self.drop)
        os.chmod(self.drop, 0o1777)
        self.pages = {name: write(os.path.join(self.drop, name), b"<title>%s</title>zqsite page" % name.encode())
                      for name in ("a.html", "b.html", "c.html", "d.html", "e.html")}
        write(os.path.join(self.site, "index.html"), b"<title>index</title>zqsite")
        self.ok = write(os.path.join(self.site, "ok.css"), b"body{}")
        self.secret = write(os.path.join(self.tmp, "id_rsa"), SECRET, 0o600)
        # A file anyone may read, in a folder only its owner may enter.
        os.mkdir(os.path.join(self.tmp, "private"), 0o700)
        self.closed = write(os.path.join(self.tmp, "private", "open.css"), SECRET)
        self.public = write(os.path.join(self.tmp, "public.css"), b"zq-public")
        past = time.time() - 3600
        for path in self.pages.values():
            os.utime(path, (past, past))
        urls = [indexed_url(p, self.site) for p in self.pages.values()]
        urls.append(indexed_url(os.path.join(self.site, "index.html"), self.site))
        self.app = Application(StubSearcher(urls), port=8080)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def replace(self, name, target):
        path = os.path.join(self.drop, name)
        os.unlink(path)
        os.symlink(target, path)

    def test_a_page_is_served_only_as_the_file_indexed(self):
        self.replace("a.html", self.secret)
        self.replace("b.html", self.public)
        write(self.pages["c.html"] + ".new", b"<title>other</title>another file")
        os.replace(self.pages["c.html"] + ".new", self.pages["c.html"])
        os.chmod(self.pages["d.html"], 0o600)
        self.replace("e.html", self.closed)
        changed = "has changed since it was indexed: index its folder again to open it here"
        cases = [("a.html", 404, changed), ("b.html", 404, changed), ("c.html", 404, changed),
                 ("d.html", 403, "is not readable by every user of this computer"),
                 ("e.html", 404, "is no longer there")]
        for name, code, said in cases:
            with self.subTest(name=name):
                status, _, body = get(self.app, quoted(self.pages[name]))
                self.assertEqual(status, code)
                self.assertIn(("%s %s" % (self.pages[name], said)).encode(), body)
                self.assertNotIn(SECRET, body)
                self.assertNotIn(b"zq-public", body)

    def test_a_link_flipped_while_requests_run_leaks_nothing(self):
        link = os.path.join(self.drop, "flip.css")
        os.symlink(self.ok, link)
        flip = ("import os, sys, time\nend = time.monotonic() + float(sys.argv[4])\n"
                "while time.monotonic() < end:\n"
                "    for target in sys.argv[2:4]:\n"
                "        os.symlink(target, sys.argv[1] + '.new')\n"
                "        os.replace(sys.argv[1] + '.new', sys.argv[1])\n")
        flipper = subprocess.Popen(["/usr/bin/python3", "-c", flip, link, self.ok, self.secret, "2"])
        served = leaked = 0
        try:
            end = time.monotonic() + 2.0
            while time.monotonic() < end:
                code, _, body = get(self.app, quoted(link))
                served += code == 200
                leaked += SECRET in body
        finally:
            flipper.wait(timeout=30)
        self.assertEqual(leaked, 0)
        self.assertGreater(served, 0)

    def test_a_fifo_holds_no_one(self):
        fifo = os.path.join(self.drop, "fifo.css")
        os.mkfifo(fifo, 0o644)
        try:
            self.assertEqual(bounded(lambda: get(self.app, quoted(fifo))[0], 5.0), 404)
        finally:
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))  # lets a waiting reader go
            except OSError:
                pass

    def test_assets_through_a_linked_folder_and_below_a_hidden_one(self):
        # The tree indexed through a link to its folder, and a tree inside
        # a hidden folder: their pages' assets are served as the pages are.
        linked = os.path.join(self.tmp, "linked")
        os.symlink(self.site, linked)
        hidden = os.path.join(self.tmp, ".docs", "site")
        write(os.path.join(hidden, "index.html"), b"<title>hidden</title>zqsite")
        write(os.path.join(hidden, "_static", "x.css"), b"p{}")
        app = Application(StubSearcher([indexed_url(os.path.join(linked, "index.html"), linked),
                                        indexed_url(os.path.join(hidden, "index.html"), hidden)]), port=8080)
        for path in (os.path.join(linked, "index.html"), os.path.join(linked, "ok.css"),
                     os.path.join(hidden, "index.html"), os.path.join(hidden, "_static", "x.css")):
            with self.subTest(path=path):
                self.assertEqual(get(app, quoted(path))[0], 200)


if __name__ == "__main__":
    unittest.main()

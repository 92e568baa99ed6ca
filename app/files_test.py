"""The files of hits served to the browser, through the search page's
application with the URLs the indexer gives a folder's files: each hit's
link serves its file with its content type; the stylesheets, scripts and
images beside an indexed page are served too, and nothing else, traversal
or not; a file gone since it was indexed is said to be gone."""
import os
import shutil
import sys
import tempfile
import unittest
import urllib.parse

from app_testing import SOURCE, make_site
from webapp_testing import StubSearcher, request

sys.path.insert(0, SOURCE)
from app import documents, files, text  # noqa: E402
from app.webapp import Application  # noqa: E402


def indexed_url(path, folder):
    """The URL the indexer gives a file."""
    return text.engine_url(documents.file_url(path, folder))


def get(app, link, method="GET"):
    """A request for a link as a browser sends it: PATH_INFO holds the
    path's bytes, unquoted, as Latin-1."""
    path = urllib.parse.unquote_to_bytes(link).decode("latin-1")
    return request(app, path, method=method, target=link)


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
                self.assertTrue(headers["Content-Security-Policy"].startswith("sandbox"))
                code, headers, body = get(self.app, link, method="HEAD")
                self.assertEqual((code, body, headers["Content-Length"]),
                                 (200, b"", str(os.path.getsize(self.paths[key]))))
        self.assertEqual(files.href("http://docs.example/page.html"), "http://docs.example/page.html")

    def test_what_an_indexed_page_shows_is_served_and_nothing_else(self):
        site = urllib.parse.quote(self.site.encode())
        # A link beside a page that looks like an asset and leads outside.
        os.symlink(self.paths["outside"], os.path.join(self.site, "leak.css"))
        os.symlink(os.path.join(self.site, "style.css"), os.path.join(self.site, "img", "again.css"))
        cases = [
            (site + "/leak.css", 404, None),
            (site + "/img/again.css", 200, "text/css"),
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
            ("/" + site + "/page.html", 404, None),               # "//"
            (site + "/page.html%00.css", 404, None),
            (site + "/img", 404, None),                           # a folder
            (site + "/img/", 404, None),
        ]
        for path, code, kind in cases:
            with self.subTest(path=path):
                status, headers, body = get(self.app, "/file" + path)
                self.assertEqual(status, code)
                if kind:
                    self.assertEqual(headers["Content-Type"], kind)
                else:
                    self.assertIn(b'class="error"', body)
        # Neither a path beside the prefix.
        self.assertEqual(get(self.app, "/file")[0], 404)
        self.assertEqual(get(self.app, "/files" + site + "/page.html")[0], 404)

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


if __name__ == "__main__":
    unittest.main()

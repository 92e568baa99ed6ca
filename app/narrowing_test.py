"""The site: and url: of a query narrow its hits, as on every search page:
the rest of the query ranks the pages of a host, or whose URL holds a path,
a full URL with its scheme too; one marked "-" leaves them out; one in a
quoted phrase is the phrase's. The command line and the page find the same
hits."""
import os
import shutil
import sys
import tempfile
import unittest

from app_testing import SOURCE, index, search, urls, write_pages

sys.path.insert(0, SOURCE)
from app import engine, narrowing, page, searcher  # noqa: E402


class Reading(unittest.TestCase):
    def test_site_and_url_become_a_refinement_of_the_rest(self):
        for typed, text in (
                ("site:requests.readthedocs.io session", "session title:session | +site:requests.readthedocs.io"),
                ("session SITE:Requests.ReadTheDocs.io", "session title:session | +site:requests.readthedocs.io"),
                ("site:https://docs.python.org/3/library/ os",
                 'os title:os | +site:docs.python.org +url:"https://docs.python.org/3/library"'),
                ("site:docs.python.org/3 os", 'os title:os | +site:docs.python.org +url:"docs.python.org/3"'),
                ("site:/usr/share/doc x", 'x title:x | +url:"/usr/share/doc"'),
                ("url:en/vhosts virtual host",
                 'virtual host "virtual host" title:virtual title:host | +url:"en/vhosts"'),
                ("+url:en +virtual +host", ' +virtual +host | +url:"en"'),
                ('url:"en vhosts" z', 'z title:z | +url:"en vhosts"'),
                ("url:tutorial", '+url:"tutorial"'),
                ("site:a.org url:b c", 'c title:c | +site:a.org +url:"b"'),
                ("a | b site:x", "a | b  | +site:x"),
                # Marked "-": its narrowest term, left out in place.
                ("-site:Example.COM/a b", '-url:"Example.COM/a"  b'),
                ("python -site:x.org/a/", 'python -url:"x.org/a" '),
                ("python -site:X.org", "python -site:x.org "),
                # In a quoted phrase, after a word's start, or with no value:
                # as query.read reads them.
                ('title:"site:x y" z', 'title:"site:x y" z'),
                ("foo/site:x", "foo/site:x"),
                ("site:", "site:"),
        ):
            with self.subTest(typed=typed):
                self.assertEqual(narrowing.read(typed).text, text)


# folder, base URL, {file name: (title, [paragraph])}
SETS = [
    ("requests", "https://requests.readthedocs.io/en/latest", {
        "api/session.html": ("Session API", ["zqsession objects of requests"]),
        "user/advanced.html": ("Advanced usage", ["zqsession and zqcookie persistence"]),
        "user/quickstart.html": ("Quickstart", ["zqcookie basics"]),
    }),
    ("django", "https://docs.djangoproject.com/en/4.2", {
        "topics/http/sessions.html": ("How to use sessions", ["zqsession framework of django"]),
        "ref/request-response.html": ("Request and response objects", ["zqcookie and zqsession of a request"]),
    }),
    ("plain", "http://requests.readthedocs.io/old", {
        "session.html": ("Old session page", ["zqsession over plain http"]),
    }),
]


class Searching(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-narrowing-")
        cls.data = os.path.join(cls.tmp, "data")
        for folder, base, pages in SETS:
            for name, content in pages.items():
                path = os.path.join(cls.tmp, folder, name)
                write_pages(os.path.dirname(path), {os.path.basename(path): content})
            index(cls.data, os.path.join(cls.tmp, folder), "--base-url", base)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_hits_are_those_of_the_host_or_path_named(self):
        req = "https://requests.readthedocs.io/en/latest/"
        dj = "https://docs.djangoproject.com/en/4.2/"
        old = "http://requests.readthedocs.io/old/session.html"
        for typed, expected in (
                ("zqsession", {req + "api/session.html", req + "user/advanced.html", dj + "topics/http/sessions.html",
                               dj + "ref/request-response.html", old}),
                ("site:requests.readthedocs.io zqsession", {req + "api/session.html", req + "user/advanced.html", old}),
                ("site:https://requests.readthedocs.io zqsession",
                 {req + "api/session.html", req + "user/advanced.html"}),
                ("site:https://requests.readthedocs.io/en/latest/user/ zqsession", {req + "user/advanced.html"}),
                ("site:docs.djangoproject.com zqcookie", {dj + "ref/request-response.html"}),
                ("url:user zqcookie zqsession", {req + "user/advanced.html", req + "user/quickstart.html"}),
                ("url:en/latest/api zqsession", {req + "api/session.html"}),
                ("URL:HTTPS://DOCS.DJANGOPROJECT.COM/en/4.2/topics", {dj + "topics/http/sessions.html"}),
                ("zqsession -site:requests.readthedocs.io", {dj + "topics/http/sessions.html",
                                                             dj + "ref/request-response.html"}),
                ("site:requests.readthedocs.io", {req + "api/session.html", req + "user/advanced.html",
                                                  req + "user/quickstart.html", old}),
                ("site:nowhere.example zqsession", set()),
        ):
            with self.subTest(typed=typed):
                first, hits, _ = search(self.data, typed, count=100)
                self.assertEqual(set(urls(hits)), expected)
                self.assertEqual(int(first.split()[0]), len(expected), first)
        # Ranked by the rest of the query: the page that holds both words
        # first.
        _, hits, _ = search(self.data, "site:requests.readthedocs.io zqcookie zqsession")
        self.assertEqual(urls(hits)[0], req + "user/advanced.html")

    def test_the_page_finds_what_the_command_line_finds(self):
        engine.start_engine()
        s = searcher.Searcher(self.data)
        try:
            for typed in ("site:https://requests.readthedocs.io zqsession", "url:user zqcookie"):
                with self.subTest(typed=typed):
                    _, hits, _ = search(self.data, typed)
                    body = page.search_page(s, typed, 1, 10).decode("utf-8")
                    shown = [u for u in urls(hits) if u in body]
                    self.assertEqual(shown, urls(hits))
                    self.assertIn('<p class="total">%d match' % len(hits), body)
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()

"""A page that only sends its reader on to another (a meta refresh to a URL
and a line, "The page has been moved to this page") is left out of the
index, counted in the summary line and named with --verbose; one an earlier
run indexed is taken out; a page that refreshes but holds text of its own
is indexed."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from app_testing import INDEX, SERVER, SOURCE, all_urls, index, search, urls

sys.path.insert(0, SOURCE)
from app import moved  # noqa: E402

STUB = b"""<html>
    <head>
        <meta http-equiv="refresh" content="0;URL=../reference/zqtarget.html"/>
    </head>
    <body>
        <p>
            The page has been moved to <a href="../reference/zqtarget.html">this page</a>
        </p>
    </body>
<html>"""
# A manual's index that sends to one of its languages.
LANGUAGES = b"""<html><head><meta http-equiv="refresh" content="0; URL=en/index.html"></head>
<body><table><tr><td><a href="da/index.html">da/</a></td></tr><tr><td><a href="en/index.html">en/</a></td></tr>
<tr><td><a href="fr/index.html">fr/</a></td></tr></table></body></html>"""
LONG = " ".join("zqlong%d" % i for i in range(60))

# (page, where it sends its reader when that is all it does)
PAGES = [
    (STUB, b"../reference/zqtarget.html"),
    (LANGUAGES, b"en/index.html"),
    (b"<meta content='5; url=\"next.html\"' http-equiv='Refresh'><p>moved</p>", b"next.html"),
    (b"<META HTTP-EQUIV=REFRESH CONTENT=0;URL=x.html>", b"x.html"),
    # A page that refreshes itself, or holds more than a line, is a page.
    (b'<meta http-equiv="refresh" content="30"><p>zq live figures</p>', None),
    (('<meta http-equiv="refresh" content="0;URL=x.html"><p>%s</p>' % LONG).encode(), None),
    (b'<meta name="description" content="0;URL=x.html"><p>moved</p>', None),
    (b"<p>The page has been moved to <a href='x.html'>this page</a></p>", None),
]

# index.py as it was when such pages were indexed as any other.
FORMER_INDEXER = r"""
import sys
sys.path.insert(0, %r)
from app import index, moved
moved.sends_on = lambda kind, data, body: None
sys.exit(index.main(sys.argv[1:]))
""" % SOURCE


class Reading(unittest.TestCase):
    def test_a_page_that_only_sends_on_is_known_by_its_refresh_and_few_words(self):
        sys.path.insert(0, SOURCE)
        from app import reader
        for data, target in PAGES:
            with self.subTest(data=data[:60]):
                body = reader.read("html", "file:///x/page.html", data)[2]
                self.assertEqual(moved.sends_on("html", data, body), target)
        self.assertIsNone(moved.sends_on("plain", STUB, b"The page has been moved"))


class Indexing(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-moved-")
        self.docs = os.path.join(self.tmp, "docs")
        self.data = os.path.join(self.tmp, "data")
        for name, data in (("generated/zqstub.html", STUB), ("manual/index.html", LANGUAGES),
                           ("reference/zqtarget.html", b"<html><head><title>Zq target</title></head>"
                                                       b"<body><p>The page zqtarget has moved here</p></body></html>"),
                           ("live.html", PAGES[4][0])):
            path = os.path.join(self.docs, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def url(self, name):
        return "file://" + os.path.join(self.docs, name)

    def test_such_pages_are_left_out_named_and_counted(self):
        out = index(self.data, self.docs, "--verbose")
        self.assertIn("2 new, 0 changed, 0 unchanged, 2 left out (2 of them pages that only send their reader on), 0 removed;",
                      out)
        self.assertIn("left out %s: it only sends its reader on to ../reference/zqtarget.html"
                      % self.url("generated/zqstub.html"), out)
        self.assertIn("left out %s: it only sends its reader on to en/index.html" % self.url("manual/index.html"),
                      out)
        self.assertEqual(sorted(all_urls(self.data)), [self.url("live.html"), self.url("reference/zqtarget.html")])
        _, hits, _ = search(self.data, "page moved")
        self.assertEqual(urls(hits), [self.url("reference/zqtarget.html")])
        # Without --verbose they are counted, not named.
        out = index(self.data, self.docs)
        self.assertIn("2 left out (2 of them pages that only send their reader on), 0 removed;", out)
        self.assertNotIn("zqstub", out)

    def test_one_an_earlier_run_indexed_is_taken_out(self):
        former = os.path.join(self.tmp, "former_index.py")
        with open(former, "w") as f:
            f.write(FORMER_INDEXER)
        subprocess.run([SERVER, "-child", former, "--data", self.data, self.docs], check=True, capture_output=True,
                       timeout=300)
        self.assertIn(self.url("generated/zqstub.html"), all_urls(self.data))
        out = index(self.data, self.docs)
        self.assertIn("0 new, 0 changed, 2 unchanged, 2 left out (2 of them", out)
        self.assertEqual(sorted(all_urls(self.data)), [self.url("live.html"), self.url("reference/zqtarget.html")])
        _, hits, _ = search(self.data, "page moved")
        self.assertEqual(urls(hits), [self.url("reference/zqtarget.html")])


if __name__ == "__main__":
    unittest.main()

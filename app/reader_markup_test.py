"""Pages of any generator read right: no markup in a title, a summary or the
index (processing instructions, comments, CDATA sections, attribute values
that hold '<' or '>', entities before '='), and a summary that says what the
page holds (its meta description, else its main text after its
navigation). Small pages, one a construct, read as the indexer reads them,
and a folder of them indexed and searched as a user does."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from app_testing import INDEX, SEARCH, SERVER, SOURCE

sys.path.insert(0, SOURCE)
from app import engine, reader  # noqa: E402

# (name, page, title, start of its summary, words its body holds): each
# page holds one construct whose markup used to show as text.
PAGES = [
    ("pi.html", '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<html><head><title>Vacuum</title>'
     '</head><body><p>Garbage-collect the database.</p></body></html>',
     "Vacuum", "Garbage-collect the database.", "garbage-collect database"),
    ("arrows.html", '<title>Arrows</title><div class="up"><a href="../"><img title="<-" alt="<-" '
     'src="../images/left.gif"></a></div><p>Virtual hosts run many sites.</p>',
     "Arrows", "Virtual hosts run many sites.", "virtual hosts"),
    ("gt.html", '<title>Compare</title><p><img alt="a > b" /> zorbic is more than <a title="x > y" '
     'href="z.html">nothing</a>.</p>', "Compare", "zorbic is more than", "zorbic nothing"),
    ("comment.html", '<title>Comment</title><!-- a > b <p> -- c --><p>After the comment.</p>',
     "Comment", "After the comment.", "after comment"),
    ("cdata.html", '<title>Section</title><p><![CDATA[ if (a < b && c > d) ]]>Plain words.</p>',
     "Section", "Plain words.", "plain words"),
    ("entity.html", "<title>Heap &lt;= rule</title><p>heap[k] &lt;= heap[2*k+1] &gt;= 0</p>",
     "Heap <= rule", "heap[k] <= heap[2*k+1] >= 0", "heap"),
]

# Pages whose summary is chosen: (page, start of its summary).
SUMMARIES = [
    # A meta description says what the page holds.
    ('<head><title>T</title><meta name="Description" content="What the page\n holds."></head>'
     '<body><p>Navigation first</p></body>', "What the page holds."),
    # The main element, after the navigation before it.
    ('<title>T</title><nav><p>Home</p></nav><p>Sidebar text</p><main><h1>Head</h1><p>Main text.</p></main>'
     '<p>Footer</p>', "Main text."),
    ('<title>T</title><p>Sidebar text</p><div class="body" role="main"><div><p>Role text.</p></div></div>',
     "Role text."),
    # After the first heading, a bar of links is passed over.
    ('<title>T</title><div id="path"><a href="/">Apache</a> &gt; <a href="/d">Docs</a></div><h1>Hosts</h1>'
     '<p><span>Available Languages: </span><a href="de">&nbsp;de&nbsp;</a> | <a href="en">&nbsp;en&nbsp;</a> |'
     '\n<a href="fr">&nbsp;fr&nbsp;</a></p><p>The term <cite>Virtual Host</cite> refers to it.</p>',
     "The term\n Virtual Host\n refers to it."),
    # A list of links is no bar.
    ('<title>T</title><h1>Head</h1><p>See also</p><p><a href=a>One</a> <a href=b>Two</a> <a href=c>Three</a></p>',
     "See also"),
    # DocBook's pages begin with a navigation header and end with a footer.
    ('<title>VACUUM</title><div class="navheader"><table><tr><th>VACUUM</th></tr><tr><td><a href=p>Prev</a></td>'
     '<td><a href=u>Up</a></td><th>SQL Commands</th><td><a href=h>Home</a></td><td><a href=n>Next</a></td>'
     '</tr></table></div><div class="refentry"><p>VACUUM &#8212; garbage-collect a database</p></div>'
     '<div class="navfooter"><a href=p>Prev</a> Up</div>', "VACUUM \u2014 garbage-collect a database"),
    # A main text all in lists: its text from the start, after its heading.
    ('<title>T</title><div role="main"><h1>Objects</h1><dl><dt>PyDict_New()</dt><dd>Return a new dictionary.'
     '</dd></dl></div><div class="related"><a href=i>index</a></div><p>Copyright notice</p>',
     "PyDict_New()\n Return a new dictionary."),
    ('<title>T</title><main><h1>Index</h1><ul><li><a href=a>Alpha</a></li><li>Beta</li></ul></main>', "Alpha\n Beta"),
    # No mark: the engine's summary of the whole page.
    ("<title>T</title><h2>Head</h2><p>First words.</p>", "First words."),
]


def read(html):
    return reader.read("html", "file:///x/", html.encode())


class Reader(unittest.TestCase):
    def test_markup_shows_in_no_title_summary_or_body(self):
        for name, html, title, summary, words in PAGES:
            with self.subTest(page=name):
                t, s, b = read(html)
                self.assertEqual(t, title)
                self.assertTrue(s.startswith(summary), s)
                for text in (t.encode(), s.encode(), b):
                    for debris in (b"xml", b'"', b"left.gif", b"/>", b"--", b"CDATA", b"&lt;", b"&gt;"):
                        self.assertNotIn(debris, text)

    def test_a_summary_says_what_the_page_holds(self):
        for html, summary in SUMMARIES:
            with self.subTest(page=html[:60]):
                self.assertTrue(read(html)[1].startswith(summary), read(html)[1])

    def test_the_main_text_is_found_past_the_head_of_a_long_page(self):
        filler = "<p>%s</p>" % ("navigation " * 3000)
        page = '<title>Long</title>%s<div role="main"><p>The main words.</p>%s</div>' % (filler, filler)
        self.assertGreater(len(page), reader.HEAD_BYTES)
        title, summary, _ = read(page)
        self.assertEqual((title, summary[:15]), ("Long", "The main words."))


class Index(unittest.TestCase):
    """The pages indexed and searched as a user does: no word of markup is
    a term, and each page is found by its words with its summary."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-markup-")
        cls.docs, cls.data = os.path.join(cls.tmp, "docs"), os.path.join(cls.tmp, "data")
        os.makedirs(cls.docs)
        for name, html, *_ in PAGES:
            with open(os.path.join(cls.docs, name), "w") as f:
                f.write(html)
        r = subprocess.run([SERVER, "-child", INDEX, "--data", cls.data, cls.docs], capture_output=True, text=True,
                           timeout=300)
        if r.returncode != 0:
            raise AssertionError("index.py failed: %s%s" % (r.stdout, r.stderr))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def search(self, query):
        r = subprocess.run([SERVER, "-child", SEARCH, "--data", self.data, "--", query], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_no_markup_is_a_term(self):
        for query in ("left.gif", "gif", "xml", "standalone", "encoding", "alt", "src", "cdata", "lt", "title:y"):
            with self.subTest(query=query):
                self.assertTrue(self.search(query).startswith("0 matches"), self.search(query))

    def test_each_page_is_found_by_its_words_with_its_summary(self):
        for name, _, title, summary, words in PAGES:
            with self.subTest(page=name):
                out = self.search(words)
                self.assertIn("] %s\n" % title, out)
                self.assertIn("      %s" % " ".join(summary.split()), out)


if __name__ == "__main__":
    engine.start_engine()
    unittest.main()

"""Summaries a reader can scan: what the reader keeps of a page's summary
(no permalink marks or source links, no blank that the page does not
show, a real blank kept), a summary cut at a word with an ellipsis, and the
query's words marked on the search page (escaped, however hostile the
query or the title) and on a terminal."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

from app_testing import SEARCH, SERVER, SOURCE, index

sys.path.insert(0, SOURCE)
from app import engine, hit_text, page, reader, text as text_module  # noqa: E402
from app.narrowing import read as read_query  # noqa: E402

SIG = ('<dt class="sig sig-object py" id="pandas.DataFrame.xs"><span class="sig-prename descclassname">'
       '<span class="pre">DataFrame.</span></span><span class="sig-name descname"><span class="pre">xs</span>'
       '</span><span class="sig-paren">(</span><em class="sig-param"><span class="n"><span class="pre">key'
       '</span></span></em>, <em class="sig-param"><span class="n"><span class="pre">axis</span></span>'
       '<span class="o"><span class="pre">=</span></span><span class="default_value"><span class="pre">0</span>'
       '</span></em><span class="sig-paren">)</span><a class="reference external" href="https://x/generic.py">'
       '<span class="viewcode-link"><span class="pre">[source]</span></span></a><a class="headerlink" '
       'href="#pandas.DataFrame.xs" title="Permalink to this definition">\u00b6</a></dt>'
       '<dd><p>Return cross-section from the Series/DataFrame.</p></dd>')

# (what the page holds, the start of its summary as shown, words its shown
# summary must not hold)
SUMMARIES = [
    # Sphinx's signature: inline tags around punctuation, a source link and
    # a permalink.
    ('<title>xs</title><div role="main"><h1>pandas.DataFrame.xs<a class="headerlink" href="#x">\u00b6</a></h1>'
     '<dl>%s</dl></div>' % SIG,
     "DataFrame.xs(key, axis=0) Return cross-section from the Series/DataFrame.", ["\u00b6", "[source]", "source"]),
    # The same where the page's long navigation names the function first.
    ('<title>xs</title><div class="sidebar"><ul>%s</ul></div><div role="main"><dl>%s</dl></div>' % (
        '<li><a href="a.html">pandas.DataFrame.xs</a></li><li><a href="b.html">pandas.DataFrame.xz</a></li>' * 250,
        SIG),
     "DataFrame.xs(key, axis=0) Return cross-section", ["\u00b6", "[source]"]),
    # A heading's permalink, with other classes beside it and in upper case.
    ('<title>T</title><h1>Intro</h1><h2>Usage<A CLASS="x headerlink" href="#u">\u00b6</A></h2><p>Call '
     '<code>run()</code>, then <code>stop()</code>.</p>',
     "Call run(), then stop().", ["\u00b6"]),
    # A link in a sentence, before a comma and a full stop.
    ('<title>T</title><h1>H</h1><p>See <a href="a.html">the guide</a>, and <em>more</em>.</p>',
     "See the guide, and more.", []),
    # Blanks the page shows stay: between words in inline elements, between
    # blocks, and in an SQL synopsis that sets punctuation apart.
    ('<title>T</title><h1>H</h1><p>The term <cite>Virtual Host</cite> refers to it.</p><p>Next block.</p>',
     "The term Virtual Host refers to it. Next block.", []),
    ('<title>T</title><h1>VACUUM</h1><pre class="synopsis">VACUUM [ ( <em class="replaceable">option</em> '
     '[, more] ) ] [ <em class="replaceable">table</em> ]</pre>',
     "VACUUM [ ( option [, more] ) ] [ table ]", []),
    # Two words in separate inline elements stay apart (a style may set
    # them apart), one in a block of its own too.
    ('<title>T</title><h1>H</h1><dl><dt><strong>key</strong><span class="classifier">label</span></dt>'
     '<dd>Label contained in the index.</dd></dl>', "key label Label contained in the index.", []),
    # An element of such a class that is never closed takes only its start
    # tag with it.
    ('<title>T</title><h1>H</h1><p>Before <a class="headerlink" href="#x">it and after it, the rest.</p>',
     "Before it and after it, the rest.", []),
]


def read(html):
    return reader.read("html", "file:///x/", html.encode())


class Summaries(unittest.TestCase):
    def test_a_summary_holds_what_the_page_shows(self):
        for html, shown, absent in SUMMARIES:
            with self.subTest(page=html[:70]):
                title, summary, body = read(html)
                text = hit_text.cut(summary, hit_text.PAGE_SUMMARY)
                self.assertTrue(text.startswith(shown), text)
                for word in absent:
                    self.assertNotIn(word, text)
                    self.assertNotIn(word.encode("cp1252"), body)

    def test_marks_and_source_links_are_no_words_of_the_body(self):
        _, _, body = read('<title>T</title>%s<p>Plain words.</p>' % SIG)
        self.assertNotIn(b"source", body)
        self.assertNotIn(b"\xb6", body)
        self.assertIn(b"Plain words.", body)

    def test_a_long_summary_is_cut_at_a_word_with_an_ellipsis(self):
        cases = [
            # (text, width, shown)
            ("alpha beta gamma delta", 100, "alpha beta gamma delta"),
            ("an exception and terminates the program", 30, "an exception and terminates\u2026"),
            ("one two, three four", 12, "one two\u2026"),
            ("  spaced\n\tout   words  ", 100, "spaced out words"),
            ("x" * 50, 20, "x" * 19 + "\u2026"),
            # The title record's cut shows as an ellipsis.
            ("what the record kept ...", 100, "what the record kept\u2026"),
        ]
        for text, width, shown in cases:
            with self.subTest(text=text):
                out = hit_text.cut(text, width)
                self.assertEqual(out, shown)
                self.assertLessEqual(len(out), width)
        words = ("lorem ipsum dolorem " * 40).split()
        out = hit_text.cut(" ".join(words), 300)
        self.assertTrue(out.endswith("\u2026"))
        self.assertIn(out[:-1].split()[-1], words)


class Marks(unittest.TestCase):
    def keys(self, typed):
        return hit_text.query_keys(read_query(typed).text)

    def marked(self, typed, text):
        return [p for p, m in hit_text.pieces(text, self.keys(typed)) if m]

    def test_the_query_words_are_marked_as_the_engine_matches_them(self):
        cases = [
            ("tuples", "Lists and Tuple objects: a tuple", ["Tuple", "tuple"]),
            ("Running", "run the runner, it runs", ["run", "runs"]),
            ("regular expression", "Regular Expressions HOWTO", ["Regular", "Expressions"]),
            ("what is the difference between a list and a tuple", "The list is a tuple", ["list", "tuple"]),
            ('"data types" -integer', "Data types and integer types", ["Data", "types", "types"]),
            ("sockets site:docs.python.org", "socket docs python", ["socket"]),
            ("title:vacuum", "VACUUM a database", ["VACUUM"]),
            ("caf\u00e9 \u65e5\u672c", "Caf\u00e9 CAF\u00c9 \u65e5\u672c", ["Caf\u00e9", "CAF\u00c9", "\u65e5\u672c"]),
            ("NOT", "not a word", []),
            # A script written without blanks: wherever a word holds the run.
            ("\u8f6f\u4ef6\u5305 \u7ba1\u7406", "\u8fd9\u662f\u8f6f\u4ef6\u5305\u7ba1\u7406\u7684",
             ["\u8f6f\u4ef6\u5305", "\u7ba1\u7406"]),
        ]
        for typed, text, marked in cases:
            with self.subTest(query=typed):
                self.assertEqual(self.marked(typed, text), marked)
                self.assertEqual("".join(p for p, _ in hit_text.pieces(text, self.keys(typed))), text)

    @staticmethod
    def walked(text, keys):
        """The plainest marking, for comparison: every word of the text in
        turn, marked whole when its key is the query's, else where it holds
        one of the query's runs, as (start, end) of each mark."""
        marks = []
        for m in hit_text._WORD.finditer(text):
            if hit_text.word_key(m.group()) in keys.words:
                marks.append(m.span())
            elif keys.runs is not None and text_module.unspaced(m.group()):
                marks += [(m.start() + r.start(), m.start() + r.end()) for r in keys.runs.finditer(m.group())]
        return marks

    @staticmethod
    def marks_of(pieces):
        """(start, end) of each marked piece, and whether no piece is empty
        and no two unmarked pieces follow each other."""
        marks, at = [], 0
        for piece, marked in pieces:
            if marked:
                marks.append((at, at + len(piece)))
            at += len(piece)
        plain = [marked for _, marked in pieces]
        return marks, all(piece for piece, _ in pieces) and not any(
            not a and not b for a, b in zip(plain, plain[1:]))

    def test_marks_as_the_plainest_walk_over_the_words_gives_them(self):
        rng = random.Random(int(os.environ.get("VORLANE_SEED", "65")))
        words = ["tuple", "tuples", "Tuple", "list", "listing", "lists", "a", "the", "run", "runs", "_run", "run_",
                 "x2", "2x", "caf\u00e9", "CAF\u00c9", "cafe\u0301", "\u8f6f\u4ef6\u5305", "\u8f6f\u4ef6",
                 "\u7ba1\u7406\u8f6f\u4ef6", "\u00b2", "\u0663", "mark", "lt", "amp"]
        glue = [" ", "", ".", ", ", "-", "&", "<", "\u00a0", "\u0301", "_", "\n"]
        queries = ["tuple", "tuples list", "run", "caf\u00e9", "\u8f6f\u4ef6", "\u8f6f\u4ef6 tuple", "2x x2",
                   "mark lt", "the", "-tuple list", '"list tuple"']
        for _ in range(3000):
            text = "".join(rng.choice(words) + rng.choice(glue) for _ in range(rng.randint(0, 12)))
            keys = self.keys(rng.choice(queries))
            for _ in range(2):  # read anew, then remembered
                got = hit_text.pieces(text, keys)
                self.assertEqual("".join(p for p, _ in got), text)
                self.assertEqual(self.marks_of(got), (self.walked(text, keys), True), text)

    def test_marks_never_break_the_escaping_of_the_page(self):
        quote = page.quote
        cases = [
            ("<script>alert(1)</script>", "<script>alert(1)</script> & script",
             "&lt;<mark>script</mark>&gt;<mark>alert</mark>(<mark>1</mark>)&lt;/<mark>script</mark>&gt; &amp; "
             "<mark>script</mark>"),
            ("mark", "<mark>mark</mark>", "&lt;<mark>mark</mark>&gt;<mark>mark</mark>&lt;/<mark>mark</mark>&gt;"),
            ('amp quot "lt"', 'a &amp; "lt" <', 'a &amp;<mark>amp</mark>; &quot;<mark>lt</mark>&quot; &lt;'),
        ]
        for typed, text, html in cases:
            with self.subTest(query=typed):
                self.assertEqual(hit_text.html(text, self.keys(typed), quote), html)
        # A text without anything to escape is taken as it stands: as the
        # engine's htmlquote gives it, whatever it holds.
        for text in ("plain", "", "caf\u00e9 \u65e5\u672c", "a<b", 'say "x"', "&amp;", "a\x00b", ">", "\u00a0\u2026"):
            with self.subTest(text=text):
                self.assertEqual(quote(text), engine.html_quote(text.encode("utf-8")).decode("utf-8"))
        with self.assertRaises(UnicodeEncodeError):
            quote("lone \udc80")

    def test_the_terminal_shows_marks_only_with_color_and_no_control_characters(self):
        keys = self.keys("tuple")
        text = "a tuple\x1b[2J\x07 here"
        self.assertEqual(hit_text.terminal(text, keys, False), "a tuple?[2J? here")
        self.assertEqual(hit_text.terminal(text, keys, True), "a %stuple%s?[2J? here" % (
            hit_text.BOLD, hit_text.PLAIN))


PAGES = {
    "hostile.html": '<title>&lt;script&gt;alert("zorble")&lt;/script&gt; zorble</title><h1>H</h1>'
                    '<p>The zorble &amp; <b>quux</b>, of "zorbles" &lt;script&gt;.</p>',
    "long.html": "<title>Long</title><h1>H</h1><p>%s zorble</p>" % ("wordy terminating " * 60),
}


class Shown(unittest.TestCase):
    """A folder indexed and searched as a user does: the page and the
    command line."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-hit-text-")
        cls.docs, cls.data = os.path.join(cls.tmp, "docs"), os.path.join(cls.tmp, "data")
        os.makedirs(cls.docs)
        for name, html in PAGES.items():
            with open(os.path.join(cls.docs, name), "w") as f:
                f.write(html)
        index(cls.data, cls.docs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def search(self, *args):
        r = subprocess.run([SERVER, "-child", SEARCH, "--data", self.data, *args], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_the_page_marks_the_query_words_escaped(self):
        from app.searcher import Searcher
        searcher = Searcher(self.data)
        try:
            html = page.search_page(searcher, '<script>zorble</script> "quux', 1, 10).decode("utf-8")
        finally:
            searcher.close()
        body = html[html.index("<ol"):]
        self.assertNotIn("<script", body)
        self.assertIn("<bdi>&lt;<mark>script</mark>&gt;alert(&quot;<mark>zorble</mark>&quot;)&lt;/<mark>script</mark>"
                      "&gt; <mark>zorble</mark></bdi>", body)
        self.assertIn("The <mark>zorble</mark> &amp; <mark>quux</mark>, of &quot;<mark>zorbles</mark>&quot;", body)
        self.assertEqual(body.count("<mark>"), body.count("</mark>"))
        self.assertNotIn("<mark></mark>", body)

    def test_the_command_line_cuts_at_a_word_and_marks_with_color(self):
        plain = self.search("--", "terminating")
        line = next(l for l in plain.splitlines() if "wordy" in l).strip()
        self.assertTrue(line.endswith("terminating\u2026"), line)
        self.assertNotIn("\x1b", plain)
        self.assertEqual(plain, self.search("--color", "auto", "--", "terminating"))  # not a terminal
        colored = self.search("--color", "always", "--", "zorble")
        self.assertIn("%szorble%s" % (hit_text.BOLD, hit_text.PLAIN), colored)
        self.assertIn("%szorbles%s" % (hit_text.BOLD, hit_text.PLAIN), colored)


if __name__ == "__main__":
    engine.start_engine()
    unittest.main()

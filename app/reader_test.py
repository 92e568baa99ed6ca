"""Every word of a page reaches the index: long bodies as several fields,
phrases across inline markup, typographic punctuation on both the index and
the query side, a page that fills its term table, texts in UTF-8, UTF-16
and UTF-32 with a byte-order mark and texts that hold NUL bytes; a file that
yields no word is left out and named; self-closing tags leave no "/>" in a
title, summary or body. Real pages of python3.11-doc and a few small made-up
ones, indexed by app/index.py and searched with app/search.py as a user runs
them."""
import codecs
import html.parser
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import sorn
from app_testing import DOCS, INDEX, SEARCH, SERVER, SOURCE

sys.path.insert(0, SOURCE)
from app import documents, engine, fields, reader  # noqa: E402
from app.text import to_engine  # noqa: E402

# Real pages: stdtypes.html has "TypeVar" only past byte 158,000 of its body.
PAGES = ["library/stdtypes.html", "library/bisect.html", "library/graphlib.html", "library/string.html",
         "tutorial/classes.html", "tutorial/controlflow.html"]

# Made-up words, so that only these two documents hold them.
CURLY_PAGE = """<html><head><meta charset="utf-8"><title>The “curly” page</title></head><body>
<p>On “zarquon semantics” and the ‘quibbly’ parts… Zorp’s new — and what glibn’t:
a\u00a0wumpus • glorbish–snarfle—plinthy…</p></body></html>
"""
CURLY_TEXT = "Plain “quuxly” text about O’Grimley’s books\n"


def full_page():
    """A page with more distinct words than its term table holds."""
    rng = random.Random(7)
    letters = "bcdfghjklmnpqrstvwxz"
    words = {"".join(rng.choice(letters) for _ in range(9)) for _ in range(60000)}
    return ("<html><head><title>Overflowing wordlist</title></head><body><p>%s</p></body></html>"
            % " ".join(sorted(words)))


def index_run(data, folder, stderr=False):
    r = subprocess.run([SERVER, "-child", INDEX, "--data", data, folder],
                       capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        raise AssertionError("index.py failed (%d): %s%s" % (r.returncode, r.stdout, r.stderr))
    return (r.stdout, r.stderr) if stderr else r.stdout


HIT = re.compile(r"^\s*(\d+)\. \[\s*(\d+)\] (.*)$")


def search(*query, count=100, data=None, summaries=False):
    """[(title, url)] of the hits of one search (with summaries: [(title,
    url, summary)])."""
    r = subprocess.run([SERVER, "-child", SEARCH, "--data", data or Fixture.data,
                        "--count", str(count), "--", *query], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("search.py failed (%d): %s" % (r.returncode, r.stderr))
    lines = r.stdout.splitlines() + [""]
    hits = [(m.group(3), lines[i + 1].strip(), "" if HIT.match(lines[i + 2]) else lines[i + 2].strip())
            for i, line in enumerate(lines[:-1]) for m in [HIT.match(line)] if m]
    return hits if summaries else [h[:2] for h in hits]


# Searches many queries in one process: a JSON list of query texts on stdin,
# the URLs of each one's hits (at most 100) on stdout.
MANY = r"""
import json, sys
sys.path.insert(0, %(source)r)
from app import datadir, engine, searcher
engine.start_engine()
dbs = searcher.open_for_search(datadir.searchable(sys.argv[1]))
print(json.dumps([[h.url for h in searcher.search(q, dbs, 1, 100).hits] for q in json.load(sys.stdin)]))
"""


def search_many(queries):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(MANY % {"source": SOURCE})
    try:
        r = subprocess.run([SERVER, "-child", f.name, Fixture.data], input=json.dumps(queries),
                           capture_output=True, text=True, timeout=120)
    finally:
        os.unlink(f.name)
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return json.loads(r.stdout)


# ---- phrases that cross inline markup -----------------------------------

# Elements inside a line of text (HTML's phrasing content); every other
# element ends a line.
INLINE = {"a", "abbr", "b", "bdi", "bdo", "big", "cite", "code", "data", "dfn", "em", "font", "i", "kbd",
          "mark", "q", "s", "samp", "small", "span", "strong", "sub", "sup", "time", "tt", "u", "var"}


class Lines(html.parser.HTMLParser):
    """The lines of a page's body as the page shows them: each a list of
    text pieces and markers (None) where inline markup starts or ends."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lines, self.line, self.skip = [], [], 0

    def end_line(self):
        if self.line:
            self.lines.append(self.line)
        self.line = []

    def boundary(self, tag):
        if tag in INLINE:
            self.line.append(None)
        else:
            self.end_line()

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "title"):
            self.skip += 1
        self.boundary(tag)

    def handle_endtag(self, tag):
        if tag in ("script", "style", "title"):
            self.skip = max(0, self.skip - 1)
        self.boundary(tag)

    def handle_data(self, data):
        if not self.skip:
            self.line.append(data)


WORD = re.compile(r"[a-z]{2,20}")


def crossing_phrases(page):
    """{phrase: crosses} of the three-word phrases of lower-case words, with
    only white space between them, on the page's lines: crosses is whether
    every occurrence has inline markup between its first and last word."""
    p = Lines()
    with open(page, encoding="utf-8") as f:
        p.feed(f.read())
    p.close()
    p.end_line()
    found = {}
    for line in p.lines:
        text, marks = "", set()
        for piece in line:
            if piece is None:
                marks.add(len(text))
            else:
                text += piece
        # Runs of words separated by white space only, each ended by white
        # space, sentence punctuation or the line's edge.
        for run in re.finditer(r"(?<![^\s,;:()])[a-z]+(?:\s+[a-z]+)+(?=$|[\s,;:()]|\.(?:\s|$))", text):
            words = [(m.start() + run.start(), m.end() + run.start()) for m in re.finditer(r"\S+", run.group())]
            for i in range(len(words) - 2):
                ws = [text[a:b] for a, b in words[i:i + 3]]
                if not all(WORD.fullmatch(w) and w not in engine.STOP_WORDS for w in ws):
                    continue
                inside = [m for m in marks if words[i][0] < m < words[i + 2][1]]
                in_word = any(a < m < b for m in inside for a, b in words[i:i + 3])
                if in_word:
                    continue
                phrase = " ".join(ws)
                found[phrase] = found.get(phrase, True) and bool(inside)
    return found


def phrase_sample(pages, n, seed=41):
    """n phrases that cross inline markup wherever they occur on the pages,
    as (phrase, page), spread over the pages."""
    per_page = [crossing_phrases(os.path.join(DOCS, p)) for p in pages]
    everywhere = {}
    for phrases in per_page:
        for phrase, crosses in phrases.items():
            everywhere[phrase] = everywhere.get(phrase, True) and crosses
    pools = [sorted(ph for ph, crosses in phrases.items() if crosses and everywhere[ph]) for phrases in per_page]
    rng = random.Random(seed)
    for pool in pools:
        rng.shuffle(pool)
    out = []
    while len(out) < n and any(pools):
        for page, pool in zip(pages, pools):
            if pool and len(out) < n:
                out.append((pool.pop(), page))
    return out


class Fixture:
    tmp = docs = data = None
    first_run = first_errors = ""


def url_of(name):
    return "file://" + os.path.join(Fixture.docs, name)


def setUpModule():
    Fixture.tmp = tempfile.mkdtemp(prefix="vorlane-words-")
    Fixture.docs = os.path.join(Fixture.tmp, "docs")
    for name in PAGES:
        os.makedirs(os.path.dirname(os.path.join(Fixture.docs, name)), exist_ok=True)
        shutil.copyfile(os.path.join(DOCS, name), os.path.join(Fixture.docs, name))
    with open(os.path.join(Fixture.docs, "curly.html"), "w", encoding="utf-8") as f:
        f.write(CURLY_PAGE)
    with open(os.path.join(Fixture.docs, "curly.txt"), "w", encoding="utf-8") as f:
        f.write(CURLY_TEXT)
    with open(os.path.join(Fixture.docs, "full.html"), "w") as f:
        f.write(full_page())
    Fixture.data = os.path.join(Fixture.tmp, "data")
    Fixture.first_run, Fixture.first_errors = index_run(Fixture.data, Fixture.docs, stderr=True)


def tearDownModule():
    shutil.rmtree(Fixture.tmp, ignore_errors=True)


class LongBodies(unittest.TestCase):
    def test_body_fields_cut_at_white_space_within_the_limit(self):
        limit = engine.FIELD_BYTES
        cases = [
            ("short", b"a few words", 1),
            ("exactly the limit", b"x" * (limit - 1) + b" ", 1),
            ("a blank right at the limit", b"x" * limit + b" y", 2),
            ("one word over", b"word " * (limit // 5 + 1) + b"tail", 2),
            ("lines", b"a line of text\n " * 20000, 4),
            ("tabs and lines", b"ab cd\tef\n gh " * 30000, 5),
            ("no white space", b"y" * (2 * limit + 7), 3),
        ]
        for name, body, n in cases:
            with self.subTest(name=name):
                pieces = fields.body_fields(body)
                self.assertEqual(len(pieces), n)
                self.assertTrue(all(len(p) <= limit for p in pieces))
                if b" " in body:
                    # Every word survives whole, in order.
                    self.assertEqual(b" ".join(pieces).split(), body.split())
                else:
                    self.assertEqual(b"".join(pieces), body)

    def test_a_word_past_the_field_limit_finds_its_page(self):
        with open(os.path.join(DOCS, "library/stdtypes.html"), "rb") as f:
            page = to_engine(f.read().decode("utf-8"))
        body = sorn.parse_html(page, b"file:///x")[2]
        self.assertGreater(body.find(b"TypeVar"), engine.FIELD_BYTES)
        last = body.split()[-40:]
        words = [w.decode() for w in last if re.fullmatch(rb"[a-z]{5,}", w)][:3]
        for word in ["TypeVar"] + words:
            with self.subTest(word=word):
                self.assertIn(url_of("library/stdtypes.html"), [u for _, u in search(word)])

    def test_a_page_that_fills_its_term_table_is_named_and_keeps_its_title_and_checksum(self):
        self.assertIn("; 1 filled the term table", Fixture.first_run)
        named = [line for line in Fixture.first_errors.splitlines() if "term table" in line]
        self.assertEqual(named, ["index: %s: its terms fill the term table (81,920 terms): the words after them "
                                 "are not indexed, and a search for them does not find it"
                                 % os.path.join(Fixture.docs, "full.html")])
        # As it says: its first words are found, its last ones not.
        words = re.findall(r"<p>(.*)</p>", full_page())[0].split()
        self.assertEqual([u for _, u in search(words[0])], [url_of("full.html")])
        self.assertEqual([u for _, u in search(words[-1])], [])
        self.assertEqual([u for _, u in search("title:overflowing")], [url_of("full.html")])
        # The checksum is indexed: the next run finds every page unchanged.
        again = index_run(Fixture.data, Fixture.docs)
        n = len(PAGES) + 3
        self.assertIn("0 new, 0 changed, %d unchanged, 0 left out, 0 removed; nothing to merge" % n, again)


class InlineMarkup(unittest.TestCase):
    def test_phrases_across_inline_markup_are_found_on_their_page(self):
        sample = phrase_sample(PAGES, 100)
        self.assertEqual(len(sample), 100)
        hits = search_many(['"%s"' % phrase for phrase, _ in sample])
        missed = [(phrase, page) for (phrase, page), urls in zip(sample, hits) if url_of(page) not in urls]
        self.assertEqual(missed, [])

    def test_inline_tags_leave_their_text_and_block_tags(self):
        page = (b'<p>The <code class="x"><span class="pre">graphlib</span></code> module<br>next '
                b'<A HREF="y">line</a></p><address>kept</address><abbr>ab</abbr><area alt=z>')
        self.assertEqual(reader.without_inline_tags(page),
                         b'<p>The graphlib module<br>next line</p><address>kept</address>ab<area alt=z>')
        # Names in any case; a longer name that begins with an inline one is
        # another element's.
        for tag, kept in ((b"<SPAN class=x>", b""), (b"<sPaN>", b""), (b"</Code >", b""), (b"<TT>", b""),
                          (b"<aCrOnYm title='a>b'>", b""), (b"<SPANX>", b"<SPANX>"), (b"<spanX>", b"<spanX>"),
                          (b"<Spans>", b"<Spans>"), (b"<Sx>", b"<Sx>"), (b"<S.x>", b"<S.x>"), (b"<DIV>", b"<DIV>")):
            with self.subTest(tag=tag):
                self.assertEqual(reader.without_inline_tags(b"a " + tag + b" b"), b"a " + kept + b" b")


class TitleAndSummary(unittest.TestCase):
    """A long page's title and summary are read from its head when it holds
    both: they must be those of the whole page."""

    def whole(self, html):
        head_bytes = reader.HEAD_BYTES
        reader.HEAD_BYTES = len(html) + 1
        try:
            return reader.title_and_summary(html, b"file:///x/")
        finally:
            reader.HEAD_BYTES = head_bytes

    def test_every_python_page_as_the_whole_page_gives_them(self):
        differ = []
        for path, _ in documents.walk(DOCS):
            with open(path, "rb") as f:
                html = to_engine(f.read().decode("utf-8", "replace"))
            if reader.title_and_summary(html, b"file:///x/") != self.whole(html):
                differ.append(path)
        self.assertEqual(differ, [])

    def test_pages_whose_head_lacks_a_title_or_a_whole_summary(self):
        filler = "<div>%s</div>\n" % ("x" * 100)
        words = " ".join("word%d" % i for i in range(400))
        long_text = "<p>%s</p>" % words
        cases = {
            "title past the head": filler * 200 + "<title>Late</title>" + long_text,
            "empty title, then one past the head": "<title></title>" + filler * 200 + "<title>Late</title>" + long_text,
            "summary begins in the head, ends past it": "<title>T</title>" + filler * 160 + long_text,
            "summary only past the head": "<title>T</title><ul><li>%s</li></ul>" % ("nav " * 5000) + long_text,
            "no summary at all": "<title>T</title>" + filler * 200,
            "head and summary within it": "<title>T</title>" + long_text + filler * 200,
        }
        for name, page in cases.items():
            with self.subTest(name):
                html = page.encode()
                self.assertGreater(len(html), reader.HEAD_BYTES)
                self.assertEqual(reader.title_and_summary(html, b"file:///x/"), self.whole(html))


class ReadOnce(unittest.TestCase):
    def test_each_text_of_a_page_is_read_by_the_engine_once(self):
        # The rules of a title, a summary and a body ask for the page's
        # head, main text and body, some of them more than once.
        read = engine.parse_html
        texts = []

        def reading(html, base):
            texts.append(html)
            return read(html, base)

        engine.parse_html = reading
        twice = []
        try:
            for path, kind in documents.walk(DOCS):
                with open(path, "rb") as f:
                    data = f.read()
                texts.clear()
                reader.read(kind, "file://" + path, data)
                if len(set(texts)) != len(texts):
                    twice.append(path)
        finally:
            engine.parse_html = read
        self.assertEqual(twice, [])


class Punctuation(unittest.TestCase):
    def test_typographic_punctuation_is_found_by_plain_forms_and_as_typed(self):
        curly, text = url_of("curly.html"), url_of("curly.txt")
        cases = [
            ("zarquon", curly), ('"zarquon semantics"', curly), ("quibbly", curly), ("parts", curly),
            ("zorp's", curly), ("glibn't", curly), ("wumpus", curly), ("glorbish", curly),
            ("snarfle", curly), ("plinthy", curly),
            ("“zarquon”", curly), ("“zarquon semantics”", curly), ("Zorp’s", curly), ("‘quibbly’", curly),
            ("quuxly", text), ("“quuxly”", text), ("o'grimley's", text), ("O’Grimley’s", text),
        ]
        for query, url in cases:
            with self.subTest(query=query):
                found = [u for _, u in search(query)]
                if query == "parts":
                    self.assertIn(url, found)  # a common word: glued to … before
                else:
                    self.assertEqual(found, [url])

    def test_shown_titles_keep_their_characters(self):
        self.assertEqual(search("title:curly"), [("The “curly” page", url_of("curly.html"))])



# ---- how texts are read -----------------------------------------------------

def html_page(title, body):
    return "<html><head><title>%s</title></head><body><p>%s</p></body></html>" % (title, body)


# name, bytes, the words it is found by
TEXTS = [
    ("bom8.txt", codecs.BOM_UTF8 + "utfeightword naïve\n".encode("utf-8"), ["utfeightword", "naïve"]),
    # The mark wins over the charset the page declares.
    ("bom8.html", codecs.BOM_UTF8 + ('<meta charset="iso-8859-1">' + html_page("Eight", "größeword")).encode(),
     ["größeword", "title:eight"]),
    ("bom16le.txt", codecs.BOM_UTF16_LE + "sixteenleword café\n".encode("utf-16-le"), ["sixteenleword", "café"]),
    ("bom16be.html", codecs.BOM_UTF16_BE + html_page("Big sixteen", "sixteenbeword").encode("utf-16-be"),
     ["sixteenbeword", "title:sixteen"]),
    ("bom32le.html", codecs.BOM_UTF32_LE + html_page("Little thirtytwo", "thirtytwoleword").encode("utf-32-le"),
     ["thirtytwoleword", "title:thirtytwo"]),
    ("bom32be.txt", codecs.BOM_UTF32_BE + "thirtytwobeword\n".encode("utf-32-be"), ["thirtytwobeword"]),
    ("nul.txt", b"beforenul\0afternul\0\0lastnul\n", ['"beforenul afternul lastnul"']),
    ("nul.html", html_page("Nul page", "htmlbefore\0htmlafter").encode(), ['"htmlbefore htmlafter"']),
    ("empty.txt", b"", ["title:empty.txt"]),  # nothing to read: found by its name
    ("cjk.txt", "日本語のテキスト\n".encode(), ["日本語", "テキスト", "title:日本語"]),
    # Legacy charsets as browsers read them: the cp1252 quotes of a page
    # that declares ISO-8859-1, and of a text that is no UTF-8.
    ("latin1.html", ('<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">'
                     + html_page("Don’t quote", "It’s “quoted” legacyword")).encode("cp1252"),
     ["don't", "it's", "legacyword", "title:don’t"]),
    ("legacy.txt", "O’Brien’s legacytextword — déjà\n".encode("cp1252"), ["o'brien's", "legacytextword", "déjà"]),
]
# Files of some size that yield no word: left out.
WORDLESS = [
    ("marks.txt", b"!!! --- *** ...\n\n"),
    ("blank.html", b'<html><head><title> </title></head><body><img src="x.png"></body></html>'),
    ("utf16-marks.txt", codecs.BOM_UTF16_LE + "?? !!\n".encode("utf-16-le")),
]

# Self-closing tags in the head, the title and the body; "/>" that the page
# shows as text, inside a value, a script or a comment.
SELF_CLOSING = (
    '<html><head><meta charset="utf-8"/><link rel="stylesheet" href="a.css" type="text/css" />'
    '<title>Self<br/>closing</title></head><body>'
    '<p>Selfword first line<br/>second line <img src="i.png" alt="logo"/> and '
    '<input type="text" name="q" /> end<br /></p>'
    '<p><a href=/>home</a> <a href=x/>next</a> <hr/></p>'
    '<p>In XML, write &lt;br/&gt; for a break: a /> b</p>'
    '<script>document.write("<br/>")</script><!-- <hr/> comment --></body></html>')


class Texts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-texts-")
        cls.docs = os.path.join(cls.tmp, "docs")
        cls.data = os.path.join(cls.tmp, "data")
        os.mkdir(cls.docs)
        for name, data, _ in TEXTS:
            with open(os.path.join(cls.docs, name), "wb") as f:
                f.write(data)
        for name, data in WORDLESS:
            with open(os.path.join(cls.docs, name), "wb") as f:
                f.write(data)
        with open(os.path.join(cls.docs, "selfclosing.html"), "w") as f:
            f.write(SELF_CLOSING)
        cls.runs = [index_run(cls.data, cls.docs, stderr=True) for _ in range(2)]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def url(self, name):
        return "file://" + os.path.join(self.docs, name)

    def test_texts_with_a_byte_order_mark_or_nul_bytes_are_found_by_their_words(self):
        n = len(TEXTS) + 1
        self.assertIn("%d new, 0 changed, 0 unchanged, %d left out" % (n, len(WORDLESS)), self.runs[0][0])
        self.assertIn("0 new, 0 changed, %d unchanged, %d left out" % (n, len(WORDLESS)), self.runs[1][0])
        for name, _, words in TEXTS:
            for word in words:
                with self.subTest(name=name, word=word):
                    self.assertEqual([u for _, u in search(word, data=self.data)], [self.url(name)])

    def test_a_file_that_yields_no_word_is_left_out_and_named(self):
        for out, err in self.runs:
            for name, _ in WORDLESS:
                self.assertIn("index: %s: no words to index, left out" % os.path.join(self.docs, name), err)
        found = {u for _, u in search("title:txt | title:html", data=self.data)}
        self.assertFalse(found & {self.url(name) for name, _ in WORDLESS})

    def test_legacy_charsets_show_as_browsers_show_them(self):
        self.assertEqual(search("legacyword", data=self.data, summaries=True),
                         [("Don’t quote", self.url("latin1.html"), "It’s “quoted” legacyword")])
        self.assertEqual(search("legacytextword", data=self.data, summaries=True),
                         [("O’Brien’s legacytextword — déjà", self.url("legacy.txt"),
                           "O’Brien’s legacytextword — déjà")])

    def test_self_closing_tags_leave_no_markup_in_title_summary_or_body(self):
        title, summary, body = reader.read("html", "file:///x/", SELF_CLOSING.encode())
        self.assertEqual(title, "Self closing")
        # "/>" stays where the page shows it: the text "&lt;br/&gt;" and "a /> b".
        for text in (summary.encode(), body):
            self.assertEqual(text.count(b"/>"), 2, text)
            self.assertIn(b"<br/> for a break: a /> b", text)
        self.assertEqual(body.split(), b"Selfword first line second line and end home next In XML, write <br/> "
                                       b"for a break: a /> b".split())
        (hit,) = search("selfword", data=self.data, summaries=True)
        self.assertEqual(hit[:2], ("Self closing", self.url("selfclosing.html")))
        self.assertTrue(hit[2].startswith("Selfword first line second line and end home next In XML"), hit[2])

    def test_summaries_of_python_pages_show_no_markup(self):
        # Their main text lies in lists, which the engine's summary passes
        # over: it is shown from its start, not the navigation after it.
        for name, start in (("glossary.html", "The default Python prompt of the interactive shell"),
                            ("contents.html", "What’s New in Python")):
            with self.subTest(name=name):
                path = os.path.join(DOCS, name)
                with open(path, "rb") as f:
                    title, summary, body = reader.read("html", "file://" + path, f.read())
                for text in (title.encode(), summary.encode(), body):
                    self.assertNotIn(b"/>", text)
                self.assertIn(start, summary[:100])
                self.assertNotIn("Navigation", summary)


if __name__ == "__main__":
    unittest.main()

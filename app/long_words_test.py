"""Long words and what browsers read, through index.py and search.py on
made-up pages: a word longer than the engine holds (a run of letters, a
SHA-256 checksum, a word outside cp1252) is found by itself and excluded,
and never costs its neighbours; numeric references and a stray "/" in a tag
read as a browser reads them, in titles, summaries and the index."""
import hashlib
import sys
import unittest

from app_testing import SOURCE, IndexedPages, search, urls

sys.path.insert(0, SOURCE)
from app import text  # noqa: E402

LONG = "zqlongword" + "abcdefghij" * 4 + "klmnop"  # 56 letters
SUMS = [hashlib.sha256(b"%d" % k).hexdigest() for k in range(4)]
CYRILLIC = "длинноеслово" * 5  # 60 letters outside cp1252
ALMOST = "zqalmost" + "x" * 41  # 49 letters: the longest word held whole


class LongWords(IndexedPages):
    @classmethod
    def pages(cls):
        return {
            "long.html": ("Long word", ["the zqzebra word %s stands here" % LONG]),
            "sums.html": ("Release notes", ["%s %s zqrelease-1.2.tar.gz" % (SUMS[0], SUMS[1]),
                                            "zqzebra and %s" % ALMOST]),
            "one.html": ("One checksum", ["%s zqother-3.4.tar.gz" % SUMS[2]]),
            "cyrillic.html": ("Cyrillic", ["zqzebra %s слово" % CYRILLIC]),
            "plain.html": ("Plain", ["zqzebra alone"]),
            "refs.html": ("It&#x27;s &#x22;quoted&#x22;", [
                '<img src="a.png" / alt="zqphoto"> zqrefs caf&#xE9; &#x3C;b&#x3E; it&#x27;s &#x26; &#150; done '
                 '&#x000000E9;t&#xE9; &#x0001F600; a&#0;b']),
        }

    def found(self, *query):
        return sorted(u.rsplit("/", 1)[1] for u in urls(search(self.data, *query)[1]))

    def test_a_long_word_is_found_by_itself(self):
        for query, pages in [
            (LONG, ["long.html"]),
            (SUMS[0], ["sums.html"]),
            (SUMS[1], ["sums.html"]),
            (SUMS[2], ["one.html"]),
            (SUMS[3], []),
            (CYRILLIC, ["cyrillic.html"]),
            (ALMOST, ["sums.html"]),
            ('"%s %s"' % (SUMS[0], SUMS[1]), ["sums.html"]),
        ]:
            with self.subTest(query=query):
                self.assertEqual(self.found(query), pages)

    def test_the_word_after_long_words_is_found(self):
        self.assertEqual(self.found("zqrelease-1.2.tar.gz"), ["sums.html"])
        self.assertEqual(self.found("zqother-3.4.tar.gz"), ["one.html"])
        self.assertEqual(self.found("слово"), ["cyrillic.html"])
        self.assertEqual(self.found('"%s zqrelease-1.2.tar.gz"' % SUMS[1]), ["sums.html"])

    def test_a_long_word_is_excluded(self):
        every = ["cyrillic.html", "long.html", "plain.html", "sums.html"]
        self.assertEqual(self.found("zqzebra"), every)
        for word, page in [(LONG, "long.html"), (SUMS[0], "sums.html"), (CYRILLIC, "cyrillic.html"),
                           (ALMOST, "sums.html")]:
            with self.subTest(word=word):
                self.assertEqual(self.found("zqzebra", "-" + word), [p for p in every if p != page])

    def test_one_rule_on_both_sides(self):
        # A word past the limit is its first MAX_WORD bytes, wherever it
        # reaches the engine.
        for word in (LONG, SUMS[0], CYRILLIC, "é" * 60):
            with self.subTest(word=word):
                cut = text.engine_words(word)
                self.assertLessEqual(len(cut), text.MAX_WORD)
                self.assertEqual(text.engine_words("a %s, b" % word), b"a %s, b" % cut)
        self.assertEqual(text.engine_words(ALMOST), ALMOST.encode())

    def test_references_and_stray_slashes_read_as_browsers_do(self):
        first, hits, out = search(self.data, "zqrefs")
        self.assertEqual([h[2] for h in hits], ['It\'s "quoted"'])
        self.assertIn("zqrefs café <b> it's & – done été \U0001F600 a\ufffdb", out)
        self.assertNotIn("alt=", out)
        self.assertEqual(self.found("zqphoto"), [])  # an attribute is no text of the page
        self.assertEqual(self.found("x27"), [])
        self.assertEqual(self.found("café"), ["refs.html"])


if __name__ == "__main__":
    unittest.main()

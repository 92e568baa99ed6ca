"""A user's query as the application reads it: only the prefixes of the
fields the indexer writes stay prefixes, any other "name:" of pasted text is
read as words; a query takes its first 40 words and says which it left out;
search.py and the page search and show it so."""
import re
import sys
import unittest

from app_testing import SOURCE, IndexedPages, search, urls

sys.path.insert(0, SOURCE)
from app import engine, narrowing, page, query, searcher  # noqa: E402


class Reading(unittest.TestCase):
    def test_prefixes_of_the_indexers_fields_stay_and_others_are_words(self):
        for typed, text, words in (
                ("Error: connection refused", "Error  connection refused", ["Error", "connection", "refused"]),
                ("FATAL: password authentication failed", "FATAL  password authentication failed", None),
                ("http://example.com", "http //example.com", ["http", "example.com"]),
                ("C:\\Windows", "C \\Windows", ["C", "Windows"]),
                ("note: foo", "note  foo", ["note", "foo"]),
                ("checksum: 0123456789abcdef", "checksum  0123456789abcdef", None),  # the indexer's own
                ("ftp:x mailto:y news:z", "ftp x mailto y news z", None),
                ("-Error: x", '-"Error:" x', ["-Error:", "x"]),  # excluded as typed
                ("a NOT b:c", 'a NOT "b:c"', ["a", "b:c"]),
                ("a NOT -b:c", "a NOT -b c", ["a", "-b", "c"]),  # a wanted word
                ("a:b:c", "a b c", ["a", "b", "c"]),
                # The fields a user searches, in any case; their values as typed.
                ("title:configuration", "title:configuration", ["title:configuration"]),
                ("Title: Foo bar", "title: Foo bar", ["Title: Foo", "bar"]),
                ("+SITE:docs.example.org -url:http://x/y", "+site:docs.example.org -url:http://x/y", None),
                # Inside quotes, after a word's start, across "|": as the engine reads them.
                ('"Error: x" y', '"Error: x" y', ['"Error: x"', "y"]),
                ("foo/bar:baz", "foo/bar:baz", ["foo/bar:baz"]),
                ("a | Error: b || note:c", "a | Error  b || note c", ["a", "Error", "b", "note", "c"]),
                ("apple AND NOT pie OR -tart", "apple AND NOT pie OR -tart", ["apple", "pie", "-tart"]),
        ):
            with self.subTest(typed=typed):
                q = query.read(typed)
                self.assertEqual(q.text, text)
                if words is not None:
                    self.assertEqual(q.words, words)
                self.assertEqual(q.left_out, [])
                self.assertEqual(query.left_out_note(q), "")

    def test_a_topic_or_a_question_is_asked_as_words_phrase_and_titles(self):
        for typed, text in (
                ("asyncio", "asyncio title:asyncio"),
                ("context manager", 'context manager "context manager" title:context title:manager'),
                ("f-string formatting", 'f-string formatting "f-string formatting" title:f-string title:formatting'),
                ("os.path", "os.path title:os.path"),
                # A name with underscores (a module's, a function's) is a word.
                ("__main__", "__main__ title:__main__"),
                ("_thread module", '_thread module "_thread module" title:_thread title:module'),
                ("sys_path", "sys_path title:sys_path"),
                ("caf\u00e9 na\u00efve", 'caf\u00e9 na\u00efve "caf\u00e9 na\u00efve" title:caf\u00e9 title:na\u00efve'),
                # A question: its words after its frame, itself and those words as phrases.
                ("what is the difference between a list and a tuple",
                 'the difference between a list and a tuple "what is the difference between a list and a tuple" '
                 '"the difference between a list and a tuple"'),
                ("What\u2019s the difference between lists and tuples",
                 'the difference between lists and tuples "What\u2019s the difference between lists and tuples" '
                 '"the difference between lists and tuples"'),
                ("how do I configure the apache server?",
                 'configure the apache server "how do I configure the apache server" "configure the apache server"'),
                ("what is new in python", 'new in python "what is new in python" "new in python"'),
                # Not a question: its words as typed.
                ("What s New In Python 3.0", "What s New In Python 3.0"),
                ("difference between", 'difference between "difference between" title:difference title:between'),
                # Not plain words, more than a topic's words, or a script
                # outside the code page: as the engine reads them.
                ("apple AND pie", "apple AND pie"),
                ("-apple pie", "-apple pie"),
                ('"context manager"', '"context manager"'),
                ("one two three four five", "one two three four five"),
                ("\u65e5\u672c", "\u65e5\u672c"),
                ("__", "__"),
        ):
            with self.subTest(typed=typed):
                q = query.read(typed)
                self.assertEqual(q.text, text)
                if text != typed:
                    self.assertEqual(q.words, typed.rstrip("?").split())
                self.assertEqual(q.left_out, [])

    def test_words_past_forty_are_left_out_and_named(self):
        typed = " ".join("w%d" % i for i in range(45))
        q = query.read("AND , ; -- " + typed + ' | x "y z"')
        self.assertEqual(q.words, ["w%d" % i for i in range(40)])
        self.assertEqual(q.left_out, ["w40", "w41", "w42", "w43", "w44", "x", '"y z"'])
        self.assertEqual(q.text.split(), ["AND", ",", ";", "--"] + q.words)
        self.assertEqual(query.left_out_note(q),
                         'A search takes the first 40 words of a query; left out: w40 w41 w42 w43 w44 x "y z"')
        # Pasted labels count as the words they become.
        q = query.read(" ".join("w%d:" % i for i in range(41)))
        self.assertEqual((len(q.words), q.left_out), (40, ["w40"]))
        self.assertEqual(query.read(" ".join("w%d" % i for i in range(40))).left_out, [])


PAGES = {
    "refused.html": ("Connection refused", "The server said: Error: connection refused by the firewall."),
    "config.html": ("Configuration", "Every configuration file of the server."),
    "windows.html": ("Windows paths", "Files under C:\\Windows and http://example.com pages."),
    "note.html": ("Notes", "A note on the foo setting."),
}


class Searching(IndexedPages):
    @classmethod
    def pages(cls):
        return {name: (title, [body]) for name, (title, body) in PAGES.items()}

    def test_pasted_text_finds_its_words_and_fields_still_work(self):
        for typed, first in (("Error: connection refused", "refused.html"),
                             ("FATAL: connection refused for user", "refused.html"),
                             ("C:\\Windows", "windows.html"), ("http://example.com", "windows.html"),
                             ("note: foo", "note.html"), ("title:configuration", "config.html"),
                             ("Title: configuration", "config.html")):
            with self.subTest(typed=typed):
                _, hits, _ = search(self.data, typed)
                self.assertTrue(hits)
                self.assertEqual(hits[0][3], self.url(first))
        # A field still narrows: the word is in every page but one title.
        _, hits, _ = search(self.data, "title:windows")
        self.assertEqual(urls(hits), [self.url("windows.html")])

    def test_search_and_the_page_name_the_words_left_out(self):
        typed = "connection " + " ".join("zz%d" % i for i in range(44))
        note = "A search takes the first 40 words of a query; left out: zz39 zz40 zz41 zz42 zz43"
        first, hits, out = search(self.data, typed)
        self.assertEqual(urls(hits), [self.url("refused.html")])
        self.assertEqual(out.splitlines()[-1], note)
        _, _, out = search(self.data, "connection refused")
        self.assertNotIn("left out", out)
        engine.start_engine()
        s = searcher.Searcher(self.data)
        try:
            body = page.search_page(s, typed, 1, 10).decode("utf-8")
            self.assertIn('<p class="note">%s</p>' % note, body)
            self.assertIn(self.url("refused.html"), body)
            self.assertNotIn('class="note"', page.search_page(s, "connection", 1, 10).decode("utf-8"))
        finally:
            s.close()


# Pages that each hold zqzebra and one thing a query may exclude.
EXCLUDED_PAGES = {
    "bar.html": "bar alone",
    "foobar.html": "the foo:bar setting",
    "url.html": "see http://example.com for more",
    "example.html": "an example of com files",
    "cjk.html": "\u65e5\u672c\u8a9e\u306e\u6587\u66f8",          # 日本語の文書
    "nihon.html": "\u65e5\u672c only",                              # 日本
    "thai.html": "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22",     # ภาษาไทย
    "khmer.html": "\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a",  # ភាសាខ្មែរ
    "kana.html": "\uff76\uff80\uff76\uff85 text",                 # ｶﾀｶﾅ
    "mixed.html": "abc\u65e5\u672c\u8a9e code",                    # abc日本語
    "marks.html": "\u300c\u6587\u5b57\u300d and \uff08\u6ce8\uff09",  # 「文字」（注）
    "mhz.html": "runs at \u3392zqfreq",                              # ㎒zqfreq
    "horse.html": "zqhorse",
}
# A long query of a Chinese word (four pairs) that every page holds, before
# an exclusion.
LONG_WORD = "\u6f22\u5b57\u4eee\u540d\u6587"  # 漢字仮名文
LONG = " ".join([LONG_WORD] * 24)


class Exclusions(IndexedPages):
    """What a "-" excludes is what was typed: every token of it, as a
    phrase (the pages holding all its tokens in that order), whatever its
    script or marks; never a wanted word."""

    @classmethod
    def pages(cls):
        pages = {name: ("Page %s" % name, ["zqzebra %s %s" % (body, LONG_WORD)])
                 for name, body in EXCLUDED_PAGES.items()}
        # A page without zqzebra that holds the later parts of what is
        # excluded: found only where they are turned into wanted words.
        pages["parts.html"] = ("Parts", [" ".join([
            "bar", "example com", "example.com", "\u672c\u8a9e", "\u0e29\u0e32\u0e44\u0e17\u0e22",
            "\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a",
            "\uff80\uff76\uff85", "\u6587\u5b57", "\u6ce8", "zqfreq", "zqhorse"])])
        return pages

    def test_an_exclusion_excludes_the_pages_holding_what_was_typed(self):
        for typed, excluded in (
                ("zqzebra -foo:bar", ["foobar.html"]),
                ("zqzebra -http://example.com", ["url.html"]),
                ("zqzebra -\u65e5\u672c\u8a9e", ["cjk.html", "mixed.html"]),
                ("zqzebra -\u65e5\u672c", ["cjk.html", "mixed.html", "nihon.html"]),
                ("zqzebra -\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22", ["thai.html"]),
                ("zqzebra -\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a", ["khmer.html"]),
                ("zqzebra -\uff76\uff80\uff76\uff85", ["kana.html"]),
                ("zqzebra -abc\u65e5\u672c\u8a9e", ["mixed.html"]),
                ("zqzebra -\u300c\u6587\u5b57\u300d", ["marks.html"]),
                ("zqzebra -\uff08\u6ce8\uff09", ["marks.html"]),
                ("zqzebra -\u3392zqfreq", ["mhz.html"]),
                ("zqzebra -title:foobar.html", ["foobar.html"]),
                ("zqzebra NOT foo:bar", ["foobar.html"]),
                ("zqzebra NOT \u65e5\u672c\u8a9e", ["cjk.html", "mixed.html"]),
                ("zqzebra " + LONG + " -zqhorse", ["horse.html"]),
        ):
            with self.subTest(typed=typed):
                _, hits, out = search(self.data, typed, count=100)
                wanted = re.sub(r" (NOT )?\S+$", "", typed)
                _, alone, _ = search(self.data, wanted, count=100)
                self.assertTrue(hits, out)
                self.assertLessEqual(set(urls(hits)), set(urls(alone)))
                for name in excluded:
                    self.assertNotIn(self.url(name), urls(hits))
        # The pages that hold the words apart are not excluded.
        _, hits, _ = search(self.data, "zqzebra -foo:bar -http://example.com", count=100)
        self.assertIn(self.url("bar.html"), urls(hits))
        self.assertIn(self.url("example.html"), urls(hits))

    def test_an_exclusion_goes_ahead_of_the_words_the_engine_cannot_take(self):
        typed = "zqzebra " + LONG + " -zqhorse"
        q = narrowing.read(typed)
        self.assertTrue(q.text.startswith("-zqhorse "), q.text)
        self.assertTrue(q.left_out)
        note = query.left_out_note(q)
        self.assertTrue(note.startswith("A search takes at most 79 terms and 1,990 bytes of a query; left out: "),
                        note)
        _, _, out = search(self.data, typed)
        self.assertEqual(out.splitlines()[-1], note)
        # Past the query's forty words, an exclusion still takes part.
        many = " ".join("zqw%d" % i for i in range(45))
        q = query.read("zqzebra %s -zqhorse" % many)
        self.assertIn("-zqhorse", q.words)
        self.assertNotIn("-zqhorse", q.left_out)
        self.assertIn("-zqhorse", q.text)


if __name__ == "__main__":
    unittest.main()

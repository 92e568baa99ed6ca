"""A user's query as the application reads it: only the prefixes of the
fields the indexer writes stay prefixes, any other "name:" of pasted text is
read as words; a query takes its first 40 words and says which it left out;
search.py and the page search and show it so."""
import sys
import unittest

from app_testing import SOURCE, IndexedPages, search, urls

sys.path.insert(0, SOURCE)
from app import engine, page, query, searcher  # noqa: E402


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
                ("-Error: x", "-Error  x", ["-Error", "x"]),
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


if __name__ == "__main__":
    unittest.main()

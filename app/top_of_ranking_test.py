"""The top of the ranking: among hits of equal score the page titled with
the query comes first, and paging slices one ranking; a question is asked for what it asks ("difference" kept), with or without its
question mark. Made-up pages, indexed by app/index.py and searched with
app/search.py as a user runs them."""
import os
import random
import sys
import unittest

from app_testing import SOURCE, IndexedPages, prose, search, urls

sys.path.insert(0, SOURCE)
from app import query  # noqa: E402

class Ties(IndexedPages):
    """Five pages whose titles all hold "data types", with the same body:
    they score alike, and the one titled "Data Types" is indexed first (the
    engine puts the later documents first among equals)."""
    TITLES = {"a-data-types.html": "Data Types", "b-numeric.html": "Numeric Data Types",
              "c-strings.html": "Data Types of Strings", "d-dates.html": "Dates and Data Types",
              "e-more.html": "More Data Types"}

    @classmethod
    def pages(cls):
        body = prose(random.Random(3), 300, ["data", "types"], 40)
        return {name: (title, [body]) for name, title in cls.TITLES.items()}

    def test_within_equal_scores_the_page_titled_with_the_query_is_first(self):
        for typed in ("data types", "Data Types", "what are data types"):
            with self.subTest(typed=typed):
                _, hits, _ = search(self.data, typed, count=5)
                self.assertEqual(len(hits), 5)
                self.assertEqual(len({h[1] for h in hits}), 1, hits)  # one score: a tie
                self.assertEqual(urls(hits)[0], self.url("a-data-types.html"))

    def test_paging_slices_one_ranking(self):
        first, whole, _ = search(self.data, "data types", count=5)
        for count in (1, 2, 3):
            pieces = []
            for start in range(1, 6, count):
                line, hits, _ = search(self.data, "data types", start=start, count=count)
                self.assertEqual(line.split(";")[0], first.split(";")[0])  # the same total
                pieces += hits
            self.assertEqual([h[3] for h in pieces], urls(whole), count)
            self.assertEqual([h[0] for h in pieces], list(range(1, 6)))


class Questions(IndexedPages):
    @classmethod
    def pages(cls):
        rng = random.Random(11)
        return {
            # The page answering the question, among other questions.
            "faq.html": ("Programming FAQ", [prose(rng, 300), "What is the difference between a list and a "
                                             "tuple? Lists are mutable, tuples are not.", prose(rng, 300)]),
            # Pages that hold list and tuple often, but not the question.
            "lists.html": ("Lists and tuples", [prose(rng, 600, ["list", "tuple"], 30)]),
            "sequences.html": ("Sequence types: list, tuple", [prose(rng, 600, ["list", "tuple"], 25)]),
        }

    def test_a_question_keeps_its_content_words(self):
        for typed in ("what is the difference between a list and a tuple",
                      "What is the difference between a list and a tuple?",
                      "what's the difference between a list and a tuple ?"):
            with self.subTest(typed=typed):
                q = query.read(typed)
                self.assertIn("difference", q.text.lower())
                self.assertIn("tuple", q.asked)
                self.assertNotIn("what", [w.lower() for w in q.asked])

    def test_the_page_answering_a_question_is_first_with_or_without_its_mark(self):
        for typed in ("what is the difference between a list and a tuple",
                      "What is the difference between a list and a tuple?"):
            with self.subTest(typed=typed):
                _, hits, _ = search(self.data, typed)
                self.assertEqual(urls(hits)[0], self.url("faq.html"))


if __name__ == "__main__":
    unittest.main()

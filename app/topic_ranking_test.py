"""The pages most about a topic rank first: a page that repeats a topic's
words ranks above pages that mention them once, a page titled with a word
ranks above long pages that repeat it, and a question is searched for what
it asks about. Made-up pages, indexed by app/index.py and searched with
app/search.py as a user runs them."""
import os
import random
import unittest

from app_testing import IndexedPages, prose, search, urls


class TopicRanking(IndexedPages):
    @classmethod
    def pages(cls):
        rng = random.Random(7)
        pages = {
            # About 15 KB about sprocket tuning: the phrase in every 60 words.
            "tuning.html": ("Getting the best out of your gadget", [prose(rng, 2000, ["sprocket", "tuning"], 60)]),
            # The page of sprockets, short, and a long changelog that names
            # them on every line.
            "sprocket.html": ("sprocket \u2014 Sprocket objects", [prose(rng, 400, ["sprocket"], 80)]),
            "changes.html": ("What is new in Gadget", [prose(rng, 1500, ["sprocket", "gear"], 15)
                                                      for _ in range(10)] +
                             ["What is the difference between this and the last Gadget?"]),
            # The page about two things, in words of its own.
            "gears.html": ("Gears", [prose(rng, 300, ["sprocket", "gear"], 50),
                                     "A sprocket meshes with a chain, a gear with a gear: that is the "
                                     "difference between them."]),
        }
        # Short pages that mention the topic's words once each.
        for n in range(4):
            pages["mention-%d.html" % n] = ("Gadget part %d" % n, [prose(rng, 200, ["sprocket"]),
                                                                   prose(rng, 200, ["tuning"])])
        return pages

    def first(self, typed):
        _, hits, _ = search(self.data, typed)
        self.assertTrue(hits, typed)
        return os.path.basename(urls(hits)[0])

    def test_the_page_about_a_topic_ranks_above_pages_that_mention_it(self):
        # Its words and its phrase, repeated through a long page, count in
        # full rather than being throttled.
        self.assertEqual(self.first("sprocket tuning"), "tuning.html")
        self.assertEqual(self.first("tuning"), "tuning.html")

    def test_a_page_titled_with_a_word_ranks_above_long_pages_that_repeat_it(self):
        self.assertEqual(self.first("sprocket"), "sprocket.html")
        self.assertEqual(self.first("Sprocket"), "sprocket.html")

    def test_a_question_is_searched_for_what_it_asks_about(self):
        for typed in ("what is the difference between a sprocket and a gear",
                      "What's the difference between a sprocket and a gear",
                      "how do sprocket and gear differ"):
            with self.subTest(typed=typed):
                self.assertEqual(self.first(typed), "gears.html")


if __name__ == "__main__":
    unittest.main()

"""The pages most about a topic rank first: a page that repeats a topic's
words ranks above pages that mention them once, a page titled with a word
ranks above long pages that repeat it, and a question is searched for what
it asks about. Made-up pages, indexed by app/index.py and searched with
app/search.py as a user runs them."""
import os
import random
import shutil
import tempfile
import unittest

from app_testing import index, search, urls

FILLER = ("the module provides functions for working with data and files in a way that keeps programs short "
          "and clear while each object reports its state through methods that return values or raise "
          "errors when the input is not valid").split()


def prose(rng, words, plant=(), every=None):
    """words words of filler, with the words of plant put in every `every`
    words (once, near the middle, when every is None)."""
    out = [rng.choice(FILLER) for _ in range(words)]
    for k, word in enumerate(plant):
        for at in ([words // 2 + k] if every is None else range(every // 2 + k, words, every)):
            out[at] = word
    return " ".join(out)


class TopicRanking(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-topic-")
        docs = os.path.join(cls.tmp, "docs")
        os.mkdir(docs)
        rng = random.Random(7)
        pages = {
            # About 15 KB about sprocket tuning: the phrase in every 60 words.
            "tuning.html": ("Getting the best out of your gadget", [prose(rng, 2000, ["sprocket", "tuning"], 60)]),
            # The page of sprockets, short, and a long changelog that names
            # them on every line.
            "sprocket.html": ("sprocket \u2014 Sprocket objects", [prose(rng, 400, ["sprocket"], 80)]),
            "changes.html": ("What is new in Gadget", [prose(rng, 1500, ["sprocket", "gear"], 15)
                                                      for _ in range(10)]),
            # A comparison of two things.
            "gears.html": ("Gears", [prose(rng, 300, ["sprocket", "gear"], 50),
                                     "The difference between a sprocket and a gear is the chain."]),
        }
        # Short pages that mention the topic's words once each.
        for n in range(4):
            pages["mention-%d.html" % n] = ("Gadget part %d" % n, [prose(rng, 200, ["sprocket"]),
                                                                   prose(rng, 200, ["tuning"])])
        for name, (title, paragraphs) in pages.items():
            with open(os.path.join(docs, name), "w", encoding="utf-8") as f:
                f.write("<html><head><title>%s</title></head><body>%s</body></html>" % (
                    title, "".join("<p>%s</p>" % p for p in paragraphs)))
        cls.docs = docs
        cls.data = os.path.join(cls.tmp, "data")
        index(cls.data, docs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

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

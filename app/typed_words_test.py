"""Random words of any script typed alone, quoted and excluded, against
made-up pages that hold them: alone or quoted, a word finds the page that
holds it; excluded ("-" or NOT), it never lists a page that holds it, nor
a page that the other words alone would not find. Seeded (VORLANE_SEED picks another
seed), so that a failure comes back."""
import os
import random
import shutil
import sys
import tempfile
import unittest

from app_testing import SOURCE, index, write_pages

sys.path.insert(0, SOURCE)
from app import datadir, engine, narrowing, searcher  # noqa: E402

SEED = int(os.environ.get("VORLANE_SEED") or 63)
WORDS = 70
PAGES = 40
WORDS_A_PAGE = 4


def chars(rng, first, last, low, high, alphabet=None):
    """A run of low..high characters of first..last (of the first alphabet
    of them, when given: a small alphabet makes runs share their pairs)."""
    return "".join(chr(rng.randint(first, last if alphabet is None else first + alphabet - 1))
                   for _ in range(rng.randint(low, high)))


def latin(rng, low=3, high=10):
    return "zq" + "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(low, high)))


def earlier(rng, words, make):
    """A word made before (so that pages share the parts of words), else a
    new one of make."""
    return rng.choice(words) if words and rng.random() < 0.7 else make(rng)


def cjk(rng, low=1, high=8):
    return chars(rng, 0x4E00, 0x9FFF, low, high, 10)


# Classes of words, each a function of the random generator and the words
# made so far. Words of the engine's code page run past the 49 bytes the
# engine holds of a word (both sides keep its first 49); words of other
# scripts run past the bytes of a token.
CLASSES = [
    ("latin", lambda rng, w: latin(rng)),
    ("accented", lambda rng, w: latin(rng, 2, 4) + rng.choice("\u00e9\u00fc\u00df\u00e7\u00f1\u00e5")
     + latin(rng, 1, 3)[2:]),
    ("long latin", lambda rng, w: latin(rng, 38, 90)),
    ("cjk", lambda rng, w: cjk(rng)),
    ("long cjk", lambda rng, w: cjk(rng, 20, 40)),
    ("hangul", lambda rng, w: chars(rng, 0xAC00, 0xD7A3, 2, 6, 8)),
    ("thai", lambda rng, w: chars(rng, 0x0E01, 0x0E2E, 2, 9, 8)),
    ("lao", lambda rng, w: chars(rng, 0x0E81, 0x0EAE, 2, 6, 8)),
    ("khmer", lambda rng, w: chars(rng, 0x1780, 0x17A2, 2, 6, 8)),
    ("myanmar", lambda rng, w: chars(rng, 0x1000, 0x1020, 2, 6, 8)),
    ("half-width kana", lambda rng, w: chars(rng, 0xFF66, 0xFF9D, 2, 6, 8)),
    ("arabic", lambda rng, w: chars(rng, 0x0628, 0x063A, 3, 8)),
    ("long arabic", lambda rng, w: chars(rng, 0x0628, 0x063A, 20, 35)),
    ("cyrillic with marks", lambda rng, w: "".join(chr(rng.randint(0x0430, 0x044F)) + rng.choice(["", "\u0301"])
                                                   for _ in range(rng.randint(3, 7)))),
    ("devanagari", lambda rng, w: "".join(chr(rng.randint(0x0915, 0x0939))
                                          + rng.choice(["", "\u093f", "\u0947", "\u094d"])
                                          for _ in range(rng.randint(2, 5)))),
    ("mixed scripts", lambda rng, w: latin(rng, 1, 3) + cjk(rng, 2, 4)),
    ("in marks", lambda rng, w: rng.choice(["\u300c%s\u300d", "\uff08%s\uff09", "\u3010%s\u3011"]) % rng.choice(
        [cjk(rng, 2, 4), latin(rng)])),
    ("with a colon", lambda rng, w: "%s:%s" % (earlier(rng, w, latin), earlier(rng, w, latin))),
    ("url", lambda rng, w: "http://%s.example/%s" % (earlier(rng, w, latin), earlier(rng, w, latin))),
]


def made_up(rng):
    """(words, {page name: the words it holds}): each word held by at least
    one page."""
    words = []
    while len(words) < WORDS:
        name, make = CLASSES[len(words) % len(CLASSES)]
        word = make(rng, [w for w in words if w.isascii() and w.isalnum()])
        if word not in words:
            words.append(word)
    pages = {"p%02d.html" % i: [] for i in range(PAGES)}
    names = sorted(pages)
    for k, word in enumerate(words):
        pages[names[k % PAGES]].append(word)
    for name in names:
        while len(pages[name]) < WORDS_A_PAGE:
            word = rng.choice(words)
            if word not in pages[name]:
                pages[name].append(word)
    return words, pages


class TypedWords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rng = random.Random(SEED)
        cls.words, cls.held = made_up(rng)
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-typed-")
        docs = os.path.join(cls.tmp, "docs")
        # Each word stands apart from the filler around it.
        write_pages(docs, {name: ("Page %s" % name, ["filler text %s here" % w for w in words])
                           for name, words in cls.held.items()})
        cls.data = os.path.join(cls.tmp, "data")
        index(cls.data, docs)
        cls.url = {"file://%s/%s" % (docs, name): name for name in cls.held}
        engine.start_engine()
        cls.dbs = searcher.open_for_search(datadir.searchable(cls.data))

    @classmethod
    def tearDownClass(cls):
        for db in cls.dbs:
            engine.close_database(db)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def found(self, typed):
        q = narrowing.read(typed)
        self.assertEqual(q.left_out, [], typed)
        r = searcher.search(q.text, self.dbs, 1, 100)
        return {self.url[h.url] for h in r.hits}

    def holding(self, word):
        return {name for name, words in self.held.items() if word in words}

    def test_a_word_is_found_alone_and_quoted_and_excluded_with_what_holds_it(self):
        rng = random.Random(SEED + 1)
        for k, word in enumerate(self.words):
            kind = CLASSES[k % len(CLASSES)][0]
            with self.subTest(seed=SEED, kind=kind, word=word):
                holding = self.holding(word)
                self.assertLessEqual(holding, self.found(word), "alone")
                self.assertLessEqual(holding, self.found('"%s"' % word), "quoted")
                # Another word, of a page that holds this one when there is
                # one, with this one excluded.
                page = rng.choice(sorted(holding))
                other = rng.choice([w for w in self.held[page] if w != word])
                alone = self.found(other)
                for typed in ("%s -%s" % (other, word), "%s NOT %s" % (other, word)):
                    found = self.found(typed)
                    self.assertEqual(found & holding, set(), typed)
                    self.assertLessEqual(found, alone, typed)


if __name__ == "__main__":
    unittest.main()

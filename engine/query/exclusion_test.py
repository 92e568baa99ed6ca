"""Excluded words against a model of the documents, in a process whose
posting limit (1,000) is below the lists of several words of databases
written under 40,000 (in a child process): no hit holds an excluded word or
phrase, and where the other terms' lists are whole the hits and the total
are the model's. A database written under 1,000 keeps only cut lists:
query_allhits then refuses to answer, naming the list."""
import json
import os
import random
import shutil
import tempfile
import unittest

import sorn
import vorlane_testing
from vorlane_index import ENGLISH

# Words and the share of documents that hold them: the first seven cross the
# limit of 1,000 in the larger database, the last three never do. A
# document's text lists its words in this order, so that "lemon peach plum"
# is a phrase of every document that holds all three.
WORDS = [("apple", 0.92), ("cherry", 0.7), ("grape", 0.5), ("melon", 0.42), ("kiwi", 0.12), ("lime", 0.06),
         ("fig", 0.03), ("lemon", 0.85), ("peach", 0.85), ("plum", 0.85)]
SIZES = {"x": 2600, "y": 1300, "cut": 2600}
PHRASE = ("lemon", "peach", "plum")


def documents(name):
    rng = random.Random(name)
    return [[w for w, share in WORDS if rng.random() < share] for _ in range(SIZES[name])]


WRITER = r"""
import sys
import sorn
from vorlane_index import ENGLISH, new_index
sys.path.insert(0, %(here)r)
from exclusion_test import SIZES, documents
sorn.cache_init(0, int(sys.argv[2]), 1)
sorn.lang_init("english", ENGLISH)
for name in sys.argv[3:]:
    path = sys.argv[1] + "/" + name
    new_index(path)
    db = sorn.open_db(path, "", 1, SIZES[name] + 100)
    for i, words in enumerate(documents(name)):
        doc = sorn.idoc()
        doc.update([(" ".join(words).encode() or b"nothing", b"", 1, 1, 1, 1, 3)], [], "english")
        doc.insert(db, b"d%%d" %% i, b"", b"", b"http://fruit.example.org/%%d" %% i, b"", 0, 0, 0, 0, 0,
                   b"\0" * 8, 0, 0, [])
    sorn.save_db(db)
    sorn.quit_db(db)
""" % {"here": os.path.dirname(os.path.abspath(__file__))}


class Fixture:
    tmp = None
    dbs = {}
    docs = {}


def setUpModule():
    Fixture.tmp = tempfile.mkdtemp(prefix="vorlane-exclusion-")
    for limit, names in ((40000, ["x", "y"]), (1000, ["cut"])):
        r = vorlane_testing.run_child(WRITER, Fixture.tmp, str(limit), *names, timeout=300)
        if r.returncode != 0:
            raise AssertionError(r.stderr[-2000:])
    sorn.cache_init(0, 1000, 1)
    sorn.lang_init("english", ENGLISH)
    for name in SIZES:
        Fixture.dbs[name] = sorn.open_db(os.path.join(Fixture.tmp, name), "", 1, 0)
        Fixture.docs[Fixture.dbs[name]] = [set(words) for words in documents(name)]


def tearDownModule():
    for ident, _ in sorn.list():
        sorn.quit_db(ident)
    shutil.rmtree(Fixture.tmp, ignore_errors=True)


def holds(words, item):
    """Whether a document's words hold a word or (a tuple) a phrase."""
    return set(item) <= words if isinstance(item, tuple) else item in words


def model(dbs, optional=(), required=(), excluded=()):
    """(db, docid) of the documents the query's marks select."""
    out = set()
    for db in dbs:
        for docid, words in enumerate(Fixture.docs[db]):
            if required and not all(holds(words, w) for w in required):
                continue
            if not required and not any(holds(words, w) for w in optional):
                continue
            if any(holds(words, w) for w in excluded):
                continue
            out.add((db, docid))
    return out


class Exclusion(unittest.TestCase):
    def test_the_lists_cross_the_limit(self):
        x = Fixture.dbs["x"]
        for word, share in WORDS:
            n = sum(word in d for d in Fixture.docs[x])
            self.assertEqual(n > 1000, share > 0.2, word)
        self.assertGreater(len(model([x], required=[PHRASE])), 1000)

    def test_hits_and_totals_are_the_models(self):
        x, y = Fixture.dbs["x"], Fixture.dbs["y"]
        cases = [
            ("kiwi -apple", dict(optional=["kiwi"], excluded=["apple"])),
            ("kiwi lime -cherry -grape", dict(optional=["kiwi", "lime"], excluded=["cherry", "grape"])),
            ("+kiwi +lime -melon", dict(required=["kiwi", "lime"], excluded=["melon"])),
            ("kiwi AND lime NOT apple", dict(required=["kiwi", "lime"], excluded=["apple"])),
            ("fig -apple -cherry", dict(optional=["fig"], excluded=["apple", "cherry"])),
            ('kiwi -"lemon peach plum"', dict(optional=["kiwi"], excluded=[PHRASE])),
            ('+kiwi -"lemon peach plum" -melon', dict(required=["kiwi"], excluded=[PHRASE, "melon"])),
        ]
        for dbs in ([x], [y], [x, y]):
            for text, marks in cases:
                with self.subTest(text=text, dbs=len(dbs)):
                    want = model(dbs, **marks)
                    self.assertLess(len(want), 500)
                    total, _, _, hits = sorn.query(1, 500, ["english"], text, dbs, 0, 0, 0)
                    self.assertEqual({(h[12], h[13]) for h in hits}, want)
                    self.assertEqual(total, len(want))

    def test_a_cut_list_beside_an_excluded_one_never_brings_its_words(self):
        x, y = Fixture.dbs["x"], Fixture.dbs["y"]
        for text, excluded in (("apple -kiwi", ["kiwi"]), ("cherry grape -lemon", ["lemon"]),
                               ('melon -"lemon peach plum"', [PHRASE]), ("+apple +cherry -grape -lime", ["grape", "lime"])):
            with self.subTest(text=text):
                total, _, _, hits = sorn.query(1, 500, ["english"], text, [x, y], 0, 0, 0)
                self.assertGreater(len(hits), 0)
                self.assertGreaterEqual(total, len(hits))
                for h in hits:
                    words = Fixture.docs[h[12]][h[13]]
                    self.assertFalse(any(holds(words, w) for w in excluded), (h[13], words))

    def test_allhits_lists_every_match_or_names_a_cut_list(self):
        x, cut = Fixture.dbs["x"], Fixture.dbs["cut"]
        for text, marks in (("apple", dict(optional=["apple"])), ("grape -cherry", dict(optional=["grape"], excluded=["cherry"])),
                            ('+melon +"lemon peach plum"', dict(required=["melon", PHRASE]))):
            with self.subTest(text=text):
                got = [t[-1] for t in sorn.query_allhits("english", text, x)]
                self.assertEqual(got, sorted(d for _, d in model([x], **marks)))
        with self.assertRaises(sorn.error) as cm:
            sorn.query_allhits("english", "kiwi -apple", cut)
        n = sum("apple" in d for d in Fixture.docs[cut])
        self.assertEqual(str(cm.exception), 'failed: query_each2: the list of "apple" in %s holds 1000 of its %d '
                         'documents' % (os.path.join(Fixture.tmp, "cut"), n))
        # Lists that were never cut still answer.
        got = [t[-1] for t in sorn.query_allhits("english", "fig", cut)]
        self.assertEqual(got, sorted(d for _, d in model([cut], optional=["fig"])))


if __name__ == "__main__":
    unittest.main()

"""Queries in a process whose posting limit (1,000) is below the one the
databases were written under (40,000, in a child process): a term list
longer than the limit is cut to its best postings and the total becomes
an estimate (query_allhits reads it whole); a query whose term records
cannot be had raises sorn.error naming the database; a response that outgrows its area gets the room it
needs."""
import json
import os
import shutil
import struct
import tempfile
import unittest

import sorn
import vorlane_testing
from vorlane_index import ENGLISH

LETTERS = "bcdfghjkmnpqrtvwxz"
# Sixty words of documents 2400..2999 (600 postings each), given as terms
# of their own (no word pairs): more records of the largest arena's size
# than it has slots after cache_init(0, 1000, ...).
FILL = ["vorl" + a + b for a in LETTERS[:4] for b in LETTERS][:60]
# "common" in documents 0..2399 with stored scores of six classes (document
# i has class i % 6); 12,000 documents in all, so that the classes rank
# apart.
FREQ = [1, 4, 12, 30, 70, 127]
NDOCS = 12000
COMMON = 2400

WRITER = r"""
import json, sys
import sorn
from vorlane_index import ENGLISH, new_index
big, small = sys.argv[1], sys.argv[2]
FILL, FREQ, NDOCS, COMMON = %r, %r, %d, %d
sorn.cache_init(0, 40000, 1)
sorn.lang_init("english", ENGLISH)

def write(path, docs):
    new_index(path)
    db = sorn.open_db(path, "", 1, len(docs) + 100)
    for i, (text, terms) in enumerate(docs):
        doc = sorn.idoc()
        doc.update([(text, b"", 1, 1, 1, 1, 3)], terms, "english")
        doc.insert(db, b"t%%d" %% i, b"", b"", b"http://cut.example.org/%%d" %% i, b"", 0, 0, 0, 0, 0, b"\0" * 8,
                   0, 0, [])
    sorn.save_db(db)
    sorn.quit_db(db)

docs = []
for i in range(NDOCS):
    if i < COMMON:
        docs.append((b"plain", [("common", FREQ[i %% 6])]))
    elif i < COMMON + 600:
        docs.append((b"plain", [(w, 1) for w in FILL]))
    else:
        docs.append((b"plain", []))
write(big, docs)
write(small, [(b"plain", [("common", 127)])] * 5)

# The same queries under the limit the databases were written with: whole
# term lists, exact totals.
b, s = sorn.open_db(big, "", 1, 0), sorn.open_db(small, "", 1, 0)
def q(text, dbs):
    r = sorn.query(1, 10, ["english"], text, dbs, 0, 0, 0)
    return [r[0], [h[0] for h in r[3]]]
print(json.dumps({"big": q("common", [b]), "both": q("common", [b, s]),
                  "allhits": sorted(t[-1] for t in sorn.query_allhits("english", "common", b))}))
""" % (FILL, FREQ, NDOCS, COMMON)


class Fixture:
    tmp = big = small = None
    big_path = small_path = None
    whole = None  # what the writer found with whole term lists


def setUpModule():
    Fixture.tmp = tempfile.mkdtemp(prefix="vorlane-cut-")
    Fixture.big_path = os.path.join(Fixture.tmp, "big")
    Fixture.small_path = os.path.join(Fixture.tmp, "small")
    r = vorlane_testing.run_child(WRITER, Fixture.big_path, Fixture.small_path, timeout=300)
    if r.returncode != 0:
        raise AssertionError(r.stderr[-2000:])
    Fixture.whole = json.loads(r.stdout.splitlines()[-1])
    # The smallest arenas there are: 50 slots each.
    sorn.cache_init(0, 1000, 1)
    sorn.lang_init("english", ENGLISH)
    Fixture.big = sorn.open_db(Fixture.big_path, "", 1, 0)
    Fixture.small = sorn.open_db(Fixture.small_path, "", 1, 0)


def tearDownModule():
    for ident, _ in sorn.list():
        sorn.quit_db(ident)
    shutil.rmtree(Fixture.tmp, ignore_errors=True)


def query(text, dbs, count=10):
    return sorn.query(1, count, ["english"], text, list(dbs), 0, 0, 0)


def doc_number(url):
    return int(url.rsplit("/", 1)[1])


class CutTermLists(unittest.TestCase):
    def test_the_total_is_the_estimate_and_the_best_hits_rank_first(self):
        whole_total, whole_scores = Fixture.whole["big"]
        self.assertEqual(whole_total, COMMON)
        total, documents, terms, hits = query("common", [Fixture.big])
        # One term: its document frequency, which the cut record keeps.
        self.assertEqual(total, COMMON)
        self.assertEqual(documents, NDOCS)
        self.assertEqual(terms, [("common", COMMON)])
        self.assertEqual([h[0] for h in hits], whole_scores)
        self.assertEqual(sorted((h[0] for h in hits), reverse=True), [h[0] for h in hits])
        # The best class of stored scores.
        self.assertEqual({doc_number(h[3]) % 6 for h in hits}, {5})
        # With a second database: both shares.
        both = query("common", [Fixture.big, Fixture.small])
        self.assertEqual(both[0], Fixture.whole["both"][0])
        self.assertEqual(both[0], COMMON + 5)
        self.assertEqual(len(both[3]), 10)

    def test_allhits_reads_the_cut_list_whole(self):
        # The list is cut in the cache only: query_allhits reads it whole
        # from the term file, every document as under the writer's limit.
        found = [t[-1] for t in sorn.query_allhits("english", "common", Fixture.big)]
        self.assertEqual(found, Fixture.whole["allhits"])
        self.assertEqual(len(found), COMMON)
        urls = [doc_number(t[2]) for t in sorn.query_allhits("english", "common", Fixture.big)]
        self.assertEqual(urls, list(range(COMMON)))


class Failures(unittest.TestCase):
    def setUp(self):
        while sorn.reap_query_buffers():
            pass
        self.log = []
        sorn.set_log_handler(0x40000002, lambda level, text: self.log.append(text))

    def tearDown(self):
        sorn.set_log_handler(0, lambda level, text: None)

    def test_more_records_than_slots_raise_naming_the_database(self):
        # Sixty records for the arena of 1,000 postings, which has 50 slots:
        # the fifty-first lookup finds every slot held by this query.
        text = " ".join(FILL)
        with self.assertRaises(sorn.error) as cm:
            query(text, [Fixture.small, Fixture.big])
        self.assertEqual(str(cm.exception), "Query failed in %s: term records could not be had" % Fixture.big_path)
        self.assertTrue(any("could not be had; the query failed" in m for m in self.log))
        # The buffer went back to the pool, and the slots were given back.
        self.assertEqual(sorn.reap_query_buffers(), 1)
        r = query(" ".join(FILL[:40]), [Fixture.big])
        self.assertEqual((r[0], len(r[3])), (600, 10))
        with self.assertRaises(sorn.error) as cm:
            sorn.query_allhits("english", text, Fixture.big)
        self.assertEqual(str(cm.exception),
                         "failed: query_each2: term records of %s could not be had" % Fixture.big_path)
        self.assertEqual(len(sorn.query_allhits("english", " ".join(FILL[:40]), Fixture.big)), 600)

    def test_a_damaged_term_record_raises_naming_the_database(self):
        # The record of "common" (2,400 postings: 9,620 bytes, read through
        # its directory entry) with another hash than its entry's.
        path = os.path.join(Fixture.tmp, "damaged")
        shutil.copytree(Fixture.big_path, path)
        with open(os.path.join(path, "dir"), "rb") as f:
            data = f.read()
        entries = [struct.unpack_from("<4I", data, at) for at in range(16, len(data), 16)]
        common = [e for e in entries if e[3] >> 8 == (COMMON + 5) * 4]
        self.assertEqual(len(common), 1)
        _, _, offset, size_part = common[0]
        with open(os.path.join(path, "tf%d" % (size_part & 0xFF)), "r+b") as f:
            f.seek(offset)
            hash1 = struct.unpack("<I", f.read(4))[0]
            f.seek(offset)
            f.write(struct.pack("<I", hash1 ^ 1))
        damaged = sorn.open_db(path, "", 1, 0)
        try:
            with self.assertRaises(sorn.error) as cm:
                query("common", [Fixture.small, damaged])
            self.assertEqual(str(cm.exception), "Query failed in %s: term records could not be had" % path)
            self.assertTrue(any("idbm_find: dir entry hash != rec hash" in m for m in self.log))
            self.assertEqual(sorn.reap_query_buffers(), 1)
        finally:
            sorn.quit_db(damaged)

    def test_a_response_larger_than_an_area_reaches_hit_500(self):
        # 45 terms in each of 600 documents: their blocks over 500 hits need
        # more than one response area; the response gets the room it needs,
        # alone and beside 47 other databases, and nothing overruns.
        text = " ".join(FILL[:45])
        for others in (0, 47):
            with self.subTest(databases=1 + others):
                named = [Fixture.big] + [sorn.open_db(Fixture.small_path, "", 1, 0) for _ in range(others)]
                try:
                    for start in (1, 491):
                        r = sorn.query(start, 10, ["english"], text, named, 0, 0, 0)
                        self.assertEqual((r[0], len(r[3])), (600, 10))
                    r = sorn.query(491, 10, ["english"], text, named, 0, 0, 1)
                    self.assertEqual([len(h[14]) for h in r[3]], [40] * 10)
                finally:
                    for db in named[1:]:
                        sorn.quit_db(db)
        self.assertFalse([m for m in self.log if "OVERRUN" in m])


if __name__ == "__main__":
    unittest.main()

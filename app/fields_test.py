"""Short pages are not buried under long ones: a database scores a word by
how often a page holds it, whatever the page's length, so app/index.py weighs
a body's words more the shorter the body. A short page that holds the
words of a query once ranks above long pages that hold them a few times
each; a page whose title holds a word still ranks above a short page whose
body repeats it. Made-up pages, indexed by app/index.py and searched with
app/search.py as a user runs them."""
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from app_testing import INDEX, SEARCH, SERVER, SOURCE, page, prose

sys.path.insert(0, SOURCE)
from app import engine, fields  # noqa: E402
from app.text import engine_words  # noqa: E402

HIT = re.compile(r"^\s*\d+\. \[\s*\d+\] (.*)$")

# The digest of what the indexer hands the engine (handed()) for each
# INDEXING it was pinned at. A change of a field, a weight, a window, a stop
# word, the title record or the words of a text changes it: raise
# fields.INDEXING, so that pages indexed otherwise are indexed again, and
# pin the new digest beside it.
PINNED = {3: "637501b500a00de1", 4: "9b8505aebdadf605", 5: "072154ced5bb7204", 6: "b1e9f6a8a1b5025a",
          7: "ed70b8a737bce1e7"}

# Sample documents: (title, URL, body bytes).
SAMPLES = [
    ("Привет, Café crème: 日本語 — os.path", "file:///doc/a%20b/x.html",
     b"word " * 10 + b"\n" + bytes(range(32, 256))),
    ("", "http://docs.example.org/library/functions.html?q=1#x", b""),
    ("A title " * 40, "file:///x.txt", b"short body"),
    ("Long", "file:///long.html", (b"lorem ipsum dolor\n" * 12000) + b"x" * 90000),
]


def handed(tmp):
    """The Fields, terms and title records the indexer makes of SAMPLES, the
    weight of bodies of every size, the stop words and the engine's
    language, as one text."""
    path = os.path.join(tmp, "doc.html")
    with open(path, "wb") as f:
        f.write(b"x")
    os.utime(path, (1700000000, 1700000000))
    os.environ["VORLANE_DOWNLOAD_DATE"] = "1700000001"
    out = [engine.LANGUAGE, engine.STOP_WORDS, [fields.body_weight(n) for n in range(0, 2000000, 997)]]
    for k, (title, url, body) in enumerate(SAMPLES):
        cs = bytes(range(k, k + 8))
        body_parts, short, terms = fields.fields(engine_words(title), url, body, cs,
                                                 b"an introduction" if k == 0 else None)
        record = fields.title_record(path, "html" if k % 2 else "plain", url, title, title + " summary " * k, cs)
        out.append(([f.arguments() for f in body_parts], [f.arguments() for f in short], terms, record))
    return repr(out)

class ShortPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-rank-")
        folder = os.path.join(cls.tmp, "pages")
        os.makedirs(folder)
        rng = random.Random(5)
        pages = {
            # About 1.4 KB: each query word once.
            "gadget-services.html": page("Gadget Services", [prose(rng, 200, ["zorblat", "quimbly"])]),
            # A page whose title holds a word, and a short page that repeats
            # it in every line.
            "frobnitz.html": page("The frobnitz reference", [prose(rng, 1500, ["frobnitz"], every=400)]),
            "frobnitz-notes.html": page("Gadget notes", [prose(rng, 220, ["frobnitz"], every=20)]),
        }
        # Long pages (about 150 KB) that hold both words five times each, far
        # apart, as a changelog mentions what many short pages are about.
        for n in range(3):
            paragraphs = [prose(rng, 1200, ["zorblat", "quimbly"] if k % 3 == 1 else ()) for k in range(15)]
            pages["whatsnew-%d.html" % n] = page("What is new in Gadget %d" % n, paragraphs)
        for name, text in pages.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        cls.folder = folder
        cls.data = os.path.join(cls.tmp, "data")
        cls.index(cls.data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def index(cls, data, script=None):
        """index.py's summary line of one run over the pages (script: the
        text of a -child script to run instead)."""
        path = INDEX
        if script:
            path = os.path.join(cls.tmp, "former_index.py")
            with open(path, "w") as f:
                f.write(script)
        argv = [SERVER, "-child", path]
        r = subprocess.run(argv + ["--data", data, cls.folder], capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise AssertionError("index.py failed (%d): %s%s" % (r.returncode, r.stdout, r.stderr))
        return r.stdout.strip().splitlines()[-1]

    def titles(self, *query, data=None):
        r = subprocess.run([SERVER, "-child", SEARCH, "--data", data or self.data,
                            "--", *query], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [m.group(1) for m in map(HIT.match, r.stdout.splitlines()) if m]

    def test_short_page_above_long_pages_that_hold_its_words_more_often(self):
        for query in (["zorblat", "quimbly"], ["zorblat"], ["quimbly"]):
            with self.subTest(query=query):
                hits = self.titles(*query)
                self.assertEqual(len(hits), 4, hits)
                self.assertEqual(hits[0], "Gadget Services", hits)

    def test_title_still_above_a_short_body_that_repeats_the_word(self):
        self.assertEqual(self.titles("frobnitz"), ["The frobnitz reference", "Gadget notes"])

    def test_pages_indexed_with_the_former_weights_are_indexed_again(self):
        # index.py as it weighed every page before: body words 1, titles 40,
        # nothing in the title record's extra word.
        former = FORMER_INDEX % {"source": SOURCE}
        data = os.path.join(self.tmp, "former")
        self.assertIn("6 new, 0 changed", self.index(data, former))
        self.assertEqual(self.titles("zorblat", "quimbly", data=data)[0], "What is new in Gadget 2")
        self.assertIn("0 new, 6 changed, 0 unchanged", self.index(data))
        self.assertEqual(self.titles("zorblat", "quimbly", data=data), self.titles("zorblat", "quimbly"))
        self.assertIn("0 new, 0 changed, 6 unchanged", self.index(data))


class Pinned(unittest.TestCase):
    def test_what_the_indexer_hands_the_engine_is_pinned_to_indexing(self):
        tmp = tempfile.mkdtemp()
        try:
            digest = hashlib.sha256(handed(tmp).encode("utf-8")).hexdigest()[:16]
        finally:
            shutil.rmtree(tmp)
        self.assertEqual(PINNED.get(fields.INDEXING), digest,
                         "what the indexer hands the engine changed: raise fields.INDEXING and pin %s" % digest)


FORMER_INDEX = """
import sys
sys.path.insert(0, %(source)r)
from app import fields, index
fields.INDEXING = 0
fields.TITLE_WEIGHT = 40
fields.BODY_WINDOW = 3
fields.body_weight = lambda nbytes: 1
sys.exit(index.main(sys.argv[1:]))
"""


if __name__ == "__main__":
    unittest.main()

"""The top of the ranking: a page that is mostly links to the other pages of
its collection (an index) ranks below the pages it links for their words
and stays findable by its own title; among hits of equal score the page
titled with the query comes first, and paging slices one ranking; a
question is asked for what it asks ("difference" kept), with or without its
question mark. Made-up pages, indexed by app/index.py and searched with
app/search.py as a user runs them."""
import os
import random
import sys
import unittest

from app_testing import SOURCE, IndexedPages, index, prose, search, urls

sys.path.insert(0, SOURCE)
from app import engine, fields, query, reader, searcher, text  # noqa: E402

TOPICS = ["sprocket", "flange", "gasket", "bearing", "spindle", "ratchet", "pulley", "camshaft", "piston",
          "valve", "washer", "bushing", "coupling", "axle", "lever", "hinge", "spring", "nozzle", "shim", "rivet"]
USES = ["adjusting", "cleaning", "fitting", "greasing", "measuring", "ordering", "replacing", "storing"]


def index_page():
    """A page of links to the chapters, an entry for each use of each part
    (as a manual's index has): it names each part many times."""
    items = "".join('<li><a href="%s.html#%s">%s, %s</a></li>\n' % (t, u, t, u) for t in TOPICS for u in USES)
    return ('<html><head><title>Parts Index</title></head><body><div role="main"><h1>Parts Index</h1>'
            '<p>%s</p><ul>%s</ul></div></body></html>' % (INTRO, items))


# What the index says of itself before its list.
INTRO = "Every fitting of the workshop's quarterly overhaul is listed here by its use."


def link_page(links, text, nav=0, outside=0):
    """A page of a paragraph of text and links to other pages; nav links in
    a navigation bar, outside links to another site."""
    bar = "<nav>%s</nav>" % "".join('<a href="p%d.html">page %d</a>' % (i, i) for i in range(nav))
    own = "".join('<li><a href="p%d.html">part number %d</a></li>' % (i, i) for i in range(links))
    far = "".join('<li><a href="http://example.org/%d">outside page %d</a></li>' % (i, i) for i in range(outside))
    return ("<html><head><title>T</title></head><body>%s<h1>T</h1><p>%s</p><ul>%s%s</ul>"
            "<a href=\"#top\">%s</a></body></html>" % (bar, text, own, far, "top " * 50)).encode()


class Aggregators(unittest.TestCase):
    def test_a_page_of_links_to_other_pages_is_told_apart(self):
        words = " ".join(["word"] * 120)
        for html, aggregator in (
                (link_page(40, "a few words"), True),
                (link_page(19, "a few words"), False),           # too few links
                (link_page(40, words * 3), False),               # mostly its own text
                (link_page(5, "a few words", nav=60), False),    # the links are navigation
                (link_page(5, "a few words", outside=60), False),  # links to another site
                (index_page().encode(), True),
        ):
            with self.subTest(html=html[:200]):
                self.assertEqual(reader.read("html", "file:///d/t.html", html, links=True)[3] is not None, aggregator)


    def test_an_index_weighs_its_introduction_as_any_page_and_its_list_less(self):
        _, _, body, own = reader.read("html", "file:///d/genindex.html", index_page().encode(), links=True)
        self.assertIn(b"quarterly overhaul", own)
        self.assertNotIn(b"quarterly", body)
        self.assertIn(b"sprocket, adjusting", body)
        parts, _, _ = fields.fields(b"Parts Index", "file:///d/genindex.html", body, bytes(8), own)
        weight = fields.body_weight(len(body) + len(own))
        self.assertEqual([(p.text, p.weight, p.window) for p in parts[:1]], [(own, weight, fields.BODY_WINDOW)])
        self.assertEqual({(p.weight, p.window) for p in parts[1:]},
                         {(max(1, round(weight * fields.AGGREGATOR_FACTOR)), fields.AGGREGATOR_WINDOW)})


class IndexPages(IndexedPages):
    @classmethod
    def pages(cls):
        # Each part's chapter, titled otherwise, names it now and then.
        rng = random.Random(65)
        return {t + ".html": ("Chapter %d" % k, [prose(rng, 1200, [t], 200)]) for k, t in enumerate(TOPICS)}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The index page, indexed by a second run.
        with open(os.path.join(cls.docs, "genindex.html"), "w") as f:
            f.write(index_page())
        index(cls.data, cls.docs)

    def test_the_pages_an_index_links_rank_above_it_for_their_words(self):
        for part in TOPICS[::4]:
            with self.subTest(part=part):
                _, hits, _ = search(self.data, part)
                found = urls(hits)
                self.assertEqual(found[0], self.url(part + ".html"))
                self.assertIn(self.url("genindex.html"), found)  # still found, lower

    def test_an_index_stays_findable_by_its_title_and_introduction(self):
        for typed in ("parts index", '"quarterly overhaul"', "workshop quarterly overhaul"):
            with self.subTest(typed=typed):
                _, hits, _ = search(self.data, typed)
                self.assertEqual(urls(hits)[0], self.url("genindex.html"))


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

    # A page may ask whether the ranking holds a hit after it (as the
    # search page does, for its Next link): it gets the hits it would get
    # without.
    def test_more_tells_whether_hits_follow_and_changes_no_hit(self):
        engine.start_engine()
        q = query.read("data types")
        s = searcher.Searcher(self.data)
        try:
            whole = [h.url for h in s.search(q.text, 1, 10, asked=q.asked).hits]
            self.assertEqual(len(whole), 5)
            for start in range(1, 7):
                for count in range(1, 7):
                    with self.subTest(start=start, count=count):
                        r = s.search(q.text, start, count, asked=q.asked, more=True)
                        self.assertEqual([h.url for h in r.hits], whole[start - 1:start - 1 + count])
                        self.assertEqual(r.more, start + count - 1 < 5)
                        plain = s.search(q.text, start, count, more=True)
                        self.assertEqual(plain.more, start + count - 1 < 5)
        finally:
            s.close()


class NamesWithUnderscores(IndexedPages):
    """A module named with underscores is found by its name first, as any
    module is: its page is titled with it, the others use it more often."""

    @classmethod
    def pages(cls):
        rng = random.Random(7)
        out = {"main.html": ("__main__ \u2014 Top-level code environment", [prose(rng, 800, ["__main__"], 200)])}
        for k in range(4):
            out["use%d.html" % k] = ("Running scripts %d" % k, [prose(rng, 800, ["__main__"], 40)])
        return out

    def test_the_page_titled_with_the_name_is_first(self):
        _, hits, _ = search(self.data, "__main__")
        self.assertEqual(urls(hits)[0], self.url("main.html"))


class TieOrder(unittest.TestCase):
    """tie_order (which reads each title once and remembers its words)
    against the plainest ordering: every hit sorted by its score, then by
    title_rank of its title, then by the engine's order."""

    WORDS = ["data", "types", "type", "os.path", "os", "path", "function", "functions", "it's", "x-ray", "ray",
             "caf\u00e9", "\u00c9t\u00e9", "\u212aelvin", "kelvin", "\u0130stanbul", "\u65e5\u672c"]
    GLUE = [" \u2014 ", " \u2013 ", " | ", " - ", ": ", " ", ".", "-", "'", "", ":", " \u2014", "_"]

    def test_against_the_plainest_ordering(self):
        rng = random.Random(int(os.environ.get("VORLANE_SEED", "65")))
        moved = 0
        for _ in range(4000):
            hits = []
            for i in range(rng.randint(1, 12)):
                title = "".join(rng.choice(self.WORDS) + rng.choice(self.GLUE) for _ in range(rng.randint(0, 4)))
                title = rng.choice([title, title.upper(), title.title()])
                indexing = rng.choice([1, text.UTF8_RECORDS, 6])
                stored = title.encode("utf-8" if indexing >= text.UTF8_RECORDS else text.CODEPAGE, "replace")
                hits.append(engine.RankedHit._make([rng.randint(1, 4)] + [""] * 10 + [[], 0, i, [], 0])._replace(
                    title=stored.decode("latin-1"), indexing=indexing))
            hits.sort(key=lambda h: -h.score)
            asked = [rng.choice(self.WORDS) for _ in range(rng.randint(1, 3))]
            words = searcher.title_words(asked)
            model = sorted(hits, key=lambda h: (-h.score, searcher.title_rank(
                text.record_text(h.title, h.indexing), words), h.docid))
            got = searcher.tie_order(hits, words)
            self.assertEqual([h.docid for h in got], [h.docid for h in model], (asked, [h.title for h in hits]))
            moved += got != hits
        self.assertGreater(moved, 200)  # the cases reorder often enough to mean something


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

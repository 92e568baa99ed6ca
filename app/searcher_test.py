"""Searching beside a running indexer: app/search.py and a search that loops
in a process of its own, while app/index.py (at a capacity of two
documents, so that it publishes, merges and deletes all the time) indexes a
folder, re-indexes it with pages changed, and is killed at random moments.
No search fails; a page that exists before and after a run is found in one
version (the old one or the new one), never in none and never twice; a data
directory that truly cannot be searched gives one line naming it."""
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from app_testing import INDEX, SEARCH, SERVER, SOURCE, index, search

sys.path.insert(0, SOURCE)
from app import datadir, engine, searcher as searcher_module  # noqa: E402

PAGES = 60

# Searches DATA for "zqevery" (on every page) until the file STOP appears,
# and prints "ready" when it starts and then, as JSON, each search's total and whether a URL came twice,
# with the errors met.
READER = r"""
import json, os, sys
sys.path.insert(0, %(source)r)
from app import engine
from app.searcher import Searcher, SearchError
engine.start_engine()
data, stop = sys.argv[1], sys.argv[2]
searcher = Searcher(data)
seen = {"totals": [], "twice": 0, "errors": []}
print("ready", flush=True)
while not os.path.exists(stop):
    try:
        r = searcher.search("zqevery", 1, 100)
    except SearchError as e:
        seen["errors"].append(str(e))
        continue
    urls = [h.url for h in r.hits]
    seen["totals"].append(r.total)
    seen["twice"] += len(urls) != len(set(urls))
print(json.dumps(seen))
"""


def page(k, words):
    return "<html><head><title>Page %d</title></head><body><p>zqevery %s</p></body></html>" % (k, words)


class Pages(unittest.TestCase):
    """A folder of pages (docs) and a data directory (data) in a temporary
    folder; versions: the word each page holds now."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-live-")
        self.docs = os.path.join(self.tmp, "docs")
        self.data = os.path.join(self.tmp, "data")
        os.mkdir(self.docs)
        self.versions = {}

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, ks, word):
        for k in ks:
            with open(os.path.join(self.docs, "p%03d.html" % k), "w") as f:
                f.write(page(k, word))
            self.versions[k] = word


class Beside(Pages):
    def setUp(self):
        super().setUp()
        self.reader_script = os.path.join(self.tmp, "reader.py")
        with open(self.reader_script, "w") as f:
            f.write(READER % {"source": SOURCE})

    def indexer(self):
        return subprocess.Popen([SERVER, "-child", INDEX, "--data", self.data,
                                 "--capacity", "2", self.docs],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def beside(self, runs):
        """Runs runs() while a reader searches in a loop and search.py is run
        again and again; returns what the reader saw and the search.py runs
        that failed."""
        stop = os.path.join(self.tmp, "stop")
        if os.path.exists(stop):
            os.unlink(stop)
        reader = subprocess.Popen([SERVER, "-child", self.reader_script, self.data, stop],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(reader.stdout.readline(), "ready\n")
        failed = []
        searches = 0
        try:
            for proc in runs():
                while proc.poll() is None:
                    r = subprocess.run([SERVER, "-child", SEARCH, "--data",
                                        self.data, "zqevery"], capture_output=True, text=True, timeout=120)
                    searches += 1
                    # Before the first part is published there is nothing
                    # to search: that is said, not failed.
                    if r.returncode != 0 and "nothing indexed" not in r.stderr:
                        failed.append(r.stderr)
        finally:
            with open(stop, "w"):
                pass
            out, err = reader.communicate(timeout=120)
        self.assertEqual(reader.returncode, 0, err)
        seen = json.loads(out)
        self.assertGreater(searches, 0)
        self.assertTrue(seen["totals"])
        return seen, failed

    def one_run(self):
        proc = self.indexer()
        yield proc
        out, err = proc.communicate()
        self.assertEqual(proc.returncode, 0, out + err)

    def check_all_found_once(self):
        for word in set(self.versions.values()):
            _, hits, _ = search(self.data, word, count=100)
            found = sorted(int(os.path.basename(h[3])[1:4]) for h in hits)
            self.assertEqual(found, sorted(k for k, w in self.versions.items() if w == word), word)

    def test_searches_beside_runs_that_add_change_and_are_killed(self):
        self.write(range(PAGES), "zqold")
        seen, failed = self.beside(self.one_run)
        self.assertEqual(failed, [])
        self.assertEqual(seen["errors"], [])
        self.assertEqual(seen["twice"], 0)
        # Pages only come: what a search found, the next one finds too.
        self.assertEqual(seen["totals"], sorted(seen["totals"]))
        self.assertLessEqual(max(seen["totals"]), PAGES)

        # A run that changes pages: every page is found, in one version.
        self.write(range(0, PAGES, 2), "zqnew")
        seen, failed = self.beside(self.one_run)
        self.assertEqual(failed, [])
        self.assertEqual(seen["errors"], [])
        self.assertEqual(seen["twice"], 0)
        self.assertEqual(set(seen["totals"]), {PAGES})
        self.check_all_found_once()

        # Runs killed at random moments, then one that ends. A kill inside a
        # change leaves its new databases seen beside the versions they
        # replace (until the next run), so a search may see a page twice
        # there, but never none.
        rng = random.Random(48)

        def killed_runs():
            for i in range(4):
                self.write(rng.sample(range(PAGES), 20), "zqkill%d" % i)
                proc = self.indexer()
                time.sleep(rng.uniform(0.3, 2.0))
                proc.send_signal(signal.SIGKILL)
                proc.communicate()
                yield proc
            yield from self.one_run()

        seen, failed = self.beside(killed_runs)
        self.assertEqual(failed, [])
        self.assertEqual(seen["errors"], [])
        self.assertGreaterEqual(min(seen["totals"]), PAGES)
        self.assertEqual(seen["totals"][-1], PAGES)
        self.check_all_found_once()


class Unsearchable(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-unsearchable-")
        self.docs = os.path.join(self.tmp, "docs")
        self.data = os.path.join(self.tmp, "data")
        os.mkdir(self.docs)
        for k in range(3):
            with open(os.path.join(self.docs, "p%d.html" % k), "w") as f:
                f.write(page(k, "zqold"))
        index(self.data, self.docs)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def search_fails(self):
        r = subprocess.run([SERVER, "-child", SEARCH, "--data", self.data,
                            "zqevery"], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 1)
        self.assertNotIn("Traceback", r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn(self.data, lines[0])
        return lines[0]

    def test_a_damaged_database_or_current_is_named_in_one_line(self):
        with open(os.path.join(self.data, "CURRENT")) as f:
            main = os.path.join(self.data, f.read().strip())
        os.truncate(os.path.join(main, "dir"), 0)
        self.assertIn(main, self.search_fails())
        with open(os.path.join(self.data, "CURRENT"), "w") as f:
            f.write("nothing\n")
        self.assertIn("CURRENT", self.search_fails())


class Stalled(Pages):
    """Searches in this process, while an indexer is stopped (SIGSTOP, as
    Ctrl-Z does) inside a change."""

    @classmethod
    def setUpClass(cls):
        engine.start_engine()

    def setUp(self):
        super().setUp()
        self.write(range(PAGES), "zqold")
        index(self.data, self.docs, "--capacity", "2")

    def found(self, searcher):
        """(distinct pages found, seconds the search took)."""
        t0 = time.monotonic()
        hits = searcher.search("zqevery", 1, 100).hits
        return len({h.url for h in hits}), time.monotonic() - t0

    def stop_inside_a_change(self):
        """Runs the indexer over changed pages and stops it while CHANGES is
        odd; the stopped process, or None when every run ended first."""
        for attempt in range(6):
            self.write(range(attempt % 2, PAGES, 2), "zqnew%d" % attempt)
            proc = subprocess.Popen([SERVER, "-child", INDEX, "--data", self.data, "--capacity", "2", self.docs],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            changes = os.path.join(self.data, "CHANGES")
            deadline = time.monotonic() + 60
            while proc.poll() is None and time.monotonic() < deadline:
                with open(changes, "rb") as f:
                    data = f.read(8)
                if len(data) == 8 and struct.unpack("<Q", data)[0] % 2:
                    proc.send_signal(signal.SIGSTOP)
                    with open(changes, "rb") as f:
                        if struct.unpack("<Q", f.read(8))[0] % 2:
                            return proc
                    proc.send_signal(signal.SIGCONT)  # the change ended meanwhile
            proc.wait(timeout=120)
        return None

    def test_an_indexer_stopped_inside_a_change_holds_no_search(self):
        kept = searcher_module.Searcher(self.data)  # a server's, with a view from before
        self.assertEqual(self.found(kept)[0], PAGES)
        proc = self.stop_inside_a_change()
        self.assertIsNotNone(proc, "no run could be stopped inside a change")
        try:
            first, waited = self.found(kept)
            again, quick = self.found(kept)
            fresh = searcher_module.Searcher(self.data)  # search.py's, with none
            new, _ = self.found(fresh)
            fresh.close()
        finally:
            proc.send_signal(signal.SIGCONT)
            proc.wait(timeout=120)
        # Every page is found (in one version or both), never none of its
        # versions: the change may have deleted old versions already.
        self.assertEqual((first, again, new), (PAGES, PAGES, PAGES))
        # The first search waits out its patience (a second), not 30 s; the
        # next does not wait for the same change again.
        self.assertLess(waited, 10)
        self.assertLess(quick, waited)
        kept.close()

    def test_every_failure_is_a_search_error_with_a_message(self):
        kept = searcher_module.Searcher(self.data)
        read_changes = datadir.read_changes
        calls = []

        def fails_once(data_dir):
            calls.append(data_dir)
            if len(calls) == 1:
                raise OSError(5, "Input/output error", os.path.join(data_dir, "CHANGES"))
            return read_changes(data_dir)
        datadir.read_changes = fails_once
        try:
            self.assertEqual(self.found(kept)[0], PAGES)
        finally:
            datadir.read_changes = read_changes
        kept.close()
        # CHANGES that cannot be read at all, and a failure of another kind.
        changes = os.path.join(self.data, "CHANGES")
        os.rename(changes, changes + ".kept")
        os.mkdir(changes)
        with self.assertRaises(searcher_module.SearchError) as caught:
            searcher_module.Searcher(self.data).search("zqevery")
        self.assertRegex(str(caught.exception), "^%s cannot be searched: .*Is a directory" % self.data)
        os.rmdir(changes)
        os.rename(changes + ".kept", changes)
        query = searcher_module.search

        def broken(*args, **kw):
            raise ValueError()
        searcher_module.search = broken
        try:
            with self.assertRaises(searcher_module.SearchError) as caught:
                searcher_module.Searcher(self.data).search("zqevery")
        finally:
            searcher_module.search = query
        self.assertEqual(str(caught.exception), "%s cannot be searched: ValueError" % self.data)


if __name__ == "__main__":
    unittest.main()

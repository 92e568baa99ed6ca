"""An indexer killed at any step of replacing a changed page or removing a
gone one, then run again, leaves exactly one version of every page that
exists and none of the gone one: never the old and the new together, never
none. Each step that changes the data directory (opening,
saving, merging and closing databases, storing and deleting documents,
renaming, creating and removing directories) is replaced, in turn, by a
SIGKILL of the real indexer process."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from app_testing import SERVER, SOURCE

# Runs app/index.py with its STEP-th step replaced by a SIGKILL of the
# process (STEP 0: none), then, when it was not killed, searches the data
# directory and prints what it found as JSON.
RUN = r"""
import json, os, shutil, signal, sys
sys.path.insert(0, %(source)r)
import sorn
from app import datadir, engine, index, searcher
if os.environ.get("TEST_POSTING_LIMIT"):
    # Few documents make a full database.
    engine.POSTING_LIMIT = int(os.environ["TEST_POSTING_LIMIT"])

step = int(sys.argv[1])
steps = [0]


def killing(name, call):
    def step_of(*args, **kwargs):
        steps[0] += 1
        if steps[0] == step:
            print(json.dumps({"killed": name}), flush=True)
            os.kill(os.getpid(), signal.SIGKILL)
        return call(*args, **kwargs)
    return step_of


for name in ("open_db", "save_db", "quit_db", "delete", "merge_db"):
    setattr(sorn, name, killing(name, getattr(sorn, name)))
for module, name in ((os, "rename"), (os, "mkdir"), (os, "fsync"), (shutil, "rmtree")):
    setattr(module, name, killing(name, getattr(module, name)))
new_idoc = sorn.idoc


class Document:
    def __init__(self):
        self.doc = new_idoc()
        self.update = self.doc.update
        self.insert = killing("insert", self.doc.insert)


sorn.idoc = Document
index.main(["--data", sys.argv[2], "--capacity", "1", sys.argv[3]])
dbs = searcher.open_for_search(datadir.searchable(sys.argv[2]))
print(json.dumps({q: [h.url for h in searcher.search(q, dbs, 1, 100).hits]
                  for q in ("everypage", "oldversion", "newversion")}))
"""


def page(name, words):
    return "<html><head><title>Page %s</title></head><body><p>everypage %s</p></body></html>" % (name, words)


class Killed(unittest.TestCase):
    limit = None  # the most documents a database holds, when not the engine's

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-kill-")
        self.docs = os.path.join(self.tmp, "docs")
        os.mkdir(self.docs)
        self.script = os.path.join(self.tmp, "run.py")
        with open(self.script, "w") as f:
            f.write(RUN % {"source": SOURCE})

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, text):
        with open(os.path.join(self.docs, name), "w") as f:
            f.write(text)

    def run_indexer(self, step, data, folder=None):
        r = subprocess.run([SERVER, "-child", self.script, str(step), data, folder or self.docs],
                           capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, TEST_POSTING_LIMIT=str(self.limit or "")))
        last = (r.stdout.strip().splitlines() or ["{}"])[-1]
        if r.returncode not in (0, -9):
            raise AssertionError("the indexer failed (%d): %s%s" % (r.returncode, r.stdout, r.stderr))
        return r.returncode, json.loads(last)

    def run_elsewhere(self, data):
        """Runs the indexer over another folder: the pages of the folder
        are not met, and stay."""
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        return self.run_indexer(0, data, elsewhere)

    def test_killed_at_every_step_of_replacing_a_page_then_run_again(self):
        for name in "abc":
            self.write("%s.html" % name, page(name, "oldversion" if name == "b" else "steady"))
        start = os.path.join(self.tmp, "start")
        self.run_indexer(0, start)
        # b changes, c goes and d is new: the run stores two pages, deletes
        # two and merges (with capacity 1, each new page in a database of
        # its own).
        self.write("b.html", page("b", "newversion"))
        os.remove(os.path.join(self.docs, "c.html"))
        self.write("d.html", page("d", "steady"))
        url = "file://" + self.docs + "/%s.html"
        everything = sorted(url % n for n in "abd")

        def then(data, killed_at):
            gone = data + ".gone"
            shutil.copytree(data, gone)
            self.assert_run_again(data, killed_at, everything, url % "b")
            # The next run walks another folder: b stays, in one version,
            # beside what the killed run left (c, when the kill came before
            # its removal; d, when after d was stored).
            code, found = self.run_elsewhere(gone)
            with self.subTest(killed_at=killed_at, elsewhere=True):
                self.assertEqual(code, 0)
                self.assertLessEqual({url % "a", url % "b"}, set(found["everypage"]))
                self.assertLessEqual(set(found["everypage"]), {url % n for n in "abcd"})
                self.assertEqual(len(found["everypage"]), len(set(found["everypage"])))
                self.assertEqual(found["oldversion"] + found["newversion"], [url % "b"])
            shutil.rmtree(gone)
        killed_at = self.kill_at_every_step(start, then)
        # The run went through every kind of step.
        self.assertLessEqual({"insert", "delete", "save_db", "merge_db", "rename", "rmtree"}, set(killed_at))

    def assert_run_again(self, data, killed_at, everything, new_b):
        """A run over data left by a kill finds every page once, b in its new
        version."""
        code, found = self.run_indexer(0, data)
        with self.subTest(killed_at=killed_at):
            self.assertEqual(code, 0)
            self.assertEqual(sorted(found["everypage"]), everything)
            self.assertEqual(found["oldversion"], [])
            self.assertEqual(found["newversion"], [new_b])

    def kill_at_every_step(self, start, then):
        """Runs the indexer over a copy of the data directory start killed at
        each of its steps in turn, until a run goes through, and calls
        then(copy, "STEP:KIND") with each copy a kill left. Returns the kinds
        of the steps killed."""
        killed_at = []
        step = 1
        while True:
            data = os.path.join(self.tmp, "data.%d" % step)
            shutil.copytree(start, data)
            code, out = self.run_indexer(step, data)
            if code == 0:
                shutil.rmtree(data)
                return killed_at
            self.assertIn("killed", out)
            killed_at.append(out["killed"])
            then(data, "%d:%s" % (step, out["killed"]))
            shutil.rmtree(data)
            step += 1

    def test_killed_at_every_step_of_purging_a_full_database_then_run_again(self):
        # Under a limit of 2, six pages make three full databases; b's new
        # version leaves its database one deleted document in two, and the
        # run rewrites it without it.
        self.limit = 2
        for name in "abcdef":
            self.write("%s.html" % name, page(name, "oldversion" if name == "b" else "steady"))
        start = os.path.join(self.tmp, "start")
        self.run_indexer(0, start)
        self.write("b.html", page("b", "newversion"))
        url = "file://" + self.docs + "/%s.html"
        everything = sorted(url % n for n in "abcdef")

        def then(data, killed_at):
            self.assert_run_again(data, killed_at, everything, url % "b")
        self.assertIn("merge_db", self.kill_at_every_step(start, then))
        # The run rewrote b's database as its next version.
        data = os.path.join(self.tmp, "whole")
        shutil.copytree(start, data)
        self.run_indexer(0, data)
        self.assertEqual(len([n for n in os.listdir(data) if n.startswith("run.") and n.count(".") == 4]), 1)

    def kill_after(self, kind, data, after=1):
        """Runs the indexer over data killed at the step after its first step
        of this kind, or at that step itself with after=0 (found on copies:
        the steps of a run are the same each time)."""
        step = 0
        while True:
            step += 1
            trial = "%s.trial.%d" % (data, step)
            shutil.copytree(data, trial)
            code, out = self.run_indexer(step, trial)
            shutil.rmtree(trial)
            self.assertEqual(code, -9, "the run had no %s step" % kind)
            if out["killed"] == kind:
                break
        code, out = self.run_indexer(step + after, data)
        self.assertEqual(code, -9)

    def test_a_page_not_met_after_a_kill_keeps_the_version_a_run_kept(self):
        # A run is killed after storing b's new version. b is changed back:
        # the next run stores the old version again, deletes the new one and
        # is killed at its merge. Then a run walks another folder: the
        # version the last run that met b stored stays, the old one.
        for name in "abc":
            self.write("%s.html" % name, page(name, "oldversion" if name == "b" else "steady"))
        data = os.path.join(self.tmp, "data")
        self.run_indexer(0, data)
        self.write("b.html", page("b", "newversion"))
        self.kill_after("insert", data)
        self.write("b.html", page("b", "oldversion"))
        self.kill_after("merge_db", data, after=0)
        code, found = self.run_elsewhere(data)
        url = "file://" + self.docs + "/%s.html"
        self.assertEqual(code, 0)
        self.assertEqual(sorted(found["everypage"]), sorted(url % n for n in "abc"))
        self.assertEqual(found["oldversion"], [url % "b"])
        self.assertEqual(found["newversion"], [])

if __name__ == "__main__":
    unittest.main()

"""A run removes the documents of files that have gone from the folders it
walks, and counts them: a gone file is found no more, the searchable count
is the files there are, a folder the run does not name keeps its documents
and a folder the run cannot read removes nothing."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import vorlane_testing
from app_testing import INDEX, SERVER, SOURCE, search, urls

sys.path.insert(0, SOURCE)
from app import datadir  # noqa: E402


def page(word):
    return "<html><head><title>Page %s</title></head><body><p>everypage %s</p></body></html>" % (word, word)


def summary(out):
    """(new, changed, unchanged, left out, removed, searchable) of a run's
    summary line."""
    m = re.search(r"(\d+) new, (\d+) changed, (\d+) unchanged, (\d+) left out, (\d+) removed; "
                  r".*; (\d+) documents searchable", out)
    assert m, out
    return tuple(int(g) for g in m.groups())


class Removal(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-removal-")
        self.data = os.path.join(self.tmp, "data")

    def tearDown(self):
        for top, dirs, _ in os.walk(self.tmp):
            for d in dirs:
                os.chmod(os.path.join(top, d), 0o755)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, folder, name, word):
        path = os.path.join(self.tmp, folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(page(word))
        return path

    def index(self, *folders, extra=(), unprivileged=False, code=0):
        argv = [SERVER, "-child", INDEX, "--data", self.data, *extra, *(os.path.join(self.tmp, f) for f in folders)]
        if unprivileged and os.geteuid() == 0:
            # Root reads every folder: without these capabilities it reads
            # as the folders' modes say.
            argv = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"] + argv
        r = subprocess.run(argv, capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, code, r.stdout + r.stderr)
        return r.stdout if code == 0 else r.stderr

    def found(self, word):
        return sorted(urls(search(self.data, word, count=50)[1]))

    def url(self, folder, name):
        return "file://" + os.path.join(self.tmp, folder, name)

    def test_a_gone_file_is_found_no_more_and_counted(self):
        for name in ("a.html", "b.html", "sub/c.html", "sub/deeper/d.txt", "sp ace#1.html"):
            self.write("docs", name, "zq" + re.sub(r"\W", "", name.split(".")[0]))
        self.assertEqual(summary(self.index("docs")), (5, 0, 0, 0, 0, 5))
        os.remove(os.path.join(self.tmp, "docs", "a.html"))
        os.remove(os.path.join(self.tmp, "docs", "sp ace#1.html"))
        shutil.rmtree(os.path.join(self.tmp, "docs", "sub"))
        self.write("docs", "b.html", "zqbchanged")
        self.write("docs", "e.html", "zqe")
        self.assertEqual(summary(self.index("docs")), (1, 1, 0, 0, 4, 2))
        for word in ("zqa", "zqspace1", "zqsubc", "zqsubdeeperd", 'url:"a.html"', "zqb"):
            self.assertEqual(self.found(word), [], word)
        self.assertEqual(self.found("everypage"), [self.url("docs", "b.html"), self.url("docs", "e.html")])
        # The next run has nothing to remove, and nothing to merge.
        out = self.index("docs")
        self.assertEqual(summary(out), (0, 0, 2, 0, 0, 2))
        self.assertIn("nothing to merge", out)
        # A gone folder's files go too, however many.
        shutil.rmtree(os.path.join(self.tmp, "docs"))
        os.mkdir(os.path.join(self.tmp, "docs"))
        self.assertEqual(summary(self.index("docs")), (0, 0, 0, 0, 2, 0))

    def test_a_folder_not_named_keeps_its_documents(self):
        self.write("one", "a.html", "zqonea")
        self.write("one", "b.html", "zqoneb")
        self.write("two", "c.html", "zqtwoc")
        self.write("two", "sub/d.html", "zqtwod")
        self.assertEqual(summary(self.index("one", "two")), (4, 0, 0, 0, 0, 4))
        os.remove(os.path.join(self.tmp, "one", "a.html"))
        os.remove(os.path.join(self.tmp, "two", "c.html"))
        # one is not named: its gone file stays; and so does what a run
        # named two/sub for, when two/sub is indexed alone.
        self.assertEqual(summary(self.index("two/sub")), (0, 0, 1, 0, 0, 4))
        self.assertEqual(summary(self.index("two")), (0, 0, 1, 0, 1, 3))
        self.assertEqual(self.found("zqonea"), [self.url("one", "a.html")])
        self.assertEqual(summary(self.index("one", "two")), (0, 0, 2, 0, 1, 2))
        self.assertEqual(self.found("everypage"), [self.url("one", "b.html"), self.url("two", "sub/d.html")])

    def test_under_a_base_url_gone_files_go_and_other_folders_files_stay(self):
        self.write("site", "a.html", "zqsitea")
        self.write("site", "b.html", "zqsiteb")
        self.write("other", "c.html", "zqotherc")
        base = ("--base-url", "http://docs.example/")
        self.index("site", extra=base)
        self.index("other", extra=("--base-url", "http://other.example/"))
        os.remove(os.path.join(self.tmp, "site", "a.html"))
        self.assertEqual(summary(self.index("site", extra=base)), (0, 0, 1, 0, 1, 2))
        self.assertEqual(sorted(urls(search(self.data, "everypage")[1])),
                         ["http://docs.example/b.html", "http://other.example/c.html"])

    def test_a_folder_that_cannot_be_read_removes_nothing(self):
        self.write("docs", "open.html", "zqopen")
        self.write("docs", "locked/inside.html", "zqinside")
        self.write("docs", "shut/inner.html", "zqinner")
        self.index("docs")
        locked, shut = os.path.join(self.tmp, "docs", "locked"), os.path.join(self.tmp, "docs", "shut")
        os.chmod(locked, 0)          # neither listed nor entered
        os.chmod(shut, 0o311)        # entered, not listed
        self.assertEqual(summary(self.index("docs", unprivileged=True)), (0, 0, 1, 0, 0, 3))
        self.assertEqual(self.found("zqinside"), [self.url("docs", "locked/inside.html")])
        self.assertEqual(self.found("zqinner"), [self.url("docs", "shut/inner.html")])
        # The folder itself shut: the run is refused, nothing removed.
        top = os.path.join(self.tmp, "docs")
        os.chmod(top, 0)
        self.assertEqual(self.index("docs", unprivileged=True, code=1), "index: %s: Permission denied\n" % top)
        os.chmod(top, 0o755)
        self.assertEqual(self.found("zqopen"), [self.url("docs", "open.html")])
        os.chmod(locked, 0o755)
        os.chmod(shut, 0o755)
        os.remove(os.path.join(locked, "inside.html"))
        self.assertEqual(summary(self.index("docs")), (0, 0, 2, 0, 1, 2))


# Runs index.py with the most documents a database holds and the data
# directory given first, then prints, as JSON, each searchable database's
# documents and deleted ones.
WITH_LIMIT = r"""
import json, sys
sys.path.insert(0, %(source)r)
import sorn
from app import datadir, deletions, engine, index
engine.POSTING_LIMIT = int(sys.argv[1])
rc = index.main(["--data", sys.argv[2]] + sys.argv[3:])
dbs = []
for path in datadir.searchable(sys.argv[2]):
    db = sorn.open_db(path, "", 1, 0)
    n = sorn.numdocs(db)
    sorn.quit_db(db)
    dbs.append((n, deletions.deleted_count(path, n)))
print(json.dumps(dbs))
sys.exit(rc)
"""


class SupersededVersions(unittest.TestCase):
    def test_full_databases_are_rewritten_without_their_deleted_documents(self):
        tmp = tempfile.mkdtemp(prefix="vorlane-superseded-")
        self.addCleanup(shutil.rmtree, tmp, True)
        docs, data = os.path.join(tmp, "docs"), os.path.join(tmp, "data")
        os.mkdir(docs)

        def write(n, version):
            with open(os.path.join(docs, "f%02d.txt" % n), "w") as f:
                f.write("zqfile%s zqversion%s\n" % (chr(97 + n), chr(97 + version)))

        def run():
            r = vorlane_testing.run_child(WITH_LIMIT % {"source": SOURCE}, "16", data, "--capacity", "4", docs,
                                          timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.strip().splitlines()
            return lines[-2], json.loads(lines[-1])

        for n in range(48):
            write(n, 0)
        out, dbs = run()
        self.assertEqual(dbs, [[16, 0]] * 3)
        # Each run edits two files of the first database: the deletions it
        # is left with stay below one in eight of its documents, and the
        # count is what a search finds.
        for k in range(1, 7):
            for n in (2 * k, 2 * k + 1):
                write(n % 16, k)
            out, dbs = run()
            with self.subTest(run=k):
                self.assertIn("2 changed, 46 unchanged", out)
                self.assertIn("48 documents searchable", out)
                self.assertEqual(sum(n - gone for n, gone in dbs), 48)
                for n, gone in dbs:
                    self.assertLess(8 * gone, n, dbs)
                self.assertLessEqual(len(dbs), 5)
        self.assertEqual(len(search(data, "zqversiong")[1]), 2)
        self.assertTrue(search(data, "zqversiona")[0].startswith("36 matches"))

    def test_a_rewritten_database_stands_for_the_one_it_rewrote(self):
        # As a run killed between renaming the rewrite into place and taking
        # away what it rewrote leaves them: searches see the rewrite alone.
        tmp = tempfile.mkdtemp(prefix="vorlane-versions-")
        self.addCleanup(shutil.rmtree, tmp, True)
        names = ["run.0.0.7", "run.0.0.7.1", "run.0.0.7.2", "part.0.8.1000", "run.0.9.9.1", "part.0.9.1000",
                 "run.0.10.11", "run.0.10.11.0", "run.1.0.7.3"]
        for name in names:
            os.makedirs(os.path.join(tmp, name))
            open(os.path.join(tmp, name, "dir"), "w").close()
        self.assertEqual([os.path.basename(p) for p in datadir.searchable(tmp)],
                         ["run.0.0.7.2", "part.0.8.1000", "run.0.9.9.1", "run.0.10.11"])


if __name__ == "__main__":
    unittest.main()

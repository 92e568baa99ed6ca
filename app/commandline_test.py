"""Bad invocations of the programs as a user makes them (vorlane-server
-child app/index.py, search.py, server.py): each is said in one line that
names the path or the argument and the reason, ends with exit code 1, and
leaves every file as it was. Where the test runs as root, for whom no mode
keeps a file from being written, the programs run as nobody."""
import os
import shutil
import subprocess
import tempfile
import unittest

import vorlane_testing
from app_testing import INDEX, SEARCH, SERVER, write_pages

SERVER_PY = os.path.join(vorlane_testing.BUILD, "lib", "server.py")
NOBODY = 65534


def as_user():
    """preexec_fn that drops root to nobody (None when not root)."""
    if os.geteuid() != 0:
        return None

    def drop():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return drop


def snapshot(top):
    """{path: (mode, size, mtime)} of everything below top."""
    out = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            out[path] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return out


class BadInvocations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = vorlane_testing.TempRoot().start()
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-refusals-")
        os.chmod(cls.tmp, 0o755)  # nobody walks it too
        cls.docs = os.path.join(cls.tmp, "docs")
        write_pages(cls.docs, {"a.html": ("Zqrefusal page", ["zqrefusal words of a page"])})
        cls.data = os.path.join(cls.tmp, "data")
        r = subprocess.run([SERVER, "-child", INDEX, "--data", cls.data, cls.docs],
                           capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stdout + r.stderr
        # A data directory with an index in it that may not be written.
        cls.read_only = os.path.join(cls.tmp, "read-only")
        shutil.copytree(cls.data, cls.read_only)
        cls.file = os.path.join(cls.tmp, "a-file")
        with open(cls.file, "w") as f:
            f.write("not a directory\n")
        cls.unreadable = os.path.join(cls.tmp, "unreadable")
        write_pages(cls.unreadable, {"b.html": ("Zqhidden page", ["zqhidden"])})
        for path in (cls.docs, cls.data, cls.read_only):
            for folder, _, files in os.walk(path):
                os.chmod(folder, 0o755)
                for name in files:
                    os.chmod(os.path.join(folder, name), 0o644)
        for folder, _, _ in os.walk(cls.read_only):
            os.chmod(folder, 0o555)
        os.chmod(cls.unreadable, 0)

    @classmethod
    def tearDownClass(cls):
        os.chmod(cls.unreadable, 0o755)
        for folder, _, _ in os.walk(cls.read_only):
            os.chmod(folder, 0o755)
        shutil.rmtree(cls.tmp, ignore_errors=True)
        cls.root.stop()

    def refused(self, argv, expected):
        """Runs argv; it must say "expected" in its one line, end with 1 and
        change nothing below the test's folder."""
        before = snapshot(self.tmp)
        r = subprocess.run(argv, capture_output=True, text=True, timeout=120, preexec_fn=as_user(),
                           env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        lines = r.stderr.splitlines()
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn(expected, lines[0])
        self.assertEqual(r.stdout, "")
        self.assertEqual(snapshot(self.tmp), before)

    def test_indexer(self):
        missing = os.path.join(self.tmp, "missing")
        cases = (
            ("read-only data directory", ["--data", self.read_only, self.docs],
             "index: %s: Permission denied" % self.read_only),
            ("data directory a file", ["--data", self.file, self.docs], "index: %s: not a directory" % self.file),
            ("data directory below a file", ["--data", os.path.join(self.file, "data"), self.docs],
             "index: %s/data: Not a directory" % self.file),
            ("missing folder", ["--data", os.path.join(self.tmp, "new"), missing],
             "index: %s: No such file or directory" % missing),
            ("unreadable folder", ["--data", os.path.join(self.tmp, "new"), self.unreadable],
             "index: %s: Permission denied" % self.unreadable),
            ("folder a file", ["--data", os.path.join(self.tmp, "new"), self.file],
             "index: %s: not a folder" % self.file),
            ("empty data directory", ["--data", "", self.docs], "index: argument --data: an empty path"),
            ("empty folder name", ["--data", os.path.join(self.tmp, "new"), ""], "index: argument FOLDER: an empty path"),
            ("bad capacity", ["--data", self.data, "--capacity", "0", self.docs], "index: --capacity must be 1.."),
            ("unknown option", ["--data", self.data, "--dta", self.docs], "index: unrecognized arguments: --dta"),
        )
        for what, args, expected in cases:
            with self.subTest(what):
                self.refused([SERVER, "-child", INDEX, *args], expected)

    def test_search(self):
        cases = (
            ("data directory a file", ["--data", self.file, "zqrefusal"], "search: %s: not a directory" % self.file),
            ("missing data directory", ["--data", os.path.join(self.tmp, "none"), "zqrefusal"],
             "search: nothing indexed in %s" % os.path.join(self.tmp, "none")),
            ("bad start", ["--data", self.data, "--start", "x", "zqrefusal"],
             "search: argument --start: invalid int value: 'x'"),
            ("no query", ["--data", self.data], "search: the following arguments are required: QUERY"),
        )
        for what, args, expected in cases:
            with self.subTest(what):
                self.refused([SERVER, "-child", SEARCH, *args], expected)

    def test_server(self):
        # (A data directory not there yet is served: the page says so.)
        cases = (
            ("unknown option", ["--data", self.data, "--bogus"], "server: unrecognized arguments: --bogus"),
            ("bad port", ["--data", self.data, "--port", "70000"], "server: --port must be 0..65535"),
            ("empty data directory", ["--data", "", "--port", "0"], "server: argument --data: an empty path"),
            ("bad request count", ["--data", self.data, "--max-requests", "x"],
             "server: argument --max-requests: invalid int value: 'x'"),
            ("data directory a file", ["--data", self.file, "--port", "0"], "server: %s: not a directory" % self.file),
            ("no data directory anywhere", ["--port", "0"], "server: no data directory: give --data DIR"),
        )
        for what, args, expected in cases:
            with self.subTest(what):
                self.refused([SERVER, "-child", SERVER_PY, *args], expected)

    def test_read_only_data_directory_still_searched(self):
        # Refused for indexing, the directory serves searches as it is.
        r = subprocess.run([SERVER, "-child", SEARCH, "--data", self.read_only, "zqrefusal"], capture_output=True,
                           text=True, timeout=120, preexec_fn=as_user())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("a.html", r.stdout)

    def test_help_explains_every_option_with_its_default(self):
        for script, options in ((INDEX, ("FOLDER", "--data", "--capacity", "--base-url", "--verbose")),
                                (SEARCH, ("QUERY", "--data", "--start", "--count", "--terms")),
                                (SERVER_PY, ("--data", "--port", "--max-requests"))):
            with self.subTest(script=os.path.basename(script)):
                r = subprocess.run([SERVER, "-child", script, "--help"], capture_output=True, text=True,
                                   timeout=60, env=dict(os.environ, COLUMNS="200"))
                self.assertEqual(r.returncode, 0, r.stderr)
                for option in options:
                    lines = [line for line in r.stdout.splitlines() if line.strip().startswith(option)]
                    self.assertTrue(lines, "%s: no help for %s" % (script, option))
                    if option != "QUERY":
                        self.assertIn("default", lines[0], lines[0])


if __name__ == "__main__":
    unittest.main()

"""A file's one version follows what it holds: a file edited so that it
yields no word any more is left out and loses its former version, on the
run that meets it and every later one, while the files beside it stay. No
file ends a run: one that cannot be read is named with its reason and left
out, and the files after it are indexed."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from app_testing import INDEX, SERVER, SOURCE, search

sys.path.insert(0, SOURCE)
from app import reader  # noqa: E402

# name, first content, content edited to hold no word
EDITED = [
    ("notes.txt", "zqoldwordx hello\n", "!!! ... ???\n"),
    ("page.html", "<html><head><title>Old page</title></head><body><p>zqoldwordy</p></body></html>",
     "<html><head><title> </title></head><body><p>!!! ???</p><img src=x.png></body></html>"),
]


class WordlessEdits(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-indexer-")
        self.docs, self.data = os.path.join(self.tmp, "docs"), os.path.join(self.tmp, "data")
        os.mkdir(self.docs)
        self.write(1)
        self.write_file("kept.txt", "zqkeptword stays\n")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write_file(self, name, text):
        with open(os.path.join(self.docs, name), "w") as f:
            f.write(text)

    def write(self, which):
        for edit in EDITED:
            self.write_file(edit[0], edit[which])

    def run_index(self):
        r = subprocess.run([SERVER, "-child", INDEX, "--data", self.data, self.docs], capture_output=True, text=True,
                           timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout, r.stderr

    def test_a_file_edited_to_hold_no_word_loses_its_former_version(self):
        self.run_index()
        self.assertEqual(len(search(self.data, "zqoldwordx zqoldwordy")[1]), 2)
        self.write(2)
        for run in range(2):
            with self.subTest(run=run):
                out, err = self.run_index()
                for name, _, _ in EDITED:
                    self.assertIn("index: %s: no words to index, left out" % os.path.join(self.docs, name), err)
                self.assertIn("0 new, 0 changed, 1 unchanged, 2 left out", out)
                self.assertIn("1 documents searchable", out)
                for word in ("zqoldwordx", "zqoldwordy", 'title:"old page"'):
                    self.assertTrue(search(self.data, word)[0].startswith("0 matches"), word)
                self.assertEqual(len(search(self.data, "zqkeptword")[1]), 1)


# Files that once ended a run, beside sound ones: names that are no UTF-8
# (an empty text and a page, both untitled), and pages whose main text or
# navigation is marked after an attribute that holds "<".
AWKWARD = [
    (b"caf\xe9.txt", b""),
    (b"caf\xe9 menu.html", b"<p>zqmenuword</p>"),
    (b"main.html", b'<html><head><title>Main page</title></head><body><div class="nav">zqnavword</div>'
                   b'<div data-x="1 < 2" role="main"><p>zqmainword starts the main text</p></div></body></html>'),
    (b"heart.html", b'<html><head><title>Heart page</title></head><body><div title="<3" role="navigation">'
                    b'zqnavword</div><p>zqheartword follows the navigation</p></body></html>'),
    (b"sound.txt", b"zqsoundword in a plain text\n"),
    (b"zz last.html", b"<html><head><title>Last page</title></head><body><p>zqlastword</p></body></html>"),
]
# A file left out (it holds no word), named as its name is: its bytes.
WORDLESS = (b"caf\xe9 signs.html", b"<p>!!! ???</p>")

# Runs index.py in a process whose reader fails on one page (as a fault of
# the reader on what a page holds would).
FAILING_READER = r"""
import sys
sys.path.insert(0, %(source)r)
from app import index, reader
read = reader.read
def failing(kind, url, data, **options):
    if b"zqfailword" in data:
        raise ValueError("made to fail")
    return read(kind, url, data, **options)
reader.read = failing
sys.exit(index.main(sys.argv[1:]))
""" % {"source": SOURCE}


class NoFileEndsARun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-indexer-")
        self.docs, self.data = os.path.join(self.tmp, "docs"), os.path.join(self.tmp, "data")
        os.mkdir(self.docs)
        for name, data in AWKWARD + [WORDLESS]:
            with open(os.path.join(os.fsencode(self.docs), name), "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_awkward_files_are_indexed_with_the_files_after_them(self):
        r = subprocess.run([SERVER, "-child", INDEX, "--data", self.data, self.docs], capture_output=True,
                           timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"%d new, 0 changed, 0 unchanged, 1 left out" % len(AWKWARD), r.stdout)
        self.assertIn(b"index: %s/%s: no words to index, left out\n" % (os.fsencode(self.docs), WORDLESS[0]), r.stderr)
        # A name is shown as text (its bytes read as windows-1252 when they
        # are no UTF-8), found by its words and kept as its bytes in the URL.
        _, hits, _ = search(self.data, "title:café")
        self.assertEqual(sorted((h[2], h[3]) for h in hits),
                         [(name.replace("%E9", "é").replace("%20", " "), "file://%s/%s" % (self.docs, name))
                          for name in ("caf%E9%20menu.html", "caf%E9.txt")])
        for word, summary in (("zqmainword", "zqmainword starts the main text"),
                              ("zqheartword", "zqheartword follows the navigation")):
            _, hits, out = search(self.data, word)
            self.assertEqual(len(hits), 1, out)
            self.assertEqual(out.splitlines()[3].strip(), summary)
        for word in ("zqsoundword", "zqlastword", "zqmenuword"):
            self.assertEqual(len(search(self.data, word)[1]), 1, word)

    def test_a_page_the_reader_fails_on_is_named_and_left_out(self):
        failing = os.path.join(self.docs, "fails.html")
        with open(failing, "w") as f:
            f.write("<html><head><title>Fails</title></head><body>zqfailword</body></html>")
        script = os.path.join(self.tmp, "failing_reader.py")
        with open(script, "w") as f:
            f.write(FAILING_READER)
        for run in range(2):
            with self.subTest(run=run):
                r = subprocess.run([SERVER, "-child", script, "--data", self.data, self.docs], capture_output=True,
                                   timeout=300)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"index: %s: cannot be read (ValueError: made to fail), left out" % failing.encode(),
                              r.stderr)
                new, unchanged = (len(AWKWARD), 0) if run == 0 else (0, len(AWKWARD))
                self.assertIn(b"%d new, 0 changed, %d unchanged, 2 left out" % (new, unchanged), r.stdout)
                self.assertEqual(search(self.data, "zqfailword")[1], [])
                self.assertEqual(len(search(self.data, "zqlastword")[1]), 1)


class MainTextAfterAnyAttribute(unittest.TestCase):
    def test_the_mark_is_found_after_attributes_that_hold_marks(self):
        for attributes in ('data-x="1 < 2"', 'title="<3"', "a='<' b=\"<<>>\""):
            for role in ("main", "navigation"):
                with self.subTest(attributes=attributes, role=role):
                    page = ('<html><body><p>before</p><div %s role="%s"><p>inside</p></div><p>after</p>'
                            '</body></html>' % (attributes, role)).encode()
                    start, end, _ = reader.main_text(page)
                    tag = page.index(b"<div")
                    if role == "main":
                        self.assertEqual((start, end), (tag, None))
                    else:
                        self.assertEqual(page[start:end], page[page.index(b">", page.index(b"</div")) + 1:])
        # A mark in a comment, a script or a page's text marks nothing.
        for page in (b'<p>x</p><!-- <div role="main"> --><p>y</p>', b'<p>x</p><script>a<b;" role="main"</script>',
                     b'<p>x</p><p>write role="main" on it</p>'):
            self.assertEqual(reader.main_text(page)[:2], (0, 0), page)


if __name__ == "__main__":
    unittest.main()

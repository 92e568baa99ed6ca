"""A file's one version follows what it holds: a file edited so that it
yields no word any more is left out and loses its former version, on the
run that meets it and every later one, while the files beside it stay."""
import os
import shutil
import subprocess
import tempfile
import unittest

from app_testing import INDEX, SERVER, search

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


if __name__ == "__main__":
    unittest.main()

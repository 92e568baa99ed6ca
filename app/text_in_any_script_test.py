"""Text in any script is found and shown: a page per script, indexed by
app/index.py (twice: the second run finds them unchanged) and searched with
app/search.py and the search page as a user does. A word of each page finds
it, and its title and summary show in their own script, on the command line
and on the page; a data directory indexed before titles were kept in UTF-8
is indexed again."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from app_testing import INDEX, SEARCH, SERVER, SOURCE

sys.path.insert(0, SOURCE)
from app import engine, files, page, searcher  # noqa: E402

# name, title, body, a query that finds the page
PAGES = [
    ("ru.html", "Привет мир", "Это страница только на русском языке.", "русском"),
    ("mixed.html", "Привет мир и zqlatin", "Страница о zqlatin, где есть латинское слово.", "латинское"),
    ("el.html", "Καλημέρα κόσμε", "Μια σελίδα στα ελληνικά για τον κόσμο.", "ΕΛΛΗΝΙΚΆ"),
    ("zh.html", "简体中文文档", "这是一个关于软件包管理的简体中文页面。", "软件包"),
    ("ja.html", "パッケージ管理の手引き", "Debian のパッケージ管理システムについて説明します。", "パッケージ管理"),
    ("ko.html", "한국어 문서", "이 문서는 데이터베이스 관리에 대해 설명합니다.", "데이터베이스"),
    ("ar.html", "مرحبا بالعالم", "هذه صفحة مكتوبة باللغة العربية فقط.", "العربية"),
    ("fr.html", "Café crème", "Une page en français, déjà vue.", "déjà"),
]


def html(title, body):
    return ('<html><head><meta charset="utf-8"><title>%s</title></head><body><h1>%s</h1><p>%s</p></body></html>'
            % (title, title, body))


class AnyScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-scripts-")
        cls.docs, cls.data = os.path.join(cls.tmp, "docs"), os.path.join(cls.tmp, "data")
        os.mkdir(cls.docs)
        for name, title, body, _ in PAGES:
            with open(os.path.join(cls.docs, name), "w", encoding="utf-8") as f:
                f.write(html(title, body))
        cls.runs = [cls.index(cls.data) for _ in range(2)]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def index(cls, data, script=INDEX):
        r = subprocess.run([SERVER, "-child", script, "--data", data, cls.docs], capture_output=True, text=True,
                           timeout=300)
        if r.returncode != 0:
            raise AssertionError("index.py failed (%d): %s%s" % (r.returncode, r.stdout, r.stderr))
        return r.stdout + r.stderr

    def search(self, *args, data=None, env=None):
        r = subprocess.run([SERVER, "-child", SEARCH, "--data", data or self.data, *args], capture_output=True,
                           timeout=60, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode("utf-8")

    def url(self, name):
        return "file://" + os.path.join(self.docs, name)

    def test_every_page_is_indexed_once_and_found_unchanged(self):
        self.assertIn("%d new, 0 changed, 0 unchanged, 0 left out" % len(PAGES), self.runs[0])
        self.assertIn("0 new, 0 changed, %d unchanged, 0 left out" % len(PAGES), self.runs[1])

    def test_a_word_finds_its_page_shown_in_its_script(self):
        for name, title, body, query in PAGES:
            with self.subTest(page=name):
                out = self.search("--", query)
                lines = out.splitlines()
                self.assertRegex(lines[1], r"^   1\. \[\s*\d+\] %s$" % title)
                self.assertEqual(lines[2].strip(), self.url(name))
                self.assertEqual(lines[3].strip(), body)

    def test_the_search_page_shows_them_in_their_script(self):
        engine.start_engine()
        s = searcher.Searcher(self.data)
        try:
            for name, title, body, query in PAGES:
                with self.subTest(page=name):
                    text = page.search_page(s, query, 1, 10).decode("utf-8")
                    # The query's word is marked where it stands.
                    self.assertIn("</mark>", text[text.index("<ol"):])
                    text = text.replace("<mark>", "").replace("</mark>", "")
                    self.assertIn('<a class="hit" href="%s"><bdi>%s</bdi></a>' % (files.href(self.url(name)), title), text)
                    self.assertIn(body, text)
        finally:
            s.close()

    def test_terms_show_as_the_words_they_are(self):
        out = self.search("--terms", "--", "Русском")
        self.assertIn("  term русском: 1 documents", out)
        self.assertIn("terms: русском", out)

    def test_a_terminal_that_cannot_show_a_script_shows_question_marks(self):
        out = self.search("--", "русском", env=dict(os.environ, PYTHONIOENCODING="ascii"))
        self.assertIn("] ?????? ???\n", out)

    def test_pages_indexed_before_titles_were_kept_in_utf8_are_indexed_again(self):
        data = os.path.join(self.tmp, "former")
        # index.py as it was: titles and summaries in cp1252, the former mark.
        script = os.path.join(self.tmp, "former_index.py")
        with open(script, "w") as f:
            f.write(FORMER_INDEX % {"source": SOURCE})
        self.assertIn("%d new" % len(PAGES), self.index(data, script))
        # Its mark tells how to read a record: this one is cp1252.
        self.assertIn("] Café crème\n", self.search("--", "déjà", data=data))
        self.assertIn("] ?????? ??? ? zqlatin\n", self.search("--", "zqlatin", data=data))
        self.assertIn("0 new, %d changed, 0 unchanged" % len(PAGES), self.index(data))
        out = self.search("--", "русском", data=data)
        self.assertIn("] Привет мир\n", out)
        self.assertIn("0 new, 0 changed, %d unchanged" % len(PAGES), self.index(data))


FORMER_INDEX = """
import sys
sys.path.insert(0, %(source)r)
from app import fields, index
fields.INDEXING = 1
title_record = fields.title_record
def former(path, kind, url, title, summary, cs):
    r = title_record(path, kind, url, title, summary, cs)
    return (r[0].decode("utf-8").encode("cp1252", "replace"), r[1].decode("utf-8").encode("cp1252", "replace")) + r[2:]
fields.title_record = former
sys.exit(index.main(sys.argv[1:]))
"""


if __name__ == "__main__":
    unittest.main()

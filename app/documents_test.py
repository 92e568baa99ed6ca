"""How app/index.py knows a file again, by its URL and its content: a
file's URL escapes what a URL path may not hold ("%", "#", "?", blanks,
controls) and the characters the engine's code page lacks, so that each file
has a URL of its own that opens it and reads back the same, the next run
finds the page unchanged and a changed page replaces its one version; a
data directory written with the former URLs is moved to these in one run;
two folders that would give two files one URL are refused; a file whose URL
is longer than a title record holds is left out with a message, and the rest
of the folder is indexed; a file is found unchanged however many others hold
the same content; a file below two of the folders given (or reached through
a symbolic link) is collected once, a second hard link as a file of its
own; a file reached through links is indexed under its real path, and an
index that held it under a link's path holds it there after one run."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

import vorlane_testing
from app_testing import INDEX, SERVER, SOURCE, all_urls, index, search, urls

# Prints, as JSON, the URLs of the hits of each query given (at most 100).
SEARCH = r"""
import json, sys
sys.path.insert(0, %r)
from app import datadir, engine, searcher
engine.start_engine()
dbs = searcher.open_for_search(datadir.searchable(sys.argv[1]))
print(json.dumps({q: [h.url for h in searcher.search(q, dbs, 1, 100).hits] for q in sys.argv[2:]}))
""" % SOURCE


# name, its URL below the folder's file: URL, the page's word
ODD_NAMES = [
    ("日本.html".encode(), "%E6%97%A5%E6%9C%AC.html", b"nihonword"),
    (b"%E6%97%A5%E6%9C%AC.html", "%25E6%2597%25A5%25E6%259C%25AC.html", b"percentword"),
    ("中国.html".encode(), "%E4%B8%AD%E5%9B%BD.html", b"zhongword"),
    ("café – menu.html".encode(), "café%20–%20menu.html", b"cafeword"),
    (b"q?x=1.html", "q%3Fx=1.html", b"queryword"),
    (b"#frag.html", "%23frag.html", b"fragword"),
    (b"tab\tand\x7fdel.html", "tab%09and%7Fdel.html", b"controlword"),
    (b"latin\xe9.html", "latin%E9.html", b"latinword"),
    (b"[a]{b}|c\\d^e`f\"g<h>.html", "%5Ba%5D%7Bb%7D%7Cc%5Cd%5Ee%60f%22g%3Ch%3E.html", b"bracketword"),
    (b"plain-name_1.0~(x)!$&'*+,;=:@.html", "plain-name_1.0~(x)!$&'*+,;=:@.html", b"plainword"),
]

# index.py as it was when a file's URL escaped only the characters the
# engine's code page lacks (and two files could have one URL).
FORMER_INDEXER = r"""
import sys
sys.path.insert(0, %r)
from app import documents, index
from app.text import engine_url


def collect(folders, base_url):
    return [(path, kind, engine_url(documents.former_file_url(path, folder, base_url)), None)
            for folder in folders for path, kind in documents.walk(folder)]


documents.collect = collect
sys.exit(index.main(sys.argv[1:]))
""" % SOURCE


def page(word):
    return b"<html><head><title>%s</title></head><body><p>everypage %s</p></body></html>" % (word, word)


# (bytes, kind, text): charsets read as browsers read them.
DECODED = [
    (b'<meta charset="iso-8859-1">Don\x92t \x93q\x94 caf\xe9', "html", '<meta charset="iso-8859-1">Don’t “q” café'),
    (b"<META CHARSET=Latin1>\x80 \x81", "html", "<META CHARSET=Latin1>€ \x81"),
    (b'<meta content="text/html; charset=us-ascii">It\x92s', "html", '<meta content="text/html; charset=us-ascii">It’s'),
    (b"<meta charset=iso-8859-9>\x80\xfd", "html", "<meta charset=iso-8859-9>€ı"),
    ("<meta charset=euc-kr>한국어".encode("cp949"), "html", "<meta charset=euc-kr>한국어"),
    ("<meta charset=shift_jis>①日本".encode("cp932"), "html", "<meta charset=shift_jis>①日本"),
    # Undeclared, and no UTF-8: windows-1252, every byte a character.
    (b"O\x92Brien \x96 caf\xe9 \x9d", "plain", "O’Brien – café \x9d"),
    ("déjà vu".encode(), "plain", "déjà vu"),
    # A declared charset that does not decode the bytes, or is unknown.
    (b"<meta charset=utf-8>caf\xe9", "html", "<meta charset=utf-8>café"),
    (b"<meta charset=nonsense>caf\xc3\xa9", "html", "<meta charset=nonsense>café"),
]


class Collecting(unittest.TestCase):
    def test_a_file_below_two_folders_is_collected_once(self):
        sys.path.insert(0, SOURCE)
        from app import documents
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        real = os.path.join(tmp, "real")
        os.makedirs(os.path.join(real, "sub"))
        for name in ("a.html", "sub/b.html"):
            with open(os.path.join(real, name), "wb") as f:
                f.write(page(b"word"))
        # A second name of a file is a file of its own; a symbolic link to
        # one is that file.
        os.link(os.path.join(real, "a.html"), os.path.join(real, "hard.html"))
        os.symlink(os.path.join(real, "sub", "b.html"), os.path.join(real, "soft.html"))
        linked = os.path.join(tmp, "linked")
        os.symlink(real, linked)
        expected = ["a.html", "hard.html", "sub/b.html"]
        for folders in ([real], [real, os.path.join(real, "sub")], [os.path.join(real, "sub"), real],
                        [linked, real], [real + "/", linked + "/"], [os.path.join(real, "sub", ".."), linked]):
            with self.subTest(folders=folders):
                paths = [os.path.realpath(p) for p, _, _, _ in documents.collect(folders, None)]
                self.assertEqual(sorted(os.path.relpath(p, os.path.realpath(real)) for p in paths), expected)


def manual(top):
    """A manual in two languages whose Danish vhosts/ pages are links to the
    English ones (as apache2-doc's are), and a link to a page outside it."""
    for name, title in (("en/vhosts/name-based.html", b"Name-based Virtual Host Support"),
                        ("en/vhosts/ip-based.html", b"IP-based Virtual Host Support"),
                        ("da/index.html", b"Apache dokumentation"), ("../elsewhere/zqoutside.html", b"Zqoutside")):
        path = os.path.join(top, "manual", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"<html><head><title>%s</title></head><body><p>virtual host %s</p></body></html>" % (
                title, title))
    os.makedirs(os.path.join(top, "manual", "da", "vhosts"))
    for name in ("name-based.html", "ip-based.html"):
        os.symlink(os.path.join("..", "..", "en", "vhosts", name), os.path.join(top, "manual", "da", "vhosts", name))
    os.symlink(os.path.join("..", "..", "elsewhere", "zqoutside.html"), os.path.join(top, "manual", "da", "out.html"))
    return os.path.join(top, "manual")


class Links(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-links-")
        self.manual = manual(self.tmp)
        self.data = os.path.join(self.tmp, "data")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def url(self, name):
        return "file://" + os.path.join(self.manual, name)

    def test_a_file_reached_through_links_is_collected_under_its_real_path(self):
        sys.path.insert(0, SOURCE)
        from app import documents
        expected = [("da/index.html", None), ("da/out.html", None),
                    ("en/vhosts/ip-based.html", "da/vhosts/ip-based.html"),
                    ("en/vhosts/name-based.html", "da/vhosts/name-based.html")]
        for base in (None, "https://httpd.example/docs"):
            with self.subTest(base=base):
                got = [(os.path.relpath(path, self.manual), former)
                       for path, _, _, former in documents.collect([self.manual], base)]
                prefix = (base + "/") if base else "file://" + self.manual + "/"
                self.assertEqual(sorted(got), [(p, f and prefix + f) for p, f in expected])

    def test_an_index_that_holds_a_page_under_a_link_holds_it_under_its_real_path_after_a_run(self):
        # Indexed alone, the Danish folder's links lead out of it: they are
        # the pages' only paths.
        index(self.data, os.path.join(self.manual, "da"))
        self.assertEqual(sorted(all_urls(self.data)), [
            self.url(n) for n in ("da/index.html", "da/out.html", "da/vhosts/ip-based.html",
                                  "da/vhosts/name-based.html")])
        out = index(self.data, self.manual)
        self.assertIn("0 new, 2 changed, 2 unchanged, 0 left out, 0 removed;", out)
        self.assertEqual(sorted(all_urls(self.data)), [
            self.url(n) for n in ("da/index.html", "da/out.html", "en/vhosts/ip-based.html",
                                  "en/vhosts/name-based.html")])
        for typed, expected in (('title:"Name-based Virtual Host Support"', ["en/vhosts/name-based.html"]),
                                ("+url:en +virtual +host", ["en/vhosts/ip-based.html", "en/vhosts/name-based.html"])):
            with self.subTest(typed=typed):
                _, hits, _ = search(self.data, typed)
                self.assertEqual(sorted(urls(hits)), [self.url(n) for n in expected])


class Decoding(unittest.TestCase):
    def test_charsets_are_read_as_browsers_read_them(self):
        sys.path.insert(0, SOURCE)
        from app import charsets
        for data, kind, text in DECODED:
            with self.subTest(data=data):
                self.assertEqual(charsets.decode(data, kind), text)


class Names(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlane-names-")
        self.docs = os.path.join(self.tmp, "docs")
        self.data = os.path.join(self.tmp, "data")
        os.mkdir(self.docs)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, data):
        """Writes a file of the folder under a name given as bytes."""
        with open(os.path.join(os.fsencode(self.docs), name), "wb") as f:
            f.write(data)

    def index(self, *args, script=None):
        """Runs index.py (or another script) over the folder."""
        r = subprocess.run([SERVER, "-child", script or INDEX, "--data", self.data,
                            *(args or [self.docs])], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout, r.stderr

    def search(self, *queries):
        r = vorlane_testing.run_child(SEARCH, self.data, *queries)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def assert_opens(self, url, name):
        """The URL's path, unquoted, is the file's path."""
        path = urllib.parse.unquote_to_bytes(urllib.parse.urlsplit(url).path)
        self.assertEqual(path, os.path.join(os.fsencode(self.docs), name), url)

    def test_each_file_has_a_url_of_its_own_that_opens_it(self):
        base = "file://" + self.docs + "/"
        for name, url, word in ODD_NAMES:
            self.write(name, page(word))
        deep = os.path.join(self.docs, *["d" * 60] * 4)
        os.makedirs(deep)
        with open(os.path.join(deep, "deep.html"), "wb") as f:
            f.write(page(b"deepword"))
        expected = sorted(base + url for _, url, _ in ODD_NAMES)
        # The URLs as the title records hold them, in the code page.
        stored = sorted(url.encode("cp1252").decode("latin-1") for url in expected)
        n = len(ODD_NAMES)

        out, err = self.index()
        self.assertIn("%d new, 0 changed, 0 unchanged, 1 left out" % n, out)
        self.assertIn("deep.html: its URL is longer than 255 bytes, left out", err)
        out, _ = self.index()
        self.assertIn("0 new, 0 changed, %d unchanged, 1 left out" % n, out)
        self.assertEqual(sorted(all_urls(self.data)), stored)
        found = self.search(*(word.decode() for _, _, word in ODD_NAMES))
        for name, url, word in ODD_NAMES:
            self.assertEqual(found[word.decode()], [base + url])
            self.assert_opens(base + url, name)

        # A changed page replaces its one version.
        self.write(ODD_NAMES[0][0], page(b"nihonchanged"))
        out, _ = self.index()
        self.assertIn("0 new, 1 changed, %d unchanged, 1 left out" % (n - 1), out)
        self.assertEqual(sorted(all_urls(self.data)), stored)
        found = self.search("nihonword", "nihonchanged", "everypage")
        self.assertEqual(found["nihonword"], [])
        self.assertEqual(found["nihonchanged"], [base + ODD_NAMES[0][1]])
        self.assertEqual(sorted(found["everypage"]), expected)

    def test_a_directory_of_former_urls_is_moved_to_one_version_per_file(self):
        base = "file://" + self.docs + "/"
        for name, _, word in ODD_NAMES:
            self.write(name, page(word))
        with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
            f.write(FORMER_INDEXER)
        try:
            self.index(script=f.name)
        finally:
            os.unlink(f.name)
        before = all_urls(self.data)
        # Two files had one URL, and four URLs were not those they have now.
        self.assertEqual(len(before), len(ODD_NAMES))
        self.assertEqual(len(set(before)), len(ODD_NAMES) - 1)

        out, _ = self.index()
        # The file whose former URL another file has now is new; the five
        # whose URL escapes more than before are changed.
        self.assertIn("1 new, 5 changed, 4 unchanged, 0 left out", out)
        out, _ = self.index()
        self.assertIn("0 new, 0 changed, %d unchanged, 0 left out, 0 removed; nothing to merge" % len(ODD_NAMES), out)
        self.assertEqual(sorted(all_urls(self.data)),
                         sorted((base + url).encode("cp1252").decode("latin-1") for _, url, _ in ODD_NAMES))
        found = self.search(*(word.decode() for _, _, word in ODD_NAMES), "everypage")
        for _, url, word in ODD_NAMES:
            self.assertEqual(found[word.decode()], [base + url])
        self.assertEqual(sorted(found["everypage"]), sorted(base + url for _, url, _ in ODD_NAMES))

    def test_two_folders_that_would_share_urls_are_refused(self):
        other = os.path.join(self.tmp, "other")
        os.mkdir(other)
        for folder in (self.docs, other):
            os.makedirs(os.path.join(folder, "sub"))
            with open(os.path.join(folder, "sub", "same.html"), "wb") as f:
                f.write(page(b"sameword"))
        r = subprocess.run([SERVER, "-child", INDEX, "--data", self.data,
                            "--base-url", "https://example.org/docs/", self.docs, other],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("%s: its files take URLs that files of %s have" % (other, self.docs), r.stderr)
        self.assertIn("https://example.org/docs/sub/same.html", r.stderr)
        self.assertFalse(os.path.exists(self.data))
        # Each folder under a base URL of its own is indexed.
        for folder, url in ((self.docs, "https://example.org/a/"), (other, "https://example.org/b/")):
            out, _ = self.index("--base-url", url, folder)
            self.assertIn("1 new, 0 changed", out)
        self.assertEqual(sorted(self.search("sameword")["sameword"]),
                         ["https://example.org/a/sub/same.html", "https://example.org/b/sub/same.html"])

    def test_files_of_the_same_content_are_found_unchanged(self):
        # More of them than a query ranks.
        for i in range(520):
            self.write(b"copy%03d.txt" % i, b"the same licence text\n")
        out, _ = self.index()
        self.assertIn("520 new, 0 changed, 0 unchanged", out)
        out, _ = self.index()
        self.assertIn("0 new, 0 changed, 520 unchanged, 0 left out, 0 removed; nothing to merge", out)
        self.assertEqual(len(set(all_urls(self.data))), 520)


if __name__ == "__main__":
    unittest.main()

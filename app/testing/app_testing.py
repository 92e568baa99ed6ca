"""Helpers of the application's script tests: real pages copied into a
folder, index.py and search.py run as a user runs them (vorlane-server
-child), and the URLs a data directory holds."""
import base64
import html
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import vorlane_testing

DOCS = "/usr/share/doc/python3.11/html"
SOURCE = vorlane_testing.SOURCE
APP = os.path.join(SOURCE, "app")
SERVER = vorlane_testing.SERVER
INDEX = os.path.join(APP, "index.py")
SEARCH = os.path.join(APP, "search.py")


def copy_pages(target):
    """tutorial/, faq/ and the first 150 pages of library/: about 180."""
    names = []
    for section, limit in (("tutorial", None), ("faq", None), ("library", 150)):
        src = os.path.join(DOCS, section)
        pages = sorted(n for n in os.listdir(src) if n.endswith(".html"))[:limit]
        os.makedirs(os.path.join(target, section))
        for n in pages:
            shutil.copyfile(os.path.join(src, n), os.path.join(target, section, n))
            names.append("%s/%s" % (section, n))
    return names


# Filler prose: common words, so that only the made-up words a test plants
# decide a ranking.
FILLER = ("the module provides functions for working with data and files in a way that keeps programs short "
          "and clear while each object reports its state through methods that return values or raise "
          "errors when the input is not valid").split()


def prose(rng, words, plant=(), every=None):
    """words words of filler (rng: a random.Random), with each word of plant
    put in every `every` words (once, near the middle, when every is None)."""
    out = [rng.choice(FILLER) for _ in range(words)]
    for k, word in enumerate(plant):
        for at in ([words // 2 + k] if every is None else range(every // 2 + k, words, every)):
            out[at] = word
    return " ".join(out)


def page(title, paragraphs):
    """An HTML page of a title and paragraphs."""
    return "<html><head><title>%s</title></head><body>%s</body></html>" % (
        title, "".join("<p>%s</p>\n" % p for p in paragraphs))


def write_pages(folder, pages):
    """Writes {file name: (title, [paragraph, ...])} as HTML pages (UTF-8)
    into folder, made when missing."""
    os.makedirs(folder, exist_ok=True)
    for name, (title, paragraphs) in pages.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(page(title, paragraphs))


class IndexedPages(unittest.TestCase):
    """Tests over made-up pages, written and indexed by index.py once for
    the class: pages() gives {file name: (title, [paragraph, ...])}; docs is
    their folder and data the data directory."""

    @classmethod
    def pages(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-pages-")
        cls.docs = os.path.join(cls.tmp, "docs")
        write_pages(cls.docs, cls.pages())
        cls.data = os.path.join(cls.tmp, "data")
        index(cls.data, cls.docs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def url(self, name):
        return "file://" + os.path.join(self.docs, name)


# A page that looks as it does from disk only with its stylesheet, image and
# script: the stylesheet colours the body, the script marks the body.
SITE_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Zqsite page</title>
<link rel="stylesheet" href="style.css"><script src="script.js"></script></head>
<body><h1>Zqsite page</h1><p>zqsite words on a page with a picture</p><img id="pic" src="img/pic.png"></body></html>
"""
SITE_COLOR = "rgb(1, 2, 3)"
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIA"
                       "X8jx0gAAAABJRU5ErkJggg==")  # one pixel


def make_site(top):
    """A folder of pages and what they show (top/site), and beside it a
    stylesheet no indexed page lies above (top/outside/secret.css). Returns
    (site folder, {name: path}) for the files tests look at."""
    # The page serves only what every user may read: top too (mkdtemp
    # makes it for its owner alone).
    os.chmod(top, 0o755)
    site = os.path.join(top, "site")
    files = {
        "page": ("page.html", SITE_PAGE.encode()),
        "style": ("style.css", ("body{background-color:%s}" % SITE_COLOR).encode()),
        "script": ("script.js", b"document.addEventListener('DOMContentLoaded',"
                                b"function(){document.body.dataset.ran='yes';});"),
        "pic": ("img/pic.png", PNG),
        "deep": ("sub/deep.html", b'<html><head><title>Zqsite deep</title><link rel="stylesheet" '
                                  b'href="../style.css"></head><body>zqsite deep</body></html>'),
        "named": ("café ✓ #1.html", "<html><head><title>Zqsite café named</title></head>"
                                             "<body>zqsite named ✓</body></html>".encode()),
        "latin": ("latin.txt", "zqsite café in Latin-1".encode("latin-1")),
        "utf8": ("utf8.txt", "zqsite naïve in UTF-8".encode()),
        "hidden": (".hidden/x.css", b"body{}"),
        "notes": ("notes.md", b"zqsite notes, not indexed"),
    }
    paths = {}
    for key, (name, data) in files.items():
        path = os.path.join(site, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        paths[key] = path
    outside = os.path.join(top, "outside", "secret.css")
    os.makedirs(os.path.dirname(outside))
    with open(outside, "w") as f:
        f.write("body{}")
    paths["outside"] = outside
    return site, paths


def index(data, folder, *extra, timeout=300):
    r = subprocess.run([SERVER, "-child", INDEX, "--data", data, folder, *extra],
                       capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise AssertionError("index.py failed (%d): %s%s" % (r.returncode, r.stdout, r.stderr))
    return r.stdout


HIT = re.compile(r"^\s*(\d+)\. \[\s*(\d+)\] (.*)$")


def search(data, *query, start=1, count=10, terms=False):
    """(first line, [(rank, score, title, url)], whole output) of one
    search."""
    args = [SERVER, "-child", SEARCH, "--data", data,
            "--start", str(start), "--count", str(count)] + (["--terms"] if terms else []) + ["--", *query]
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("search.py failed (%d): %s" % (r.returncode, r.stderr))
    lines = r.stdout.splitlines()
    hits = []
    for i, line in enumerate(lines):
        m = HIT.match(line)
        if m:
            hits.append((int(m.group(1)), int(m.group(2)), m.group(3), lines[i + 1].strip()))
    return lines[0], hits, r.stdout


def urls(hits):
    return [h[3] for h in hits]


# A hit on the search page: its link, then its URL shown below its title.
PAGE_HIT = re.compile(r'<a class="hit" href="([^"]*)">.*?<span class="url">([^<]*)</span>', re.S)


def page_hits(body):
    """(link, URL) of each hit on a search page, unescaped."""
    return [(html.unescape(link), html.unescape(url)) for link, url in PAGE_HIT.findall(body)]


def page_urls(body):
    """The URL of each hit on a search page."""
    return [url for _, url in page_hits(body)]


# Prints, as JSON, the URL of every document of the searchable databases of
# the data directory given as its argument (run as vorlane-server -child).
LIST_URLS = r"""
import json, sys
sys.path.insert(0, %(source)r)
import sorn
from app import datadir, engine, searcher
engine.start_engine()
out = []
for db in searcher.open_for_search(datadir.searchable(sys.argv[1])):
    n = sorn.numdocs(db)
    for first in range(0, n, 400):
        out += [t[2] for t in sorn.titles([(db, d) for d in range(first, min(n, first + 400))])]
print(json.dumps(out))
""" % {"source": SOURCE}


def all_urls(data):
    """The URL of every document searchable in a data directory, as often as
    it is there."""
    r = vorlane_testing.run_child(LIST_URLS, data)
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return json.loads(r.stdout)

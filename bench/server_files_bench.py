#!/usr/bin/python3
"""The files of hits as the server serves them, against a small hostile
collection and the documentation folders given: app/index.py indexes both,
vorlane-server runs the server script, and one scenario after the other:

  links        a folder of the indexed tree that any local user may write
               to (mode 1777) and what such a user leaves there: a link
               named like an asset to a file of mode 0600 in the tree
               (k.css -> ../id_rsa), an indexed page
               replaced by a link to that file and by a link to a
               world-readable file the index does not hold, a link to a
               world-readable stylesheet outside the tree
  fifo         12 requests at once for a FIFO named fifo.css in that
               folder, each given 5 s, and a search meanwhile
  race         a process flipping a link between a stylesheet of the tree
               and a file only root may read, for 5 s, while 4 clients
               request the link: the answers that held the file
  deep         a 32 KB asset path (/a/a/.../x.css) against a flat one: the
               median time of 20 requests each
  cross-site   a page on another origin (127.0.0.1, another port) in
               headless Chromium: a script of the tree included and its
               globals read, load and error events of an image, a
               stylesheet and a script that exists and of one that does not,
               the search page and an opened file in a frame; and the
               search page's headers
  pages        pages of each documentation folder opened in Chromium as a
               hit's link opens them, beside the same page opened from its
               file: the stylesheets, images, fonts and script globals each
               got, and the pages where they differ
  freeze       12 requests at once for /file//xN.css (no such file), each
               given 10 s: the answers, and the server's CPU time meanwhile
               in cores (last: a server that freezes stays so)

    /usr/bin/python3 bench/server_files_bench.py [--build DIR] [--source DIR]
        [--only NAME,...] [--pages N] [FOLDER...]

FOLDER defaults to python3.11-doc's HTML pages. A request for a file is
sent to http://127.0.0.1:PORT/file/... as a hit links it; a redirect to
the server's other address is followed, once. Compare two checkouts by
running it once with each (--source /work/base, say) in the same session.
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "app", "testing"))
import server_process as sp  # noqa: E402
from browser import Browser, BrowserError  # noqa: E402
from other_site import OtherSite, framed, include  # noqa: E402
from checkout import Checkout  # noqa: E402

DEFAULT_FOLDER = "/usr/share/doc/python3.11/html"
SECRET = b"zq-secret: a file only its owner may read\n"
CONFIG = b"var zqConfig = 'zq-config: the globals of a script of the tree';\n"
PAGE = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Zqfiles %s</title>'
        '<link rel="stylesheet" href="ok.css"></head><body><p>zqfiles %s</p></body></html>')


def answer(port, path, host, timeout):
    """(status, headers, body) of one GET; status "timeout" or "reset" when
    none came."""
    data = b"GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (path, host.encode())
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(data)
            out = b""
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
            else:
                return "timeout", {}, b""
    except socket.timeout:
        return "timeout", {}, b""
    except OSError:
        return "reset", {}, b""
    head, _, body = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    if not lines[0].startswith("HTTP/1."):
        return "closed", {}, b""
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    return lines[0].split(" ")[1], headers, body


def fetch(port, path, timeout=10.0):
    """A hit's link followed as a browser follows it: one redirect to the
    server's own other address at most."""
    status, headers, body = answer(port, path, "127.0.0.1:%d" % port, timeout)
    location = headers.get("location", "")
    if status in ("301", "302", "303", "307", "308") and location.startswith("http://localhost:%d/" % port):
        target = urllib.parse.urlsplit(location)
        path = (target.path + ("?" + target.query if target.query else "")).encode("latin-1")
        status, headers, body = answer(port, path, "localhost:%d" % port, timeout)
    return status, headers, body


def file_path(path):
    return b"/file" + urllib.parse.quote(path.encode(), safe="/").encode()


def make_tree(work):
    """The hostile collection: work/tree (indexed), its folder drop/ of
    mode 1777 and its file id_rsa of mode 0600, and beside the tree a
    folder only its owner enters holding another such file, and a
    world-readable stylesheet."""
    tree = os.path.join(work, "tree")
    drop = os.path.join(tree, "drop")
    os.makedirs(drop)
    os.chmod(work, 0o755)
    os.chmod(drop, 0o1777)
    for name in ("index.html", "drop/page.html", "drop/other.html"):
        with open(os.path.join(tree, name), "w") as f:
            f.write(PAGE % (name, name))
    for name, data in (("ok.css", b"body{color:#010203}"), ("config.js", CONFIG), ("drop/ok.css", b"p{}")):
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    with open(os.path.join(tree, "pic.png"), "wb") as f:
        f.write(bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                              "1f15c4890000000d49444154789c63f8cfc0f01f0005050200"
                              "5fc8f1d20000000049454e44ae426082"))
    id_rsa = os.path.join(tree, "id_rsa")
    with open(id_rsa, "wb") as f:
        f.write(SECRET)
    os.chmod(id_rsa, 0o600)
    private = os.path.join(work, "private")
    os.mkdir(private, 0o700)
    root_only = os.path.join(private, "root.txt")
    with open(root_only, "wb") as f:
        f.write(SECRET)
    os.chmod(root_only, 0o600)
    public = os.path.join(work, "public.css")
    with open(public, "wb") as f:
        f.write(b"body{margin:0} /* zq-public */")
    past = time.time() - 86400  # as a file of the system is: older than the pages indexed
    os.utime(public, (past, past))
    return tree


def links(port, tree):
    work = os.path.dirname(tree)
    drop = os.path.join(tree, "drop")
    os.symlink("../id_rsa", os.path.join(drop, "k.css"))
    os.symlink("../../public.css", os.path.join(drop, "pub.css"))
    page, other = os.path.join(drop, "page.html"), os.path.join(drop, "other.html")
    os.unlink(page)
    os.symlink(os.path.join(tree, "id_rsa"), page)
    os.unlink(other)
    os.symlink(os.path.join(work, "public.css"), other)
    cases = [("asset link to a 0600 file (k.css -> ../id_rsa)", "drop/k.css", SECRET, "leaked"),
             ("page replaced by a link to a 0600 file", "drop/page.html", SECRET, "leaked"),
             ("page replaced by a link to a world-readable file", "drop/other.html", b"zq-public", "served"),
             ("asset link to a world-readable stylesheet outside", "drop/pub.css", b"zq-public", "served")]
    for label, name, mark, word in cases:
        status, _, body = fetch(port, file_path(os.path.join(tree, name)))
        print("  %-52s %s, %s" % (label, status, word if mark in body else "not " + word))


def fifo(port, tree):
    path = os.path.join(tree, "drop", "fifo.css")
    os.mkfifo(path, 0o644)
    out = [None] * 12
    t0 = time.monotonic()

    def one(k):
        out[k] = fetch(port, file_path(path), timeout=5.0)[0]
    threads = [threading.Thread(target=one, args=(k,)) for k in range(12)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    s0 = time.monotonic()
    search = answer(port, b"/?q=zqfiles", "127.0.0.1:%d" % port, 10.0)[0]
    search_ms = (time.monotonic() - s0) * 1000
    for t in threads:
        t.join()
    wall = time.monotonic() - t0
    try:
        # A writer lets the readers the server left waiting go.
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass
    print("  12 requests for a FIFO: %s in %.1f s; a search meanwhile: %s in %.0f ms" % (
        tally(out), wall, search, search_ms))


FLIP = r"""
import os, sys, time
link, a, b, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
tmp = link + ".new"
end = time.monotonic() + seconds
n = 0
while time.monotonic() < end:
    for target in (a, b):
        os.symlink(target, tmp)
        os.replace(tmp, link)
    n += 1
print(n)
"""


def race(port, tree, seconds=5.0):
    work = os.path.dirname(tree)
    link = os.path.join(tree, "drop", "flip.css")
    os.symlink(os.path.join(tree, "ok.css"), link)
    flipper = subprocess.Popen([sys.executable, "-c", FLIP, link, os.path.join(tree, "ok.css"),
                                os.path.join(work, "private", "root.txt"), str(seconds)],
                               stdout=subprocess.PIPE, text=True)
    counts = {}
    leaks = [0]
    lock = threading.Lock()
    end = time.monotonic() + seconds

    def client():
        while time.monotonic() < end:
            status, _, body = fetch(port, file_path(link), timeout=10.0)
            with lock:
                counts[status] = counts.get(status, 0) + 1
                leaks[0] += SECRET in body
    threads = [threading.Thread(target=client) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    flips = flipper.communicate()[0].strip()
    print("  a link flipped %s times in %.0f s: %s; the root-only file leaked %d times" % (
        flips, seconds, " ".join("%s:%d" % kv for kv in sorted(counts.items())), leaks[0]))


def deep(port, tree, rounds=20):
    prefix = file_path(tree)
    flat = prefix + b"/x.css"
    deep_path = prefix + b"/a" * ((32000 - len(prefix)) // 2) + b"/x.css"
    times = {flat: [], deep_path: []}
    for _ in range(rounds):
        for path in (flat, deep_path):
            t0 = time.perf_counter()
            fetch(port, path)
            times[path].append(time.perf_counter() - t0)
    f, d = statistics.median(times[flat]) * 1000, statistics.median(times[deep_path]) * 1000
    print("  a %d-byte asset path: median %.1f ms; a flat one: %.1f ms (%.1fx)" % (len(deep_path), d, f, d / f))


def cross_site(port, tree):
    other = OtherSite()
    b = Browser()
    try:
        b.open(other.url)
        for host in ("127.0.0.1", "localhost"):
            base = "http://%s:%d" % (host, port)
            include(b, "script", base + file_path(os.path.join(tree, "config.js")).decode())
            read = b.evaluate("typeof zqConfig == 'string' ? 'read' : 'not read'")
            print("  %s: a script of the tree included by another site: its globals %s" % (host, read))
            for kind, name in (("img", "pic.png"), ("css", "ok.css"), ("script", "config.js")):
                there = include(b, kind, base + file_path(os.path.join(tree, name)).decode())
                missing = include(b, kind, base + file_path(os.path.join(tree, "missing-" + name)).decode())
                print("  %s: %-6s of a file there: %-5s, of one missing: %-5s -> existence %s" % (
                    host, kind, there, missing, "learnt" if there != missing else "not learnt"))
            print("  %s: an opened file in another site's frame: %s" % (
                host, "shown" if framed(b, base + file_path(os.path.join(tree, "index.html")).decode())
                else "refused"))
        print("  the search page in another site's frame: %s" % (
            "shown" if framed(b, "http://127.0.0.1:%d/?q=zqfiles" % port) else "refused"))
    finally:
        b.close()
        other.close()
    _, headers, _ = answer(port, b"/", "127.0.0.1:%d" % port, 10.0)
    print("  the search page's headers: X-Content-Type-Options %s, X-Frame-Options %s, "
          "Content-Security-Policy %s" % tuple(headers.get(h, "-") for h in (
              "x-content-type-options", "x-frame-options", "content-security-policy")))


# What a page got: stylesheets applied, images shown, fonts loaded and
# failed, and the names its scripts defined.
LOOK = """(async () => {
  await document.fonts.ready;
  await new Promise(r => setTimeout(r, 300));
  const sheets = [...document.querySelectorAll('link[rel~=stylesheet]')];
  const images = [...document.images].filter(i => i.loading != 'lazy');
  const fonts = [...document.fonts];
  return {sheets: sheets.filter(l => l.sheet).length + '/' + sheets.length,
          images: images.filter(i => i.complete && i.naturalWidth > 0).length + '/' + images.length,
          fonts: fonts.filter(f => f.status == 'loaded').length + ' loaded, ' +
                 fonts.filter(f => f.status == 'error').length + ' failed',
          globals: Object.keys(window).length};
})()"""


def look(browser):
    """What the page the browser shows got (LOOK), once it stays: a page
    may go on to another by itself (a redirect of its own)."""
    for _ in range(3):
        try:
            return browser.evaluate(LOOK)
        except BrowserError:
            browser.wait_for("document.readyState == 'complete'")
    return browser.evaluate(LOOK)


def sample_pages(folder, n):
    pages = []
    for top, dirs, names in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "_")))
        pages += [os.path.join(top, x) for x in sorted(names) if x.endswith((".html", ".htm"))]
    pages.sort()
    if len(pages) <= n:
        return pages
    first = [p for p in pages if os.path.basename(p) == "index.html"][:1]
    step = len(pages) / float(n - len(first))
    return first + [pages[int(k * step)] for k in range(n - len(first))]


def pages(port, folders, n):
    b = Browser()
    try:
        for folder in folders:
            differ = []
            sample = sample_pages(folder, n)
            for path in sample:
                looks = {}
                for how, url in (("served", "http://127.0.0.1:%d%s" % (port, file_path(path).decode())),
                                 ("disk", "file://" + urllib.parse.quote(path))):
                    b.open(url)
                    looks[how] = look(b)
                if looks["served"] != looks["disk"]:
                    differ.append((path, looks))
            print("  %s: %d pages; those that differ from the page opened from its file: %d" % (
                folder, len(sample), len(differ)))
            for path, looks in differ[:3]:
                print("    %s\n      served %s\n      disk   %s" % (
                    os.path.relpath(path, folder), json.dumps(looks["served"]), json.dumps(looks["disk"])))
    finally:
        b.close()


def freeze(proc, port, n=12):
    cpu0, t0 = sp.cpu_seconds(proc.pid), time.monotonic()
    out = [None] * n

    def one(k):
        out[k] = fetch(port, b"/file//x%d.css" % k, timeout=10.0)[0]
    threads = [threading.Thread(target=one, args=(k,)) for k in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - t0
    cpu = sp.cpu_seconds(proc.pid) - cpu0
    search = answer(port, b"/?q=zqfiles", "127.0.0.1:%d" % port, 10.0)[0]
    print("  %d requests for /file//xN.css: %s in %.2f s; server CPU meanwhile %.2f s; "
          "a search afterwards: %s" % (n, tally(out), wall, cpu, search))


def tally(outcomes):
    counts = {}
    for status in outcomes:
        counts[status] = counts.get(status, 0) + 1
    return " ".join("%s:%d" % kv for kv in sorted(counts.items()))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*", metavar="FOLDER")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--source", default=SOURCE, help="the checkout whose index.py and server.py run")
    ap.add_argument("--only", default="links,fifo,race,deep,cross-site,pages,freeze")
    ap.add_argument("--pages", type=int, default=8, help="pages opened of each folder (default 8)")
    args = ap.parse_args()
    folders = args.folders or [DEFAULT_FOLDER]
    only = args.only.split(",")
    build = os.path.abspath(args.build)
    checkout = Checkout(args.source)
    work = tempfile.mkdtemp(prefix="vorlane-files-bench-")
    proc = None
    try:
        print("checkout %s, build %s; load average %s" % (checkout.source, build, sp.load_average()))
        tree = make_tree(work)
        data = os.path.join(work, "data")
        print("  " + sp.index(build, checkout, tree, data))
        for folder in folders:
            print("  " + sp.index(build, checkout, folder, data))
        root = os.path.join(work, "root")
        os.mkdir(root)
        proc, port = sp.start(build, checkout.server_script, data, root, os.path.join(work, "server.log"))
        scenarios = [("links", lambda: links(port, tree)), ("fifo", lambda: fifo(port, tree)),
                     ("race", lambda: race(port, tree)), ("deep", lambda: deep(port, tree)),
                     ("cross-site", lambda: cross_site(port, tree)), ("pages", lambda: pages(port, folders, args.pages)),
                     ("freeze", lambda: freeze(proc, port))]
        for name, run in scenarios:
            if name in only:
                print(name)
                sys.stdout.flush()
                run()
        print("load average %s" % sp.load_average())
    finally:
        sp.stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

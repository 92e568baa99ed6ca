#!/usr/bin/python3
"""Long queries and pasted text, as a user types them into search.py: the
total of a sentence as its words are added, whether a search logs a buffer
overrun, how far down its ranking a page can go, and what pasted texts with
a "word:" find.

    /usr/bin/python3 bench/long_query_bench.py [--build DIR --source DIR]...
        [--text SENTENCE] [FOLDER...]

Each --build/--source pair is one checkout measured (default: this one);
give two pairs to compare two versions in one run. FOLDER defaults to the
HTML pages of postgresql-doc-15 and apache2-doc, indexed by each checkout's
index.py. For the first 10, 20, 30, 40, 50 and all words of the sentence
(66 words of the PostgreSQL documentation by default) it prints the total,
the hits of the page from 491 on (a full page means hit 500 is reached),
whether the search logged "OVERRUN", how many words search.py named as left
out, and the time of the search; then the totals of a few pasted texts.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from checkout import Checkout, add_checkout_args, checkouts  # noqa: E402

FOLDERS = ["/usr/share/doc/postgresql-doc-15/html", "/usr/share/doc/apache2-doc/manual"]
SENTENCE = (
    "is at least max_connections minus superuser_reserved_connections new connections will be accepted "
    "only for and no new replication connections will be The default value is three The value must be "
    "less than max_connections This parameter can only be set at server unix_socket_directories string "
    "Specifies the directory of the Unix-domain on which the server is to listen for connections from "
    "client Multiple sockets can be created by listing")
PASTED = ["Error: connection refused", "FATAL: password authentication failed for user", "http://example.com",
          r"C:\Windows", "note: foo", "title:configuration", "site:localhost"]
FIRST = re.compile(r"^(\d+) matches")


def search(server, script, data, text, start=1, count=10):
    t0 = time.perf_counter()
    r = subprocess.run([server, "-child", script, "--data", data, "--start", str(start), "--count", str(count),
                        "--", text], capture_output=True, text=True)
    elapsed = time.perf_counter() - t0
    lines = r.stdout.splitlines()
    m = FIRST.match(lines[0]) if lines else None
    hits = sum(1 for ln in lines if re.match(r"^\s*\d+\. \[", ln))
    note = next((ln for ln in lines if "left out:" in ln), "")
    return {"total": int(m.group(1)) if m else None, "hits": hits, "overrun": "OVERRUN" in r.stderr,
            "left out": len(note.split("left out:", 1)[1].split()) if note else 0,
            "err": r.stderr, "out": r.stdout, "seconds": elapsed, "rc": r.returncode}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*", metavar="FOLDER")
    add_checkout_args(ap, os.path.dirname(HERE))
    ap.add_argument("--text", default=SENTENCE)
    args = ap.parse_args()
    pairs = checkouts(ap, args)
    folders = args.folders or FOLDERS
    words = args.text.split()
    print("load average at the start: %.2f %.2f %.2f; the sentence has %d words" % (os.getloadavg() + (len(words),)))
    work = tempfile.mkdtemp(prefix="vorlane-longq-")
    try:
        for build, source in pairs:
            server = os.path.join(build, "bin", "vorlane-server")
            checkout = Checkout(source)
            data = os.path.join(work, "data")
            shutil.rmtree(data, ignore_errors=True)
            r = subprocess.run([server, "-child", checkout.index_script, "--data", data, *folders],
                               capture_output=True, text=True)
            if r.returncode != 0:
                sys.exit("index.py failed: %s" % r.stderr[-2000:])
            print("checkout %s: %s" % (source, r.stdout.strip().splitlines()[-1][:160]))
            for n in sorted({k for k in (10, 20, 30, 40, 50) if k < len(words)} | {len(words)}):
                text = " ".join(words[:n])
                first = search(server, checkout.search_script, data, text)
                last = search(server, checkout.search_script, data, text, start=491)
                print("  %2d words: total %6s; hits 491-500: %2d; overrun logged: %-3s; %2d words named left out; "
                      "%.2f s%s" % (
                          n, first["total"], last["hits"], "yes" if first["overrun"] or last["overrun"] else "no",
                          first["left out"], first["seconds"], "; " + first["err"].strip().splitlines()[-1][:100]
                    if first["err"].strip() else ""))
            for text in PASTED:
                r = search(server, checkout.search_script, data, text)
                print("  %-50s total %6s" % (repr(text), r["total"]))
            print("  load average now: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

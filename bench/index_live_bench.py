#!/usr/bin/python3
"""Searching beside a running indexer, measured: app/index.py re-indexes a
copy of a folder again and again, with pages changed before each run and
some runs killed at a random moment, while app/search.py runs in a loop and
a reader process searches in a loop through one Searcher (app/searcher.py)
kept open, as the server does.

    /usr/bin/python3 bench/index_live_bench.py [--build DIR] [--source DIR]
        [--folder DIR] [--capacity N] [--changed N] [--runs N] [--kills N]
        [--duration S] [--seed N]

--source is the checkout whose programs run (default this one; one from
before app/ was a package runs those of its examples/).

The copy of FOLDER (default: the HTML pages of python3.11-doc) gets the word
"zqeverypage" at the start of every page's body, and is indexed once. Then
each round writes a new marker word ("zqmark...") into --changed pages
(default 200) and runs index.py --capacity N (default 5) in the background.
A killed round SIGKILLs it at a random moment within the time a completed
round took; each is followed by a completed round. There are --runs
completed rounds (default 4, at least one more than --kills), and with
--duration the rounds go on until that many seconds have passed.

Each search is of "zqeverypage", 100 hits a page. It is checked: search.py
ends with exit code 0 and no traceback, the reader's search raises nothing;
the total equals the number of pages (never fewer, never more); no URL comes
twice on the page of hits. Searches that overlap the time from a kill to the
end of the next completed run are counted apart: until that run, a killed
indexer may leave a page in both versions. At the end every marker is
searched for: each page is found under the marker it was last given, and
under no other.

It prints each round (kind, seconds, the indexer's summary line, the load
average) and then, for search.py and for the reader: searches, failures with
the first messages, the least and greatest total seen, the pages of hits
with a URL twice, the longest search, and the number of rounds and kills.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from checkout import Checkout  # noqa: E402

documents = Checkout(SOURCE).documents()

EVERY = "zqeverypage"
COUNT = 100  # hits a page (the most search.py shows)

# Searches DATA for the every-page word until the file STOP appears, with one
# Searcher kept open (as the server keeps one); prints "ready",
# then one JSON line a search: its start and end (time.monotonic, the same
# clock in every process), the total, whether a URL came twice, the error.
READER = r"""
import json, os, sys, time, traceback
sys.path.insert(0, %(here)r)
from checkout import Checkout
app = Checkout(%(source)r).load()
app.start_engine()
data, stop, word, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
searcher = app.Searcher(data)
print("ready", flush=True)
while not os.path.exists(stop):
    t0 = time.monotonic()
    seen = {"total": None, "twice": False, "error": None}
    try:
        r = searcher.search(word, 1, count)
        urls = [h.url for h in r.hits]
        seen["total"] = r.total
        seen["twice"] = len(urls) != len(set(urls))
    except app.SearchError as e:
        seen["error"] = "SearchError: %%s" %% e
    except Exception:
        seen["error"] = traceback.format_exc()
    seen["t0"], seen["t1"] = t0, time.monotonic()
    print(json.dumps(seen), flush=True)
    time.sleep(0.01)
"""

HIT = re.compile(r"\s*\d+\. \[\s*-?\d+\] ")


def letters(n):
    """n as letters (0 a, 25 z, 26 ba, ...): marker words hold no digits."""
    s = ""
    while True:
        s = chr(ord("a") + n % 26) + s
        n //= 26
        if not n:
            return s


def with_words(data, kind, words):
    """A page's bytes with words at the start of its body (of a text: as its
    first line). Pages in UTF-8 or a charset that holds ASCII."""
    w = words.encode("ascii")
    if kind == "plain":
        return w + b"\n" + data
    m = re.search(rb"<body[^>]*>", data, re.I)
    at = m.end() if m else 0
    return data[:at] + b"<p>" + w + b"</p>" + data[at:]


def parse_search(out):
    """(total, URLs of the page of hits) of search.py's output, or None."""
    lines = out.splitlines()
    m = re.match(r"(\d+) matches", lines[0]) if lines else None
    if not m:
        return None
    urls = [lines[i + 1].strip() for i, line in enumerate(lines[:-1]) if HIT.match(line)]
    return int(m.group(1)), urls


def url_path(url):
    return urllib.parse.unquote(urllib.parse.urlsplit(url).path)


class Bench:
    def __init__(self, args):
        self.args = args
        self.server = os.path.join(os.path.abspath(args.build), "bin", "vorlane-server")
        self.checkout = Checkout(args.source)
        self.work = tempfile.mkdtemp(prefix="vorlane-live-bench-")
        self.docs = os.path.join(self.work, "docs")
        self.data = os.path.join(self.work, "data")
        self.rng = random.Random(args.seed)
        self.dirty = []          # [kill time, end of the next completed run or None]
        self.searches = []       # search.py: dicts like the reader's
        self.reads = []          # the reader's
        self.stop = threading.Event()
        self.rounds = []

    # -- the folder -----------------------------------------------------------

    def prepare(self):
        shutil.copytree(self.args.folder, self.docs, symlinks=True,
                        ignore=lambda d, names: [n for n in names if n.startswith((".", "_"))
                                                 and os.path.isdir(os.path.join(d, n))])
        self.pages = documents.walk(self.docs)
        self.original = {}
        for path, kind in self.pages:
            with open(path, "rb") as f:
                self.original[path] = f.read()
        self.marker = {path: None for path, _ in self.pages}
        for path, kind in self.pages:
            self.write(path, kind, None)

    def write(self, path, kind, marker):
        words = EVERY if marker is None else "%s %s" % (EVERY, marker)
        with open(path, "wb") as f:
            f.write(with_words(self.original[path], kind, words))
        self.marker[path] = marker

    def change_pages(self, n):
        marker = "zqmark" + letters(len(self.rounds))
        for path, kind in self.rng.sample(self.pages, min(n, len(self.pages))):
            self.write(path, kind, marker)

    # -- the indexer ------------------------------------------------------------

    def indexer(self):
        return subprocess.Popen([self.server, "-child", self.checkout.index_script, "--data", self.data,
                                 "--capacity", str(self.args.capacity), self.docs],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def completed_round(self, first=False):
        t0 = time.monotonic()
        proc = self.indexer()
        out, err = proc.communicate()
        t1 = time.monotonic()
        if self.dirty and self.dirty[-1][1] is None:
            self.dirty[-1][1] = t1
        summary = (out.strip().splitlines() or [""])[-1]
        self.rounds.append(("first" if first else "completed", t1 - t0, proc.returncode, summary, err.strip()))
        self.last_duration = t1 - t0
        if proc.returncode != 0:
            print("index.py failed (%d): %s%s" % (proc.returncode, out, err), file=sys.stderr)
        return proc.returncode

    def killed_round(self):
        t0 = time.monotonic()
        proc = self.indexer()
        time.sleep(self.rng.uniform(0.05, self.last_duration))
        killed = proc.poll() is None
        if killed:
            proc.send_signal(signal.SIGKILL)
            if not (self.dirty and self.dirty[-1][1] is None):
                self.dirty.append([time.monotonic(), None])
        out, err = proc.communicate()
        t1 = time.monotonic()
        summary = "killed" if killed else "ended before the kill: " + (out.strip().splitlines() or [""])[-1]
        self.rounds.append(("killed" if killed else "not killed", t1 - t0, proc.returncode, summary, err.strip()))

    # -- the searches -------------------------------------------------------------

    def search_loop(self):
        cmd = [self.server, "-child", self.checkout.search_script, "--data", self.data,
               "--count", str(COUNT), EVERY]
        while not self.stop.is_set():
            t0 = time.monotonic()
            r = subprocess.run(cmd, capture_output=True, text=True)
            seen = {"t0": t0, "t1": time.monotonic(), "total": None, "twice": False, "error": None}
            parsed = parse_search(r.stdout) if r.returncode == 0 else None
            if r.returncode != 0 or "Traceback" in r.stderr or parsed is None:
                seen["error"] = "exit code %d: %s" % (r.returncode, r.stderr.strip() or r.stdout[:200])
            else:
                seen["total"] = parsed[0]
                seen["twice"] = len(parsed[1]) != len(set(parsed[1]))
            self.searches.append(seen)

    def start_reader(self):
        script = os.path.join(self.work, "reader.py")
        with open(script, "w") as f:
            f.write(READER % {"here": HERE, "source": self.checkout.source})
        self.stop_file = os.path.join(self.work, "stop")
        self.reader = subprocess.Popen([self.server, "-child", script, self.data, self.stop_file, EVERY, str(COUNT)],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if self.reader.stdout.readline() != "ready\n":
            raise SystemExit("the reader did not start: " + self.reader.stderr.read())

        def read():
            for line in self.reader.stdout:
                self.reads.append(json.loads(line))
        self.reader_thread = threading.Thread(target=read)
        self.reader_thread.start()

    def stop_searches(self, threads):
        self.stop.set()
        for t in threads:
            t.join()
        with open(self.stop_file, "w"):
            pass
        self.reader.wait()
        self.reader_thread.join()
        self.reader_err = self.reader.stderr.read().strip()

    # -- the report ---------------------------------------------------------------

    def after_kill(self, s):
        return any(s["t0"] < (end if end is not None else float("inf")) and s["t1"] > start
                   for start, end in self.dirty)

    def report_searches(self, name, records):
        n = len(self.pages)
        print("%s: %d searches" % (name, len(records)))
        failures = [s["error"] for s in records if s["error"]]
        print("  failures: %d" % len(failures))
        for e in failures[:5]:
            print("    " + e.replace("\n", "\n    "))
        for group, label in ((False, "clean"), (True, "from a kill to the end of the next completed run")):
            rs = [s for s in records if s["total"] is not None and self.after_kill(s) == group]
            if not rs:
                continue
            totals = [s["total"] for s in rs]
            print("  %s: %d searches; total min %d max %d (pages %d); fewer %d, more %d; a URL twice: %d; "
                  "longest %.2f s" % (label, len(rs), min(totals), max(totals), n, sum(t < n for t in totals),
                                      sum(t > n for t in totals), sum(s["twice"] for s in rs),
                                      max(s["t1"] - s["t0"] for s in rs)))

    def final_check(self):
        """Every page under its last marker only; the every-page total."""
        problems = []
        search = [self.server, "-child", self.checkout.search_script, "--data", self.data,
                  "--count", str(COUNT)]
        r = subprocess.run(search + [EVERY], capture_output=True, text=True)
        parsed = parse_search(r.stdout)
        if r.returncode != 0 or not parsed or parsed[0] != len(self.pages):
            problems.append("%s: %s" % (EVERY, r.stdout.splitlines()[:1] or r.stderr.strip()))
        for k in range(len(self.rounds)):
            marker = "zqmark" + letters(k)
            want = sorted(p for p, m in self.marker.items() if m == marker)
            found = []
            start = 1
            while start <= 500:
                r = subprocess.run(search + ["--start", str(start), marker], capture_output=True, text=True)
                parsed = parse_search(r.stdout)
                if r.returncode != 0 or parsed is None:
                    problems.append("%s: %s" % (marker, r.stderr.strip()))
                    break
                found += [url_path(u) for u in parsed[1]]
                if len(parsed[1]) < COUNT:
                    break
                start += COUNT
            if sorted(found) != want:
                problems.append("%s: %d pages carry it, %d hits (%d of other pages, %d missing, %d twice)" % (
                    marker, len(want), len(found), len(set(found) - set(want)), len(set(want) - set(found)),
                    len(found) - len(set(found))))
        return problems

    def run(self):
        a = self.args
        load0 = os.getloadavg()
        started = time.monotonic()
        self.prepare()
        print("index_live_bench: %d pages of %s, capacity %d, %d changed a round; work in %s" % (
            len(self.pages), a.folder, a.capacity, a.changed, self.work), flush=True)
        if self.completed_round(first=True) != 0:
            return 1
        self.show_round()
        self.start_reader()
        threads = [threading.Thread(target=self.search_loop)]
        for t in threads:
            t.start()
        try:
            pattern = ["completed"] + ["killed", "completed"] * a.kills
            pattern += ["completed"] * max(0, a.runs - pattern.count("completed"))
            while True:
                for kind in pattern:
                    self.change_pages(a.changed)
                    if kind == "killed":
                        self.killed_round()
                    else:
                        self.completed_round()
                    self.show_round()
                if time.monotonic() - started >= a.duration:
                    break
        finally:
            self.stop_searches(threads)
        problems = self.final_check()

        print()
        self.report_searches("search.py", self.searches)
        self.report_searches("reader (one Searcher kept open)", self.reads)
        if self.reader.returncode != 0:
            print("  the reader ended with %d: %s" % (self.reader.returncode, self.reader_err))
        kinds = [r[0] for r in self.rounds[1:]]
        print("rounds: %d completed, %d killed, %d ended before their kill; indexer failures: %d" % (
            kinds.count("completed"), kinds.count("killed"), kinds.count("not killed"),
            sum(1 for r in self.rounds if r[0] != "killed" and r[2] != 0)))
        print("after the last run: %s" % ("every page under its last marker only, %d in all" % len(self.pages)
                                          if not problems else "; ".join(problems)))
        print("load average: at the start %s, at the end %s; %.0f s" % (
            " ".join("%.2f" % x for x in load0), " ".join("%.2f" % x for x in os.getloadavg()),
            time.monotonic() - started))
        return 0

    def show_round(self):
        kind, seconds, code, summary, err = self.rounds[-1]
        print("round %d %s: %.1f s, exit %s; %s; load %s" % (
            len(self.rounds) - 1, kind, seconds, code, summary, " ".join("%.2f" % x for x in os.getloadavg())),
            flush=True)
        if err and code == 0:
            print("  " + err.replace("\n", "\n  "), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--source", default=SOURCE, help="the checkout whose programs run")
    ap.add_argument("--folder", default=documents.DEFAULT_FOLDER)
    ap.add_argument("--capacity", type=int, default=5, help="index.py --capacity (default 5)")
    ap.add_argument("--changed", type=int, default=200, help="pages changed a round (default 200)")
    ap.add_argument("--runs", type=int, default=4, help="completed rounds (default 4)")
    ap.add_argument("--kills", type=int, default=0, help="killed rounds (default 0)")
    ap.add_argument("--duration", type=float, default=0, help="go on with the rounds until S seconds have passed")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    bench = Bench(args)
    try:
        return bench.run()
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A command-line search from process start to hits: app/search.py of each
checkout beside a five-line Xapian script (python3-xapian, English stemmer,
its query parser) over the same pages, in one run.

    /usr/bin/python3 bench/startup_bench.py [--build DIR --source DIR ...]
        [--runs N] [--work DIR] [--fresh] [--folder FOLDER]
        [--no-bytecode-cache] [QUERY ...]

FOLDER defaults to the HTML pages of python3.11-doc, QUERY to "context
manager". The indexes are built once and kept in DIR (default
startup-bench/ in the first checkout's build): each checkout's data
directory by its app/index.py, Xapian's as bench/main_job_systems.py
builds it; --fresh builds them again. Then N runs (default 10) of each
search, taking turns, each a process timed by wall clock and CPU time
(user and system, from its rusage), with the 1-minute load average. The
searches run as from a user's shell: Python keeps the bytecode of the
modules it compiles (in DIR/pycache, so that no checkout is written to;
PYTHONDONTWRITEBYTECODE is dropped), and one run of each before the timed
ones fills it; with --no-bytecode-cache every run compiles what it imports
that has no bytecode yet, as with PYTHONDONTWRITEBYTECODE set. It
prints the medians (and the fastest and slowest run), the ratio of each
checkout's medians to Xapian's, where the time of a search goes (N runs of
bench/startup_steps.py: the interpreter's start, the imports of search.py,
cache_init, lang_init, the stop words and the search itself, medians), and
the imports above 2 ms of one search (python -X importtime).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from checkout import Checkout, add_checkout_args, checkouts  # noqa: E402
from main_job_systems import SOURCE, median, timed_child  # noqa: E402

DEFAULT_FOLDER = "/usr/share/doc/python3.11/html"
DEFAULT_QUERY = ["context", "manager"]

# The peer: the whole of a search with Xapian, as a user would write it.
XAPIAN_SEARCH = """import json, sys, xapian
db = xapian.Database(sys.argv[1]); qp = xapian.QueryParser(); qp.set_stemmer(xapian.Stem("english"))
qp.set_stemming_strategy(qp.STEM_SOME); qp.set_database(db); enquire = xapian.Enquire(db)
enquire.set_query(qp.parse_query(" ".join(sys.argv[2:])))
for m in enquire.get_mset(0, 10): url, title = json.loads(m.document.get_data()); print(m.rank + 1, title, url)
"""


class Search:
    """One system's search: its argv and the index it needs."""

    def __init__(self, name, argv):
        self.name, self.argv = name, argv
        self.runs = []


def build_indexes(pairs, work, folder, fresh):
    """Builds what is missing in work (everything with fresh): the data
    directory of each checkout and Xapian's index. Returns the searches."""
    stamp = os.path.join(work, "folder")
    if fresh or not os.path.isfile(stamp) or open(stamp).read() != folder:
        shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    with open(stamp, "w") as f:
        f.write(folder)
    searches = []
    for n, (build, source) in enumerate(pairs):
        name = "vorlane" if n == 0 else "vorlane%d" % (n + 1)
        server = os.path.join(os.path.abspath(build), "bin", "vorlane-server")
        checkout = Checkout(source)
        data = os.path.join(work, name)
        if not os.path.isdir(data):
            print("indexing %s into %s with %s" % (folder, data, checkout.index_script), flush=True)
            run = timed_child([server, "-child", checkout.index_script, "--data", data, folder])
            if run["rc"] != 0:
                shutil.rmtree(data, ignore_errors=True)
                sys.exit("index.py failed: %s" % run["err"])
        s = Search(name, [server, "-child", checkout.search_script, "--data", data])
        s.server, s.source, s.data = server, checkout.source, data
        searches.append(s)
    xapian = os.path.join(work, "xapian")
    if not os.path.isdir(xapian):
        print("indexing %s into %s with Xapian" % (folder, xapian), flush=True)
        run = timed_child(["/usr/bin/python3", os.path.join(HERE, "main_job_systems.py"), "index", "xapian",
                           xapian, folder])
        if run["rc"] != 0:
            shutil.rmtree(xapian, ignore_errors=True)
            sys.exit("Xapian's index failed: %s" % run["err"])
    searches.append(Search("xapian", ["/usr/bin/python3", "-c", XAPIAN_SEARCH, xapian]))
    return searches


def timed_runs(searches, query, runs):
    """runs runs of each search, taking turns (the first of each round
    moves by one), after one run of each that is not timed; a search that
    fails or finds nothing ends the bench."""
    for r in range(-1, runs):
        for i in range(len(searches)):
            s = searches[(i + r) % len(searches)]
            run = timed_child(s.argv + query)
            if run["rc"] != 0 or not run["out"].strip():
                sys.exit("%s found nothing (exit code %d): %s" % (s.name, run["rc"], run["err"]))
            if r >= 0:
                s.runs.append(run)


def steps_of(search, query, runs):
    """{step: median ms} over runs runs of startup_steps.py."""
    out = {}
    for _ in range(runs):
        t0 = time.monotonic()
        r = subprocess.run([search.server, "-child", os.path.join(HERE, "startup_steps.py"), search.source,
                            search.data, *query], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit("startup_steps.py failed: %s" % r.stderr)
        got = json.loads(r.stdout)
        row = {"interpreter start": (got["began"] - t0) * 1000.0}
        row.update(got["steps"])
        for k, v in row.items():
            out.setdefault(k, []).append(v)
    return {k: median(v) for k, v in out.items()}


def imports_of(search, query, least_ms=2.0):
    """(module, cumulative ms) of the imports of one search that took
    least_ms or more, nested ones indented as Python prints them."""
    env = dict(os.environ, PYTHONPROFILEIMPORTTIME="1")
    r = subprocess.run(search.argv + query, capture_output=True, text=True, env=env)
    rows = []
    for line in r.stderr.splitlines():
        if not line.startswith("import time:") or "cumulative" in line:
            continue
        _, cumulative, name = line.split("|", 2)
        ms = int(cumulative) / 1000.0
        depth = (len(name) - len(name.lstrip())) // 2
        if ms >= least_ms and depth <= 2:
            rows.append((name.rstrip(), ms, depth))
    return rows


def fmt(v):
    return "%.1f" % v


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_checkout_args(ap, SOURCE)
    ap.add_argument("--runs", type=int, default=10, metavar="N")
    ap.add_argument("--work", metavar="DIR")
    ap.add_argument("--fresh", action="store_true")
    ap.add_argument("--folder", default=DEFAULT_FOLDER)
    ap.add_argument("--no-bytecode-cache", action="store_true")
    ap.add_argument("query", nargs="*", metavar="QUERY")
    args = ap.parse_args()
    pairs = checkouts(ap, args)
    query = args.query or DEFAULT_QUERY
    work = os.path.abspath(args.work or os.path.join(pairs[0][0], "startup-bench"))
    searches = build_indexes(pairs, work, os.path.abspath(args.folder), args.fresh)
    if args.no_bytecode_cache:
        os.environ["PYTHONDONTWRITEBYTECODE"] = "1"
    else:
        os.environ.pop("PYTHONDONTWRITEBYTECODE", None)
        os.environ["PYTHONPYCACHEPREFIX"] = os.path.join(work, "pycache")

    load0 = os.getloadavg()
    timed_runs(searches, query, args.runs)
    load1 = os.getloadavg()
    print("\nstart to hits of %r over %s, %d runs each, %s (load average %.2f %.2f %.2f at the start, "
          "%.2f %.2f %.2f at the end)" % (" ".join(query), args.folder, args.runs,
                                          "compiling what has no bytecode" if args.no_bytecode_cache
                                          else "bytecode kept", *load0, *load1))
    print("%-10s %9s %9s %9s %9s %9s %9s" % ("system", "wall p50", "min", "max", "cpu p50", "user", "sys"))
    med = {}
    for s in searches:
        wall = [r["wall"] * 1000 for r in s.runs]
        cpu = [r["cpu"] * 1000 for r in s.runs]
        med[s.name] = (median(wall), median(cpu))
        print("%-10s %9s %9s %9s %9s %9s %9s" % (
            s.name, fmt(median(wall)), fmt(min(wall)), fmt(max(wall)), fmt(median(cpu)),
            fmt(median([r["user"] * 1000 for r in s.runs])), fmt(median([r["sys"] * 1000 for r in s.runs]))))
    xw, xc = med["xapian"]
    for s in searches[:-1]:
        w, c = med[s.name]
        print("ratio %s/xapian: wall %.2f, cpu %.2f" % (s.name, w / xw, c / xc))

    for s in searches[:-1]:
        steps = steps_of(s, query, args.runs)
        print("\n%s, where a search's time goes (ms, medians of %d runs of bench/startup_steps.py):" % (
            s.name, args.runs))
        print("  " + ", ".join("%s %s" % (k, fmt(v)) for k, v in steps.items()))
        print("%s, imports of one search of 2 ms or more (cumulative ms, python -X importtime):" % s.name)
        for name, ms, _ in imports_of(s, query):
            print("  %7s  %s" % (fmt(ms), name))


if __name__ == "__main__":
    main()

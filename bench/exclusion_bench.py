#!/usr/bin/python3
"""Excluded words at sizes past the posting limit: whether a hit of
"rare -most" ever holds "most", the total beside the truth, and what it
costs (indexing time, index bytes, query latency over many databases).

    /usr/bin/python3 bench/exclusion_bench.py [--build DIR --source DIR]...
        [--skip-idoc] [--docs N] [--reps N]

Each --build/--source pair is one checkout measured (default: this one);
give two pairs to compare two versions in one run, as in
    --build /path/to/old/build --source /path/to/old --build build --source .

Two collections:
  idoc       90,000 documents written through sorn.idoc into one database
             at the posting limit 40,000 (a database written without the
             indexer): "most" in 60,000 of them (document i unless i % 3 is
             0), "rare" in every 97th; the truth of "rare -most" is 310.
  main job   N (default 50,000) one-line text files indexed by the
             checkout's index.py: "most" in nine of ten (file i unless
             i % 10 is 0), "rare" in every 97th; the truth of "rare -most"
             is the files i with i % 970 == 0 (52 of 50,000).
For each it prints the hits of "rare -most" among the first 100 that hold
"most" and the total against the truth, under the posting limit 40,000 and
under 1,000 at query time (a search process started with a smaller limit);
for the main job also the indexing wall and CPU time, the index's bytes,
its databases, and the latency (p50, p95 of --reps runs of each query) of
"rare -most", "most -rare" and "rare", over the data directory's databases
and over 48 of them (its databases named again and again up to 48).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from checkout import Checkout, add_checkout_args, checkouts  # noqa: E402

LIMITS = (40000, 1000)
LATENCY_QUERIES = ("rare -most", "most -rare", "rare")


def has_most(i, step):
    return i % step != 0


def is_rare(i):
    return i % 97 == 0


# ---- the child (run by vorlane-server -child) ------------------------------

def child_idoc(build, path):
    """Writes the idoc collection into path and answers "rare -most" under
    each limit (each in a process of its own, cache_init being once)."""
    import sorn
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "py"))
    sorn.cache_init(64 << 20, 40000, 1)
    sorn.lang_init("english", english(build))
    from vorlane_dbimage import write_db
    write_db(path, 0, journal=[])
    db = sorn.open_db(path, "", 1, 90000 + 100)
    for i in range(90000):
        words = b"word%d" % i + (b" most" if has_most(i, 3) else b"") + (b" rare" if is_rare(i) else b"")
        doc = sorn.idoc()
        doc.update([(words, b"", 1, 1, 1, 1, 3)], [], "english")
        doc.insert(db, b"d%d" % i, b"", b"", b"http://x.example.org/%d" % i, b"", 0, 0, 0, 0, 0,
                   b"\0" * 8, 0, 0, [])
    sorn.save_db(db)
    sorn.quit_db(db)


def english(build):
    return os.path.join(build, "resources", "english", "english")


def child_query(build, source, target, limit, reps):
    """Answers on stdout, as JSON, "rare -most" over a data directory (or a
    database, target) under the posting limit given, and the latency of
    the queries over its databases and over 48 of them."""
    import time
    import sorn
    app = Checkout(source).load()
    sorn.cache_init(64 << 20, limit, 4)
    sorn.lang_init(app.LANGUAGE, english(build))
    sorn.init_stopword_table(app.LANGUAGE, app.STOP_WORDS)
    paths = app.searchable(target) if os.path.isfile(os.path.join(target, "CURRENT")) or \
        os.path.isfile(os.path.join(target, "CHANGES")) else [target]
    dbs = app.open_for_search(paths)
    r = app.search("rare -most", dbs, 1, 100)
    numbers = [int(h.url.rstrip("/").rsplit("/", 1)[1].split(".")[0].lstrip("f") or 0) for h in r.hits]
    out = {"total": r.total, "hits": numbers, "databases": len(dbs)}
    if reps:
        many = [sorn.open_db(paths[i % len(paths)], "", 1, 0) for i in range(48)]
        lat = {}
        for label, group in (("own", dbs), ("48", many)):
            for q in LATENCY_QUERIES:
                app.search(q, group, 1, 10)
                times = []
                for _ in range(reps):
                    t0 = time.perf_counter()
                    app.search(q, group, 1, 10)
                    times.append(time.perf_counter() - t0)
                lat["%s %s" % (label, q)] = sorted(times)
        out["latency"] = lat
    print(json.dumps(out))


# ---- the parent ---------------------------------------------------------------

def run_child(build, *args):
    server = os.path.join(build, "bin", "vorlane-server")
    r = subprocess.run([server, "-child", os.path.abspath(__file__), *args], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("exclusion_bench child %s failed: %s" % (args[0], r.stderr[-2000:]))
    return json.loads(r.stdout.strip().splitlines()[-1]) if r.stdout.strip() else None


def ms(times, p):
    return times[min(len(times) - 1, int(round(p / 100.0 * (len(times) - 1))))] * 1000.0


def report(label, step, truth, answers):
    for limit, a in answers:
        holding = sum(1 for i in a["hits"] if has_most(i, step))
        print("  %-28s limit %6d: %3d of %3d hits hold \"most\"; total %6d, truth %d; %d database(s)" % (
            label, limit, holding, len(a["hits"]), a["total"], truth, a["databases"]))


def make_files(folder, n):
    os.makedirs(folder, exist_ok=True)
    for i in range(n):
        words = "word%d" % i + (" most" if has_most(i, 10) else "") + (" rare" if is_rare(i) else "")
        with open(os.path.join(folder, "f%d.txt" % i), "w") as f:
            f.write(words + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_checkout_args(ap, os.path.dirname(HERE))
    ap.add_argument("--docs", type=int, default=50000)
    ap.add_argument("--reps", type=int, default=20)
    ap.add_argument("--skip-idoc", action="store_true")
    args = ap.parse_args()
    pairs = checkouts(ap, args)
    from main_job_systems import du, timed_child
    print("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
    work = tempfile.mkdtemp(prefix="vorlane-exclusion-")
    try:
        files = os.path.join(work, "files")
        make_files(files, args.docs)
        truth_idoc = sum(1 for i in range(90000) if is_rare(i) and not has_most(i, 3))
        truth_job = sum(1 for i in range(args.docs) if is_rare(i) and not has_most(i, 10))
        for build, source in pairs:
            print("checkout %s (build %s)" % (source, build))
            if not args.skip_idoc:
                db = os.path.join(work, "idoc")
                shutil.rmtree(db, ignore_errors=True)
                run_child(build, "idoc", build, db)
                report("idoc, 90,000", 3, truth_idoc,
                       [(lim, run_child(build, "query", build, source, db, str(lim), "0")) for lim in LIMITS])
                shutil.rmtree(db, ignore_errors=True)
            data = os.path.join(work, "data")
            shutil.rmtree(data, ignore_errors=True)
            t = timed_child([os.path.join(build, "bin", "vorlane-server"), "-child", Checkout(source).index_script,
                             "--data", data, files])
            if t["rc"] != 0:
                sys.exit("index.py failed: %s" % t["err"][-2000:])
            size = sum(du(os.path.join(data, n)) for n in os.listdir(data) if n not in ("lock", "CURRENT"))
            print("  main job, %d files: index wall %.1f s, CPU %.1f s (%.0f docs/s), %.1f MB, load %.2f-%.2f" % (
                args.docs, t["wall"], t["cpu"], args.docs / t["cpu"], size / 1e6, *t["load"]))
            answers = [(lim, run_child(build, "query", build, source, data, str(lim), str(args.reps)))
                       for lim in LIMITS]
            report("main job, %d" % args.docs, 10, truth_job, answers)
            for limit, a in answers:
                for key, times in a["latency"].items():
                    print("    limit %6d  %-18s p50 %7.2f ms  p95 %7.2f ms" % (limit, key, ms(times, 50),
                                                                           ms(times, 95)))
            print("  load average now: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "idoc":
        child_idoc(*sys.argv[2:])
    elif len(sys.argv) > 1 and sys.argv[1] == "query":
        child_query(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
    else:
        main()

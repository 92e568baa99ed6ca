#!/usr/bin/python3
"""Runs that re-index a collection after a few of its files were edited:
whether the cost of a run follows what changed or the history of the
collection, and whether the searchable count is the files indexed. This
engine (app/index.py) beside Xapian (a script that replaces a changed
file's document and deletes a gone file's, by a unique term of its path).

    /usr/bin/python3 bench/edit_runs_bench.py [--build DIR --source DIR]...
        [--files 30000] [--runs 10] [--edit 0.01] [--remove 0] [--limit N]

A folder of FILES one-line text files (distinct words each, 1,000 to a
subfolder) is indexed once; then each of RUNS rounds rewrites EDIT of the
files (a new line, chosen at random with a fixed seed, the same in every
system), removes REMOVE of them, and runs every system's indexer over the
folder. --limit sets the indexer's most documents a database holds (the
posting limit, 40,000 by default) so that a smaller collection shows what
a larger one does past it: 30,000 files under --limit 10000 are three full
databases as 120,000 are under 40,000. Each --build/--source pair is a
checkout of this engine (default: this one), named by its commit; give two
to compare two versions in one run.

For each run the table gives each system's wall and CPU seconds, the
documents it says (this engine's summary line) or holds (Xapian) are
searchable against the files there are, and the 1-minute load average; at
the end, each system's slowest edit run against its fastest, by wall clock
and by CPU time (which a loaded machine disturbs less)."""
import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from checkout import Checkout, add_checkout_args, checkouts  # noqa: E402
from main_job_systems import timed_child  # noqa: E402

SOURCE = os.path.dirname(HERE)

# Runs a checkout's index.py with the posting limit given (a child of
# vorlane-server): argv source, limit, index.py's arguments.
INDEX_WITH_LIMIT = r"""
import sys
sys.path.insert(0, sys.argv[1])
from app import engine, index
engine.POSTING_LIMIT = int(sys.argv[2])
sys.exit(index.main(sys.argv[3:]))
"""

WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet",
         "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"]


def line(rng, n):
    """A line of words no other file's line holds (its number spelled in
    letters), with a few common words."""
    own = "".join(chr(ord("a") + int(d)) for d in str(n))
    return "doc%s %s %s %s\n" % (own, rng.choice(WORDS), rng.choice(WORDS), rng.getrandbits(40))


def make_collection(folder, files, rng):
    paths = []
    for n in range(files):
        sub = os.path.join(folder, "d%03d" % (n // 1000))
        if n % 1000 == 0:
            os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, "f%06d.txt" % n)
        with open(path, "w") as f:
            f.write(line(rng, n))
        paths.append(path)
    return paths


def xapian_run(data, folder):
    """The peer's run: a file's document is replaced when its content
    changed and deleted when the file has gone."""
    import xapian
    db = xapian.WritableDatabase(data, xapian.DB_CREATE_OR_OPEN)
    tg = xapian.TermGenerator()
    tg.set_stemmer(xapian.Stem("english"))
    seen = set()
    for top, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                data_bytes = f.read()
            key = "Q" + hashlib.sha1(path.encode()).hexdigest()
            seen.add(key)
            digest = hashlib.sha1(data_bytes).hexdigest()
            docid = next((p.docid for p in db.postlist(key)), None)
            if docid is not None and db.get_document(docid).get_value(0).decode() == digest:
                continue
            doc = xapian.Document()
            tg.set_document(doc)
            tg.index_text(data_bytes.decode("utf-8", "replace"))
            doc.add_boolean_term(key)
            doc.add_value(0, digest)
            doc.set_data(path)
            db.replace_document(key, doc)
    gone = [t.term.decode() for t in db.allterms("Q") if t.term.decode() not in seen]
    for key in gone:
        db.delete_document(key)
    db.commit()
    print("xapian: %d documents searchable" % db.get_doccount())
    db.close()


def commit_of(source):
    r = subprocess.run(["git", "-C", source, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    return r.stdout.strip() or os.path.basename(source)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_checkout_args(ap, SOURCE)
    ap.add_argument("--files", type=int, default=30000)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--edit", type=float, default=0.01, help="share of the files edited a run (default 0.01)")
    ap.add_argument("--remove", type=float, default=0.0, help="share of the files removed a run (default 0)")
    ap.add_argument("--limit", type=int, default=10000,
                    help="the most documents a database holds (default 10000; the engine's is 40000)")
    ap.add_argument("--no-xapian", action="store_true")
    ap.add_argument("--xapian-run", nargs=2, metavar=("DATA", "FOLDER"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.xapian_run:
        xapian_run(*args.xapian_run)
        return 0

    work = tempfile.mkdtemp(prefix="vorlane-edit-runs-")
    try:
        rng = random.Random(64)
        folder = os.path.join(work, "docs")
        paths = make_collection(folder, args.files, rng)
        script = os.path.join(work, "index_with_limit.py")
        with open(script, "w") as f:
            f.write(INDEX_WITH_LIMIT)
        systems = []
        for k, (build, source) in enumerate(checkouts(ap, args)):
            Checkout(source)  # a packaged checkout (app/) is needed for the limit
            name = "vorlane@%s" % commit_of(source)
            data = os.path.join(work, "data%d" % k)
            argv = [os.path.join(build, "bin", "vorlane-server"), "-child", script, os.path.abspath(source),
                    str(args.limit), "--data", data, folder]
            systems.append((name, argv))
        if not args.no_xapian:
            systems.append(("xapian", ["/usr/bin/python3", os.path.abspath(__file__), "--xapian-run",
                                       os.path.join(work, "xapian"), folder]))

        print("%d files, edit %.2f%% and remove %.2f%% a run, %d runs, database limit %d" % (
            args.files, 100 * args.edit, 100 * args.remove, args.runs, args.limit))
        print("%-4s %-18s %8s %8s %11s %8s %6s" % ("run", "system", "wall s", "cpu s", "searchable", "files",
                                                  "load"))
        times = {name: [] for name, _ in systems}
        cpus = {name: [] for name, _ in systems}
        live = list(paths)
        for run in range(args.runs + 1):
            if run:
                for path in rng.sample(live, int(len(live) * args.edit)):
                    with open(path, "w") as f:
                        f.write(line(rng, rng.getrandbits(30)))
                for path in rng.sample(live, int(len(live) * args.remove)):
                    os.remove(path)
                    live.remove(path)
            for name, argv in systems:
                t = timed_child(argv)
                if t["rc"] != 0:
                    print("%s failed (%d): %s" % (name, t["rc"], (t["err"] or t["out"])[-500:]))
                    return 1
                m = re.search(r"(\d+) documents searchable", t["out"])
                searchable = int(m.group(1)) if m else -1
                if run:
                    times[name].append(t["wall"])
                    cpus[name].append(t["cpu"])
                print("%-4s %-18s %8.2f %8.2f %11d %8d %6.1f" % (
                    run or "0*", name, t["wall"], t["cpu"], searchable, len(live), t["load"][1]), flush=True)
        print("* the first run indexes the collection")
        for name, walls in times.items():
            if walls:
                cpu = cpus[name]
                print("%s: edit runs %.2f .. %.2f s wall, slowest/fastest %.2f; %.2f .. %.2f s CPU, %.2f" % (
                    name, min(walls), max(walls), max(walls) / min(walls), min(cpu), max(cpu),
                    max(cpu) / min(cpu)))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Indexing and searching as the collection grows: this engine (through
app/index.py and the search of app/search.py) beside Xapian, on
1, 4 and 16 copies of the HTML pages of python3.11-doc and on all of the
installed HTML documentation of the packages below.

    /usr/bin/python3 bench/scale_bench.py [--build DIR --source DIR]...
        [--sizes 1,4,16,all,100k] [--rounds N] [--reps N]

--sizes picks the collections: numbers of copies of python3.11-doc, "all"
(the installed documentation below), and Nk, copies of all of the installed
documentation up to at least N thousand documents (100k: ten copies, some
109,000 documents). --rounds (default 1) repeats the indexing, the systems
taking turns, and the table gives medians. Each --build/--source pair is a
checkout of this engine to measure (default: this one), named by its commit;
give two to compare two versions in one run. The copies are hard links (or
copies where links cannot be made) in a temporary folder, copy01, copy02 and
on, so that every page has a URL of its own. Each indexing run is a child
process timed as bench/main_job_systems.py tells; the table gives
documents/s and MB/s by CPU time (and MB/s by wall clock), its rate against
the 1-copy one, the system share of the CPU time, peak RSS, index size, and
the p50/p95 latency of one page of 10 hits over a mix of queries (rare and
common words, 2-term AND and OR, phrases, a word without a common one, and
sentences of 66 words of the pages), with the 1-minute load average of the
runs; a second table gives the latency of each kind, the bytes of each
index by what its files hold (this engine's term records, title records
and the rest; Xapian's tables), and for each checkout of this engine the
hits of "rare NOT common" whose page holds the common word (by Xapian's
index of the same pages).

A run that fails (as an indexer stopped by the 48-database limit of a query
did) is shown as failed with its last message. The documentation packages:
    apt-get install python3-doc postgresql-doc-15 python-django-doc
        python-scipy-doc python-pandas-doc sphinx-doc docutils-doc
        python-requests-doc
(or scripts/install-deps.sh --bench-docs); the benchmark says which it found.
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from checkout import add_checkout_args, checkouts  # noqa: E402
from main_job_bench import PHRASES, candidate_words  # noqa: E402
from main_job_systems import (SOURCE, Vorlane, Xapian, collection, extract, median, percentile,  # noqa: E402
                              timed_child)

PYTHON_DOC = "/usr/share/doc/python3.11/html"
# The HTML documentation packages and the folder each installs.
DOC_PACKAGES = [
    ("python3.11-doc", PYTHON_DOC),
    ("python3-doc", "/usr/share/doc/python3-doc/html"),
    ("postgresql-doc-15", "/usr/share/doc/postgresql-doc-15/html"),
    ("python-django-doc", "/usr/share/doc/python-django-doc/html"),
    ("python-scipy-doc", "/usr/share/doc/python-scipy-doc/html"),
    ("python-pandas-doc", "/usr/share/doc/python-pandas-doc/html"),
    ("sphinx-doc", "/usr/share/doc/sphinx-doc/html"),
    ("docutils-doc", "/usr/share/doc/docutils-doc"),
    ("python-requests-doc", "/usr/share/doc/python-requests-doc/html"),
]


def installed(package):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return r.returncode == 0 and "install ok installed" in r.stdout


def installed_docs():
    """(found packages, their folders, missing packages)."""
    found, folders, missing = [], [], []
    for package, folder in DOC_PACKAGES:
        if installed(package) and os.path.isdir(folder):
            found.append(package)
            folders.append(folder)
        else:
            missing.append(package)
    return found, folders, missing


def copies(work, n, sources=(PYTHON_DOC,)):
    """n copies of the pages of the source folders under work/copies: their
    folders (copyNN/K for source K)."""
    folders = []
    for i in range(1, n + 1):
        for k, source in enumerate(sources):
            target = os.path.join(work, "copies", "copy%02d" % i, str(k) if len(sources) > 1 else "")
            folders.append(target)
            if os.path.isdir(target):
                continue
            for top, _, names in os.walk(source):
                dest = os.path.join(target, os.path.relpath(top, source))
                os.makedirs(dest, exist_ok=True)
                for name in names:
                    src = os.path.realpath(os.path.join(top, name))
                    try:
                        os.link(src, os.path.join(dest, name))
                    except OSError:
                        shutil.copy2(src, os.path.join(dest, name))
    return folders


def commit_of(source):
    """The short commit of a checkout, or None."""
    r = subprocess.run(["git", "-C", source, "rev-parse", "--short=7", "HEAD"], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def sentences(files, rng, n=5, length=66):
    """n runs of length words of letters standing one after another in the
    text of pages of the collection: long queries as a user pastes them."""
    out = []
    for path, kind, _ in rng.sample(files, min(200, len(files))):
        words = re.findall(r"[A-Za-z]+", extract(path, kind)[1])
        if len(words) >= 3 * length:
            start = rng.randrange(len(words) - length)
            out.append(" ".join(words[start:start + length]))
        if len(out) == n:
            break
    return out


def query_mix(xap, files, rng):
    """{kind: [query]}: rare and common words of the collection, pairs of
    common words, common phrases, rare words without the commonest ones,
    and sentences of the pages."""
    ndocs = len(files)
    words = sorted(candidate_words(xap, ndocs), key=lambda x: (x[1], x[0]))
    # Copies hold each page's words as often as there are copies.
    rare = [w for w, n in words if n <= max(5, ndocs // 2000)]
    common = [w for w, n in words if n >= ndocs // 10]
    commonest = [w for w, _ in words[-10:]]
    rare = rng.sample(rare, min(10, len(rare)))
    common = rng.sample(common, min(10, len(common)))
    pairs = [(common[i], common[(i + 1) % len(common)]) for i in range(len(common))]
    return {"rare": [("word", (w,)) for w in rare], "common": [("word", (w,)) for w in common],
            "and": [("and", p) for p in pairs], "or": [("or", p) for p in pairs],
            "phrase": [("phrase", (p,)) for p in PHRASES],
            "not": [("not", (r, c)) for r, c in zip(rare, commonest)],
            "long": [("long", (t,)) for t in sentences(files, rng)]}


def excluded_holders(xap, system, queries):
    """Hits of a system's "w NOT c" queries (the first page of 100) whose
    page holds c, by Xapian's index of the same pages: (holders, hits)."""
    urls = {}
    for post in xap.db.postlist(""):
        urls[json.loads(xap.db.get_document(post.docid).get_data())[0]] = post.docid
    hits = system.ask({"pages100": [system.translate(q) for q in queries]})["pages100"]
    holders = total = 0
    for q in queries:
        holding = {p.docid for p in xap.db.postlist(q[1][1])}
        page = hits[system.translate(q)]
        total += len(page)
        holders += sum(1 for u in page if urls.get(u) in holding)
    return holders, total


def index_files(system):
    """{kind: bytes} of a system's index by what its files hold: this
    engine's term records (tf files), title records (ti files) and the rest
    of its databases; Xapian's tables (position, postlist, termlist,
    docdata) and the rest."""
    ours = isinstance(system, Vorlane)
    kinds = {}
    for top, _, names in os.walk(system.data if ours else system.path):
        for name in names:
            if ours:
                kind = "term records" if name.startswith("tf") else "title records" if name.startswith("ti") else "other"
            else:
                kind = name.split(".")[0] if name.endswith(".glass") else "other"
            kinds[kind] = kinds.get(kind, 0) + os.path.getsize(os.path.join(top, name))
    return kinds


def measure(label, folders, systems, args):
    files = collection(folders)
    nbytes = sum(os.path.getsize(p) for p, _, _ in files)
    print("%s: %d files, %.1f MB" % (label, len(files), nbytes / 1e6), flush=True)
    runs = {s.name: [] for s in systems}
    for r in range(args.rounds):
        order = systems[r % len(systems):] + systems[:r % len(systems)]
        for s in order:
            s.clear()
            t = timed_child(s.index_argv(folders))
            if t["rc"] == 0:
                t["size"] = s.size()
                t["files"] = index_files(s)
            else:
                lines = (t["out"] + t["err"]).strip().splitlines()
                t["failed"] = lines[-1] if lines else "exit status %d" % t["rc"]
            runs[s.name].append(t)
            print("  round %d %-9s wall %7.2f s  user %7.2f s  sys %6.2f s  RSS %7.1f MB  load %.2f-%.2f%s" % (
                r + 1, s.name, t["wall"], t["user"], t["sys"], t["rss"], t["load"][0], t["load"][1],
                "  FAILED: " + t["failed"] if "failed" in t else ""), flush=True)
    rows = {}
    lat = {}
    kinds = {}
    held = {}
    ok = [s for s in systems if all("failed" not in t for t in runs[s.name])]
    xap = next((s for s in ok if s.name == "xapian"), None)
    if xap is not None:
        # The last round's indexes stay for the queries.
        for s in ok:
            s.open()
        mix = query_mix(xap, files, random.Random(17))
        load0 = os.getloadavg()[0]
        for s in ok:
            times = s.timed(mix, args.reps)
            lat[s.name] = [x for kind in times.values() for x in kind]
            kinds[s.name] = {k: (percentile(v, 50), percentile(v, 95)) for k, v in times.items() if v}
            if s is not xap and mix["not"]:
                held[s.name] = excluded_holders(xap, s, mix["not"])
        print("  queries timed at load %.2f-%.2f" % (load0, os.getloadavg()[0]), flush=True)
    for s in systems:
        ts = runs[s.name]
        if s not in ok:
            rows[s.name] = {"failed": next(t["failed"] for t in ts if "failed" in t)}
            continue
        cpu, wall = median([t["cpu"] for t in ts]), median([t["wall"] for t in ts])
        rows[s.name] = {
            "docs/s": len(files) / cpu, "MB/s": nbytes / 1e6 / cpu, "MB/s wall": nbytes / 1e6 / wall,
            "sys %": 100.0 * median([t["sys"] for t in ts]) / cpu,
            "RSS MB": median([t["rss"] for t in ts]), "index MB": median([t["size"] for t in ts]) / 1e6,
            "p50 ms": percentile(lat[s.name], 50) if s.name in lat else float("nan"),
            "p95 ms": percentile(lat[s.name], 95) if s.name in lat else float("nan"),
            "files": ts[-1]["files"],
        }
    loads = [x for s in systems for t in runs[s.name] for x in t["load"]]
    return {"label": label, "docs": len(files), "MB": nbytes / 1e6, "rows": rows, "kinds": kinds, "held": held,
            "load": (min(loads), max(loads))}


COLUMNS = ("docs/s", "MB/s", "MB/s wall", "vs 1x", "sys %", "RSS MB", "index MB", "p50 ms", "p95 ms")


def print_table(results, names):
    print()
    print("%-22s %7s %7s %-9s" % ("collection", "docs", "MB", "system") +
          "".join("%10s" % c for c in COLUMNS) + "   load")
    base = {}
    for res in results:
        if res["label"].startswith("1x"):
            base = {n: r.get("MB/s") for n, r in res["rows"].items()}
    for res in results:
        first = True
        for n in names:
            r = res["rows"][n]
            lead = "%-22s %7d %7.1f " % (res["label"], res["docs"], res["MB"]) if first else " " * 39
            tail = "   %.2f-%.2f" % res["load"] if first else ""
            first = False
            if "failed" in r:
                print(lead + "%-9s failed: %s" % (n, r["failed"][:90]) + tail)
                continue
            vs = r["MB/s"] / base[n] if base.get(n) else float("nan")
            values = [r["docs/s"], r["MB/s"], r["MB/s wall"], vs, r["sys %"], r["RSS MB"], r["index MB"],
                      r["p50 ms"], r["p95 ms"]]
            print(lead + "%-9s" % n + "".join("%10.2f" % v for v in values) + tail)
        x = res["rows"].get("xapian", {})
        for n in names:
            v = res["rows"].get(n, {})
            if n == "xapian" or "failed" in v or "failed" in x or not x:
                continue
            print(" " * 39 + "%-9s" % ("%s/x" % n[:7]) + "".join(
                "%10.2f" % (v[c] / x[c] if x.get(c) else float("nan")) if c != "vs 1x" else "%10s" % ""
                for c in COLUMNS))
    # The latency of each kind of query, and the excluded word's holders.
    for res in results:
        if not res["kinds"]:
            continue
        kinds = sorted({k for n in res["kinds"] for k in res["kinds"][n]})
        print()
        print("%-22s %-9s" % (res["label"], "p50/p95") + "".join("%16s" % k for k in kinds))
        for n in names:
            if n in res["kinds"]:
                print(" " * 23 + "%-9s" % n + "".join("%16s" % ("%.2f/%.2f" % res["kinds"][n][k])
                                                      if k in res["kinds"][n] else "%16s" % "" for k in kinds))
        for n in names:
            files = res["rows"][n].get("files")
            if files:
                print(" " * 23 + "%s index: %s" % (n, ", ".join(
                    "%s %.1f MB" % (k, v / 1e6) for k, v in sorted(files.items(), key=lambda kv: -kv[1]))))
        for n, (holders, hits) in res["held"].items():
            print(" " * 23 + "%s: %d of the %d hits of \"rare NOT common\" hold the common word" % (n, holders, hits))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_checkout_args(ap, SOURCE)
    ap.add_argument("--sizes", default="1,4,16,all",
                    help="copies of python3.11-doc, 'all', and Nk (default %(default)s)")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    pairs = checkouts(ap, args)
    sizes = [s.strip() for s in args.sizes.split(",") if s.strip()]
    for s in sizes:
        if s != "all" and not (s.isdigit() and 1 <= int(s) <= 99) and not (s[:-1].isdigit() and s[-1] == "k"
                                                                            and 1 <= int(s[:-1]) <= 1000):
            ap.error("--sizes: %r is neither a number of copies (1..99), 'all' nor Nk (1k..1000k)" % s)
    if args.rounds < 1:
        ap.error("--rounds must be 1 or more")
    if not os.path.isdir(PYTHON_DOC):
        sys.exit("scale_bench: %s is missing (apt-get install python3.11-doc)" % PYTHON_DOC)
    print("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
    work = tempfile.mkdtemp(prefix="vorlane-scale-")
    try:
        systems = []
        for build, source in pairs:
            v = Vorlane(build, source, work)
            if len(pairs) > 1:
                v.name = "v" + (commit_of(source) or os.path.basename(os.path.abspath(source)))[:7]
                v.data = os.path.join(work, v.name)
            print("%s: %s (build %s)" % (v.name, source, build))
            systems.append(v)
        systems.append(Xapian(work))
        results = []
        for size in sizes:
            if size == "all" or size.endswith("k"):
                found, folders, missing = installed_docs()
                print("installed documentation: %s" % ", ".join(found))
                if missing:
                    print("not installed: %s" % ", ".join(missing))
                if size == "all":
                    results.append(measure("all installed", folders, systems, args))
                    continue
                want = int(size[:-1]) * 1000
                n = -(-want // len(collection(folders)))
                # A folder that is another's under a second name (python3-doc's
                # is python3.11-doc's) is copied once.
                real = {}
                for f in folders:
                    real.setdefault(os.path.realpath(f), f)
                results.append(measure("%dx all installed" % n, copies(work, n, list(real.values())), systems, args))
            else:
                n = int(size)
                folders = [PYTHON_DOC] if n == 1 else copies(work, n)
                results.append(measure("%dx python3.11-doc" % n, folders, systems, args))
        print_table(results, [s.name for s in systems])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Concurrency benchmark of the search page: app/index.py indexes the
folder, vorlane-server runs the server script, and 50 and then 200 clients
at once each send searches one after the other.

    /usr/bin/python3 bench/server_load_bench.py [--build DIR] [--source DIR]
        [--script FILE] [--clients 50,200] [--requests N] [FOLDER]

FOLDER defaults to the HTML pages of python3.11-doc; --source is the
checkout whose index.py and server.py run (default this one; one from
before app/ was a package runs those of its examples/), FILE another server
script to run instead. For each number of
clients it reports the requests sent, the errors (no answer, a broken
connection, a timeout after 60 s, or a status other than 200), the latency
percentiles p50 and p99 and the maximum, requests per second, the server's
CPU time, its peak RSS while those clients searched and the load average.
"""
import argparse
import asyncio
import os
import random
import shutil
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import server_process as sp  # noqa: E402
from checkout import Checkout  # noqa: E402

DEFAULT_FOLDER = "/usr/share/doc/python3.11/html"
TIMEOUT = 60.0
QUERIES = ["python", "list comprehension", "dictionary", "string format", '"regular expression"', "file",
           "thread lock", "socket", "import module", "class inheritance", "exception", "+json +decode",
           "sorted -bisect", "title:asyncio", "unicode OR bytes", "date time", "subprocess pipe",
           '"keyword arguments"', "iterator", "decorator"]


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))] * 1000.0


async def one_request(port, path):
    """(seconds, error text or None) of one GET."""
    elapsed, status = await sp.exchange(port, ("GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path, port)).encode(),
                                        TIMEOUT)
    if status == "200":
        return elapsed, None
    return elapsed, "status " + status if status.isdigit() else status


async def warm_up(port):
    for q in QUERIES:
        await one_request(port, "/?" + urllib.parse.urlencode({"q": q, "count": 10}))


async def load(port, clients, requests, seed):
    rng = random.Random(seed)
    paths = ["/?" + urllib.parse.urlencode({"q": rng.choice(QUERIES), "count": 10}) for _ in range(clients * requests)]
    times, errors = [], {}

    async def client(k):
        for path in paths[k * requests:(k + 1) * requests]:
            elapsed, error = await one_request(port, path)
            times.append(elapsed)
            if error:
                errors[error] = errors.get(error, 0) + 1
    t0 = time.perf_counter()
    await asyncio.gather(*(client(k) for k in range(clients)))
    return times, errors, time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder", nargs="?", default=DEFAULT_FOLDER)
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--source", default=SOURCE, help="the checkout whose index.py and server.py run")
    ap.add_argument("--script", help="the server script (default: the checkout's server.py)")
    ap.add_argument("--clients", default="50,200", help="numbers of clients at once, comma-separated")
    ap.add_argument("--requests", type=int, default=20, help="requests per client (default 20)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    checkout = Checkout(args.source)
    script = os.path.abspath(args.script or checkout.server_script)
    work = tempfile.mkdtemp(prefix="vorlane-load-")
    proc = None
    try:
        print("server script: %s" % script)
        proc, port, indexed = sp.serve(build, checkout, script, args.folder, work)
        print("  " + indexed)
        # Warm up: the databases open on the first request, and each query's
        # terms come into the engine's caches on its first search (a stall
        # that would otherwise fall into the first measured round).
        asyncio.run(warm_up(port))
        print("%8s %9s %7s %9s %9s %9s %8s %10s %8s  %s" % ("clients", "requests", "errors", "p50 ms", "p99 ms",
                                                           "max ms", "req/s", "server s", "peak MB", "load average"))
        for clients in [int(c) for c in args.clients.split(",")]:
            cpu0 = sp.cpu_seconds(proc.pid)
            sp.reset_peak(proc.pid)
            times, errors, wall = asyncio.run(load(port, clients, args.requests, clients))
            cpu = sp.cpu_seconds(proc.pid) - cpu0
            print("%8d %9d %7d %9.1f %9.1f %9.1f %8.1f %10.2f %8.0f  %s" % (
                clients, len(times), sum(errors.values()), percentile(times, 50), percentile(times, 99),
                max(times) * 1000.0, len(times) / wall, cpu, sp.peak_rss_mb(proc.pid), sp.load_average()))
            for error, n in sorted(errors.items()):
                print("         %d x %s" % (n, error))
    finally:
        sp.stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

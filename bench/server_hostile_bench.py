#!/usr/bin/python3
"""Hostile local clients against the search page: app/index.py indexes the
folder, vorlane-server runs the server script (with the 1,024 descriptors
of a user's shell), and one scenario after the other:

  burst        N requests at once, each a search on a connection of its own
  headers      C clients each sending H header lines of B bytes, as fast as
               the server takes them
  trickle      T clients each sending one byte of a request every P seconds
               for D seconds, reconnecting when dropped, while a probe
               searches every half second
  descriptors  the server's descriptor limit set to what it has open plus
               40, then I idle connections held for 5 seconds while a probe
               searches every half second

    /usr/bin/python3 bench/server_hostile_bench.py [--build DIR]
        [--source DIR] [--burst N] [--headers CxHxB] [--trickle TxPxD]
        [--descriptors I] [--only NAME,...] [FOLDER]

The defaults are the figures of the issue: 1000, 100x99x65536,
2000x25x60 and 200. For each scenario it reports the answers by status
(and the clients that got none: "reset", "timeout", "closed"), the latency
of the answered requests, the server's peak RSS during the scenario, its
RSS before and 5 s after, its threads at most, its CPU time, the bytes its
logs grew by and the load average; then whether a search is answered
afterwards. Compare two checkouts by running it once with each (--build
/work/base/build --source /work/base, say) in the same session.
"""
import argparse
import asyncio
import os
import random
import resource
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
QUERIES = ["python", "list comprehension", "dictionary", "string format", '"regular expression"', "file",
           "thread lock", "socket", "import module", "class inheritance", "exception", "+json +decode"]


def request(port, path, extra=b""):
    return (b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n" % (path.encode(), port)
            + extra + b"\r\n")


def search_path(rng):
    return "/?" + urllib.parse.urlencode({"q": rng.choice(QUERIES), "count": 10})


def tally(outcomes):
    counts = {}
    for _, status in outcomes:
        counts[status] = counts.get(status, 0) + 1
    return " ".join("%s:%d" % kv for kv in sorted(counts.items()))


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))] * 1000.0


class Watch:
    """Samples the server's RSS and threads every 50 ms while a scenario
    runs."""

    def __init__(self, pid):
        self.pid = pid
        self.max_rss = self.max_threads = 0

    async def run(self, stop):
        while not stop.is_set():
            try:
                self.max_rss = max(self.max_rss, sp.rss_mb(self.pid))
                self.max_threads = max(self.max_threads, sp.threads(self.pid))
            except OSError:
                return
            try:
                await asyncio.wait_for(stop.wait(), 0.05)
            except asyncio.TimeoutError:
                pass


async def burst(port, n):
    rng = random.Random(1)
    return await asyncio.gather(*(sp.exchange(port, request(port, search_path(rng))) for _ in range(n)))


async def big_headers(port, clients, headers, size):
    # Each header line size bytes long, its CRLF included.
    extra = b"".join(b"X-Pad-%d: " % k + b"a" * (size - len(b"X-Pad-%d: " % k) - 2) + b"\r\n"
                     for k in range(headers))
    return await asyncio.gather(*(sp.exchange(port, request(port, "/?q=python", extra)) for _ in range(clients)))


async def probe(port, until, every=0.5):
    """Searches one after the other until the monotonic time until."""
    rng = random.Random(2)
    out = []
    while time.monotonic() < until:
        t0 = time.monotonic()
        out.append(await sp.exchange(port, request(port, search_path(rng)), timeout=10.0))
        await asyncio.sleep(max(0.0, every - (time.monotonic() - t0)))
    return out


async def trickle(port, clients, every, duration):
    """(probe outcomes, reconnections) with the trickling clients at work."""
    until = time.monotonic() + duration
    line = request(port, "/?q=python")
    reconnects = [0]

    async def one(k):
        await asyncio.sleep(k * 0.002)  # connect at about 500 a second
        while time.monotonic() < until:
            writer = None
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 10)
                sent = 0
                while time.monotonic() < until:
                    writer.write(line[sent % len(line):sent % len(line) + 1])
                    await writer.drain()
                    sent += 1
                    try:
                        # Dropped (or answered) while it waits: connect again.
                        await asyncio.wait_for(reader.read(65536), every)
                        break
                    except asyncio.TimeoutError:
                        pass
            except (OSError, asyncio.TimeoutError):
                await asyncio.sleep(0.1)
            finally:
                if writer is not None:
                    writer.close()
            reconnects[0] += 1
    tasks = [asyncio.ensure_future(one(k)) for k in range(clients)]
    await asyncio.sleep(min(duration / 4, 10.0))  # the clients have connected
    outcomes = await probe(port, until)
    await asyncio.gather(*tasks, return_exceptions=True)
    return outcomes, reconnects[0] - clients


async def idle_connections(port, n, hold):
    """(connections made, probe outcomes while they are held)."""
    writers = []
    for _ in range(n):
        try:
            _, w = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 2)
            writers.append(w)
        except (OSError, asyncio.TimeoutError):
            break
    outcomes = await probe(port, time.monotonic() + hold)
    for w in writers:
        w.close()
    return len(writers), outcomes


async def scenario(proc, body):
    """Runs body (a coroutine function of nothing) with the server watched;
    (result, figures)."""
    pid = proc.pid
    before = sp.rss_mb(pid)
    sp.reset_peak(pid)
    cpu0, log0, t0 = sp.cpu_seconds(pid), sp.log_bytes(proc), time.monotonic()
    watch = Watch(pid)
    stop = asyncio.Event()
    watcher = asyncio.ensure_future(watch.run(stop))
    try:
        result = await body()
    finally:
        stop.set()
        await watcher
    wall = time.monotonic() - t0
    figures = dict(wall=wall, cpu=sp.cpu_seconds(pid) - cpu0, log=sp.log_bytes(proc) - log0, before=before,
                   peak=max(sp.peak_rss_mb(pid), watch.max_rss), threads=watch.max_threads,
                   load=sp.load_average())
    await asyncio.sleep(5)
    figures["after"] = sp.rss_mb(pid)
    figures["search"] = (await sp.exchange(proc.port, request(proc.port, "/?q=python"), timeout=30.0))[1]
    return result, figures


def report(name, line, f):
    print("%-12s %s" % (name, line))
    print("%12s wall %.1f s, server CPU %.1f s, RSS %.0f MB before, peak %.0f MB, %.0f MB 5 s after; "
          "threads at most %d; logs +%d bytes; a search afterwards: %s; load average %s" % (
              "", f["wall"], f["cpu"], f["before"], f["peak"], f["after"], f["threads"], f["log"], f["search"],
              f["load"]))
    sys.stdout.flush()


async def run(proc, args, only):
    port = proc.port
    if "burst" in only:
        out, f = await scenario(proc, lambda: burst(port, args.burst))
        report("burst", "%d requests at once: %s; p50 %.0f ms, p99 %.0f ms, max %.0f ms" % (
            args.burst, tally(out), percentile([t for t, _ in out], 50), percentile([t for t, _ in out], 99),
            max(t for t, _ in out) * 1000), f)
    if "headers" in only:
        c, h, b = (int(x) for x in args.headers.split("x"))
        out, f = await scenario(proc, lambda: big_headers(port, c, h, b))
        report("headers", "%d clients x %d headers of %d bytes: %s" % (c, h, b, tally(out)), f)
    if "trickle" in only:
        t, p, d = (float(x) for x in args.trickle.split("x"))
        (out, reconnects), f = await scenario(proc, lambda: trickle(port, int(t), p, d))
        ok = [s for _, s in out if s == "200"]
        report("trickle", "%d clients, a byte every %g s for %g s (%d reconnections): probe searches %s; "
               "p50 %.0f ms, max %.0f ms" % (t, p, d, reconnects, tally(out), percentile([x for x, _ in out], 50),
                                             max((x for x, _ in out), default=0) * 1000), f)
        if len(ok) < len(out):
            print("%12s %d of %d probe searches failed" % ("", len(out) - len(ok), len(out)))
    if "descriptors" in only:
        pid = proc.pid
        hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)[1]
        limit = sp.open_descriptors(pid) + 40
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, hard))
        try:
            (held, out), f = await scenario(proc, lambda: idle_connections(port, args.descriptors, 5.0))
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (sp.NOFILE, hard))
        report("descriptors", "limit %d, %d idle connections held 5 s: probe searches meanwhile %s" % (
            limit, held, tally(out)), f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder", nargs="?", default=DEFAULT_FOLDER)
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--source", default=SOURCE, help="the checkout whose index.py and server.py run")
    ap.add_argument("--burst", type=int, default=1000)
    ap.add_argument("--headers", default="100x99x65536")
    ap.add_argument("--trickle", default="2000x25x60")
    ap.add_argument("--descriptors", type=int, default=200)
    ap.add_argument("--only", default="burst,headers,trickle,descriptors")
    args = ap.parse_args()
    # Thousands of client connections at once.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    build = os.path.abspath(args.build)
    checkout = Checkout(args.source)
    work = tempfile.mkdtemp(prefix="vorlane-hostile-")
    proc = None
    try:
        print("checkout %s, build %s" % (checkout.source, build))
        proc, port, indexed = sp.serve(build, checkout, checkout.server_script, args.folder, work)
        print("  " + indexed)
        proc.port = port
        asyncio.run(run(proc, args, set(args.only.split(","))))
    finally:
        sp.stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Hostile local clients against the search page: app/index.py indexes the
folder, vorlane-server runs the server script (with the 1,024 descriptors
of a user's shell), and one scenario after the other:

  burst        N requests at once, each a search on a connection of its own,
               while a probe searches every half second (the probe, here and
               below, in a process of its own)
  headers      C clients each sending H header lines of B bytes, as fast as
               the server takes them
  trickle      T clients each sending one byte of a request every P seconds
               for D seconds, reconnecting when dropped, while a probe
               searches every half second
  overcap      the same with more clients than the server's connection cap
  loglines     C clients sending requests whose request line is L bytes
               (control bytes among them) for D seconds, one after the other
  refused      requests that waitress refuses itself (400, 408, 413, 431,
               501), N of each, and the lines they left in the log
  descriptors  the server's descriptor limit set to what it has open plus
               40, then I idle connections held for 5 seconds while a probe
               searches every half second

    /usr/bin/python3 bench/server_hostile_bench.py [--build DIR]
        [--source DIR] [--burst N] [--headers CxHxB] [--trickle TxPxD]
        [--descriptors I] [--overcap TxPxD] [--loglines CxLxD] [--refused N]
        [--only NAME,...] [--data DIR | FOLDER]

The defaults are the figures of the issue: 1000, 100x99x65536,
2000x25x60, 200, 4500x25x40, 20x32000x10 and 20. For each scenario it reports the answers by status
(and the clients that got none: "reset", "timeout", "closed"), the latency
of the answered requests, the server's peak RSS during the scenario, its
RSS before and 5 s after, its threads at most, its CPU time, the bytes its
logs grew by (written, and the most its log files held on disk at once,
server.log.old included) and the load average; then whether a search is answered
afterwards. Compare two checkouts by running it once with each (--build
/work/base/build --source /work/base, say) in the same session.
"""
import argparse
import asyncio
import multiprocessing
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


def probe_figures(out):
    """What the probe's searches got: their statuses and latencies."""
    times = [t for t, _ in out]
    return "probe searches %s; p50 %.0f ms, p95 %.0f ms, max %.0f ms" % (
        tally(out), percentile(times, 50), percentile(times, 95), max(times, default=0) * 1000)


def log_files(proc):
    """Bytes the server's log files hold now, the log kept from before
    (server.log.old) included."""
    return sum(os.path.getsize(p) for log in proc.logs for p in (log, log + ".old") if os.path.exists(p))


class Watch:
    """Samples the server's RSS, threads and log files every 50 ms while a
    scenario runs."""

    def __init__(self, proc):
        self.proc = proc
        self.pid = proc.pid
        self.max_rss = self.max_threads = self.max_logs = 0

    async def run(self, stop):
        while not stop.is_set():
            try:
                self.max_rss = max(self.max_rss, sp.rss_mb(self.pid))
                self.max_threads = max(self.max_threads, sp.threads(self.pid))
                self.max_logs = max(self.max_logs, log_files(self.proc))
            except OSError:
                return
            try:
                await asyncio.wait_for(stop.wait(), 0.05)
            except asyncio.TimeoutError:
                pass


async def burst(port, n):
    """(the burst's outcomes, the probe's while the burst is answered)."""
    rng = random.Random(1)
    crowd = asyncio.ensure_future(asyncio.gather(*(sp.exchange(port, request(port, search_path(rng)))
                                                   for _ in range(n))))
    await asyncio.sleep(0.2)
    prober = ProbeApart(port)
    outcomes = await crowd
    return outcomes, await prober.finish()


async def log_lines(port, clients, length, duration):
    """Requests sent, each with a request line of length bytes, by clients
    one after the other for duration seconds."""
    until = time.monotonic() + duration
    junk = (b"\x1b[2J\x07" + b"a" * 64) * (length // 72 + 1)
    line = request(port, "/?q=" + junk[:max(0, length - 20)].decode("latin-1"))
    sent = [0]

    async def one():
        while time.monotonic() < until:
            await sp.exchange(port, line, timeout=10.0)
            sent[0] += 1
    await asyncio.gather(*(one() for _ in range(clients)))
    return sent[0]


REFUSED = {
    "400": b"GET /zqrefused400 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nNo colon\r\n\r\n",
    "413": b"GET /zqrefused413 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 999999999\r\n\r\n",
    "431": b"GET /zqrefused431 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Pad: " + b"a" * 40000 + b"\r\n\r\n",
    "501": b"GET /zqrefused501 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nTransfer-Encoding: gzip\r\n\r\n",
    # Never ends: the request deadline answers it.
    "408": b"GET /zqrefused408 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n",
}


async def refused(proc, n):
    """{kind: (outcomes, log lines that name its requests)}."""
    port = proc.port
    out = {}
    for kind, data in REFUSED.items():
        timeout = 30.0 if kind == "408" else 10.0
        out[kind] = await asyncio.gather(*(sp.exchange(port, data % port, timeout=timeout) for _ in range(n)))
    await asyncio.sleep(1.0)
    text = sp.read_logs(proc)
    return {kind: (outcomes, text.count("/zqrefused" + kind)) for kind, outcomes in out.items()}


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


def _probe_until_stopped(port, stop, conn):
    async def run():
        out = []
        while not stop.is_set():
            out += await probe(port, time.monotonic() + 0.01)
        return out
    conn.send(asyncio.run(run()))


class ProbeApart:
    """probe() in a process of its own from now until finish(): the
    crowd's clients in this one would slow its loop."""

    def __init__(self, port):
        ctx = multiprocessing.get_context("spawn")
        self.stop = ctx.Event()
        self.conn, child = ctx.Pipe(duplex=False)
        self.proc = ctx.Process(target=_probe_until_stopped, args=(port, self.stop, child))
        self.proc.start()

    async def finish(self):
        self.stop.set()
        out = await asyncio.get_running_loop().run_in_executor(None, self.conn.recv)
        self.proc.join()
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
    prober = ProbeApart(port)
    await asyncio.sleep(max(0.0, until - time.monotonic()))
    outcomes = await prober.finish()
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
    prober = ProbeApart(port)
    await asyncio.sleep(hold)
    outcomes = await prober.finish()
    for w in writers:
        w.close()
    return len(writers), outcomes


async def scenario(proc, body):
    """Runs body (a coroutine function of nothing) with the server watched;
    (result, figures)."""
    pid = proc.pid
    before = sp.rss_mb(pid)
    sp.reset_peak(pid)
    cpu0, log0, t0 = sp.cpu_seconds(pid), written(proc), time.monotonic()
    watch = Watch(proc)
    stop = asyncio.Event()
    watcher = asyncio.ensure_future(watch.run(stop))
    try:
        result = await body()
    finally:
        stop.set()
        await watcher
    wall = time.monotonic() - t0
    figures = dict(wall=wall, cpu=sp.cpu_seconds(pid) - cpu0, log=written(proc) - log0, before=before,
                   peak=max(sp.peak_rss_mb(pid), watch.max_rss), threads=watch.max_threads,
                   logs=max(watch.max_logs, log_files(proc)), load=sp.load_average())
    await asyncio.sleep(5)
    figures["after"] = sp.rss_mb(pid)
    figures["search"] = (await sp.exchange(proc.port, request(proc.port, "/?q=python"), timeout=30.0))[1]
    return result, figures


def written(proc):
    """Bytes the server has written to its logs (read from /proc: its log
    files may be replaced while it runs)."""
    try:
        with open("/proc/%d/io" % proc.pid) as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return sp.log_bytes(proc)


def report(name, line, f):
    print("%-12s %s" % (name, line))
    print("%12s wall %.1f s, server CPU %.1f s, RSS %.0f MB before, peak %.0f MB, %.0f MB 5 s after; "
          "threads at most %d; written +%d bytes, log files at most %d bytes; a search afterwards: %s; "
          "load average %s" % ("", f["wall"], f["cpu"], f["before"], f["peak"], f["after"], f["threads"], f["log"],
                               f["logs"], f["search"], f["load"]))
    sys.stdout.flush()


async def run(proc, args, only):
    port = proc.port
    if "burst" in only:
        (out, probes), f = await scenario(proc, lambda: burst(port, args.burst))
        report("burst", "%d requests at once: %s; p50 %.0f ms, p99 %.0f ms, max %.0f ms; meanwhile %s" % (
            args.burst, tally(out), percentile([t for t, _ in out], 50), percentile([t for t, _ in out], 99),
            max(t for t, _ in out) * 1000, probe_figures(probes)), f)
    if "headers" in only:
        c, h, b = (int(x) for x in args.headers.split("x"))
        out, f = await scenario(proc, lambda: big_headers(port, c, h, b))
        report("headers", "%d clients x %d headers of %d bytes: %s" % (c, h, b, tally(out)), f)
    for name in ("trickle", "overcap"):
        if name not in only:
            continue
        t, p, d = (float(x) for x in getattr(args, name).split("x"))
        (out, reconnects), f = await scenario(proc, lambda: trickle(port, int(t), p, d))
        ok = [s for _, s in out if s == "200"]
        report(name, "%d clients, a byte every %g s for %g s (%d reconnections): %s" % (
            t, p, d, reconnects, probe_figures(out)), f)
        if len(ok) < len(out):
            print("%12s %d of %d probe searches failed" % ("", len(out) - len(ok), len(out)))
    if "loglines" in only:
        c, n, d = (int(x) for x in args.loglines.split("x"))
        sent, f = await scenario(proc, lambda: log_lines(port, c, n, d))
        longest = max((len(line) for line in sp.read_logs(proc).splitlines()), default=0)
        report("loglines", "%d clients, request lines of %d bytes for %d s: %d requests; the longest line "
               "in the log %d characters" % (c, n, d, sent, longest), f)
    if "refused" in only:
        kinds, f = await scenario(proc, lambda: refused(proc, args.refused))
        report("refused", "; ".join("%s: %s, %d log lines" % (kind, tally(out), lines)
                                    for kind, (out, lines) in kinds.items()), f)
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
    ap.add_argument("--data", help="a data directory indexed before, served instead of indexing FOLDER "
                    "(its server.log is removed first)")
    ap.add_argument("--overcap", default="4500x25x40")
    ap.add_argument("--loglines", default="20x32000x10")
    ap.add_argument("--refused", type=int, default=20)
    ap.add_argument("--only", default="burst,headers,trickle,descriptors,overcap,loglines,refused")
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
        if args.data:
            for name in ("server.log", "server.log.old"):
                if os.path.exists(os.path.join(args.data, name)):
                    os.remove(os.path.join(args.data, name))
            os.mkdir(os.path.join(work, "root"))
            proc, port = sp.start(build, checkout.server_script, os.path.abspath(args.data), os.path.join(work, "root"),
                                  os.path.join(work, "server.log"))
            indexed = "the data directory %s, indexed before" % args.data
        else:
            proc, port, indexed = sp.serve(build, checkout, checkout.server_script, args.folder, work)
        print("  " + indexed)
        proc.port = port
        asyncio.run(run(proc, args, set(args.only.split(","))))
    finally:
        sp.stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

"""The search page's server against hostile local clients, scaled down from
bench/server_hostile_bench.py so that each case takes seconds: a request
must arrive whole within its deadline, trickling clients lock no one out,
header bytes are capped (in a server of the test's own, its deadlines
shortened); and the real server takes a crowd of requests with a fixed
number of threads, keeps no memory from clients that sent huge headers, and
neither spins nor fills its log when its descriptors run out."""
import asyncio
import logging
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import vorlane_testing
from app_testing import SOURCE, copy_pages, index
from server_testing import start_server, stop_server
from webapp_testing import server_log

sys.path.insert(0, SOURCE)
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import server_process as figures  # noqa: E402
from app import guards, serverlog  # noqa: E402


async def exchange(port, data, timeout=15.0):
    """(status, seconds) of one request sent whole (see
    server_process.exchange)."""
    elapsed, status = await figures.exchange(port, data, timeout)
    return status, elapsed


def get(port, path="/", extra=b""):
    return b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n%s\r\n" % (path.encode(), port, extra)


class GuardedServer(unittest.TestCase):
    """A server of the guards in the test's process over an application that
    answers "ok" (after SLOW seconds to /slow), some of the guards'
    figures SHORTENED."""
    SHORTENED = {}
    SLOW = 0.1

    def setUp(self):
        self.saved = {name: getattr(guards, name) for name in self.SHORTENED}
        for name, value in self.SHORTENED.items():
            setattr(guards, name, value)

        def app(environ, start_response):
            if environ["PATH_INFO"] == "/slow":
                time.sleep(self.SLOW)
            start_response("200 OK", [("Content-Length", "2")])
            return [b"ok"]
        logging.getLogger("waitress.queue").setLevel(logging.ERROR)
        self.server = guards.make_server(app, "127.0.0.1", 0, "test")
        self.port = int(self.server.effective_port)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=guards.serve, args=(self.server, self.stop))
        self.thread.start()

    def tearDown(self):
        self.stop.set()
        self.thread.join(timeout=30)
        for name, value in self.saved.items():
            setattr(guards, name, value)


class OwnServer(GuardedServer):
    """The server with a request deadline of 1 s and room for 14 clients."""
    SHORTENED = {"REQUEST_DEADLINE": 1.0, "EVICT_IDLE": 0.2, "CONNECTIONS": 16}

    def test_a_request_must_arrive_whole_within_its_deadline(self):
        async def trickle():
            reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
            t0 = time.monotonic()
            answer = b""
            try:
                for byte in get(self.port):
                    writer.write(bytes([byte]))
                    try:
                        answer = await asyncio.wait_for(reader.read(), 0.3)
                        break
                    except asyncio.TimeoutError:
                        pass
            except OSError:
                pass
            writer.close()
            return answer, time.monotonic() - t0

        async def silent():
            reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
            t0 = time.monotonic()
            answer = await asyncio.wait_for(reader.read(), 15)
            writer.close()
            return answer, time.monotonic() - t0
        async def both():
            return await asyncio.wait_for(asyncio.gather(trickle(), silent()), 30)
        (answer, elapsed), (nothing, waited) = asyncio.run(both())
        self.assertTrue(answer.startswith(b"HTTP/1.0 408 ") or answer.startswith(b"HTTP/1.1 408 "), answer[:40])
        self.assertGreaterEqual(elapsed, 1.0)
        self.assertEqual(nothing, b"")  # closed without a word
        self.assertGreaterEqual(waited, 1.0)

    def test_trickling_clients_lock_no_one_out(self):
        # Held to their deadline, the tricklers would keep the probe out
        # until they stop.
        guards.REQUEST_DEADLINE = 10.0

        async def run():
            t0 = time.monotonic()
            line = get(self.port)

            async def trickler():
                while time.monotonic() < t0 + 5.0:
                    writer = None
                    try:
                        reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
                        writer.write(line[:1])
                        await asyncio.wait_for(reader.read(), max(0.01, t0 + 5.0 - time.monotonic()))
                    except (OSError, asyncio.TimeoutError):
                        await asyncio.sleep(0.01)
                    finally:
                        if writer is not None:
                            writer.close()
            tricklers = [asyncio.ensure_future(trickler()) for _ in range(60)]
            await asyncio.sleep(0.5)
            probes = []
            while time.monotonic() < t0 + 4.0:
                probes.append(await exchange(self.port, line, timeout=10))
            await asyncio.gather(*tricklers)
            return probes
        probes = asyncio.run(run())
        self.assertEqual({status for status, _ in probes}, {"200"}, probes)
        # Room is made once a trickler has been idle for 0.2 s: each probe
        # waits for the tricklers ahead of it, under a second on an idle
        # machine, not until they stop.
        self.assertGreaterEqual(len(probes), 2, probes)
        self.assertLess(max(t for _, t in probes), 3.0, probes)

    def test_header_bytes_are_capped(self):
        async def run():
            big = b"X-Big: " + b"a" * (guards.HEADER_BYTES + 10) + b"\r\n"
            refused = await exchange(self.port, get(self.port, extra=big))
            return refused, await exchange(self.port, get(self.port))
        (refused, _), (after, _) = asyncio.run(run())
        self.assertIn(refused, ("431", "reset"))
        self.assertEqual(after, "200")


    def test_requests_that_waitress_refuses_are_logged(self):
        head = b"Host: 127.0.0.1:%d\r\n" % self.port
        cases = [
            ("400", b"GET /zq400 HTTP/1.1\r\n" + head + b"No colon\r\n\r\n"),
            ("413", b"GET /zq413 HTTP/1.1\r\n" + head + b"Content-Length: 999999999\r\n\r\n"),
            ("431", b"GET /zq431" + b"\x1b" * (guards.HEADER_BYTES + 10) + b" HTTP/1.1\r\n" + head + b"\r\n"),
            ("501", b"HEAD /zq501 HTTP/1.1\r\n" + head + b"Transfer-Encoding: gzip\r\n\r\n"),
            ("408", b"GET /zq408 HTTP/1.1\r\n" + head),  # never ends
        ]
        async def run():
            return await asyncio.gather(*(answer(self.port, data) for _, data in cases))
        with server_log() as out:
            answers = asyncio.run(asyncio.wait_for(run(), 30))
        lines = out.getvalue().splitlines()
        for (code, _), got in zip(cases, answers):
            with self.subTest(code=code):
                self.assertRegex(got, b"^HTTP/1\\.[01] %s " % code.encode() if code != "431" else b"^(|HTTP/1\\.[01] 431 )")
                logged = [line for line in lines if '"%s /zq%s' % ("HEAD" if code == "501" else "GET", code) in line]
                self.assertEqual(len(logged), 1, lines)
                self.assertRegex(logged[0], r'^127\.0\.0\.1 ".*" %s \d+ \d+ ms$' % code)
        self.assertLessEqual(max(len(line) for line in lines), serverlog.LINE_CHARS)
        # What came of the line that is too long, cut.
        self.assertRegex(out.getvalue(), r'"GET /zq431(\\x1b)+\.\.\. \(\d+ characters\)" 431 ')
        # No body to HEAD.
        self.assertTrue(answers[3].endswith(b"\r\n\r\n"), answers[3])


# Clients that each send a byte of a request and wait, connecting again
# when dropped: python3 crowd.py PORT CLIENTS (until killed).
CROWD = """
import asyncio, resource, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
port, clients = int(sys.argv[1]), int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, clients + 100)), hard))

async def one():
    while True:
        writer = None
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(b"G")
            await reader.read()
        except OSError:
            await asyncio.sleep(0.05)
        finally:
            if writer is not None:
                writer.close()

async def crowd():
    await asyncio.gather(*(one() for _ in range(clients)))
asyncio.run(crowd())
"""


async def answer(port, data, timeout=15.0, sent=None):
    """What the server answers to data, all of it (b"" when the connection
    is reset); appends to the list sent once data is sent."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        writer.write(data)
        await writer.drain()
        if sent is not None:
            sent.append(data)
        return await asyncio.wait_for(reader.read(), timeout)
    except OSError:
        return b""
    finally:
        writer.close()


class Crowds(GuardedServer):
    """The server with room for a crowd of connections, each search (/slow)
    taking a tenth of a second of one of its threads."""
    SHORTENED = {"CONNECTIONS": 1000, "EVICT_IDLE": 0.2}

    def test_a_burst_of_searches_leaves_room_for_a_polite_one(self):
        n = 480

        async def run():
            line = get(self.port, "/slow")
            sent = []
            crowd = asyncio.ensure_future(asyncio.gather(*(answer(self.port, line, 60, sent) for _ in range(n))))
            # The probe once the whole crowd has sent its requests.
            while len(sent) < n and not crowd.done():
                await asyncio.sleep(0.05)
            await asyncio.sleep(0.2)
            probe = await exchange(self.port, line, timeout=30)
            return await crowd, probe
        answers, (status, waited) = asyncio.run(asyncio.wait_for(run(), 90))
        statuses = [a.split(b" ", 2)[1] if a.startswith(b"HTTP/1.") else b"none" for a in answers]
        # Queued, the crowd would keep the probe waiting its turn behind
        # all of it: n searches on THREADS threads, 4 s at least.
        self.assertEqual(status, "200")
        self.assertLess(waited, n * self.SLOW / guards.THREADS / 3)
        self.assertEqual(set(statuses), {b"200", b"503"})
        refused = answers[statuses.index(b"503")]
        self.assertIn(b"\r\nRetry-After: %d\r\n" % guards.RETRY_AFTER, refused)


class RealServer(unittest.TestCase):
    """The server as it runs, on some 180 pages of the Python documentation."""

    @classmethod
    def setUpClass(cls):
        cls.root = vorlane_testing.TempRoot().start()
        cls.tmp = tempfile.mkdtemp(prefix="vorlane-guards-")
        docs = os.path.join(cls.tmp, "docs")
        copy_pages(docs)
        cls.data = os.path.join(cls.tmp, "data")
        index(cls.data, docs)
        cls.proc, cls.port = start_server(cls.data, supervised=False)

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.proc)
        shutil.rmtree(cls.tmp, ignore_errors=True)
        cls.root.stop()

    def watch(self, work):
        """(work's result, most threads seen, peak RSS in MB) of the server
        while the coroutine function work runs."""
        pid = self.proc.pid
        figures.reset_peak(pid)
        most = [figures.threads(pid)]

        async def run():
            done = asyncio.ensure_future(work())
            while not done.done():
                most[0] = max(most[0], figures.threads(pid))
                await asyncio.sleep(0.02)
            return done.result()
        result = asyncio.run(asyncio.wait_for(run(), 120))
        return result, most[0], figures.peak_rss_mb(pid)

    def test_a_crowd_of_requests_is_answered_by_a_fixed_pool(self):
        before = figures.rss_mb(self.proc.pid)
        cpu = figures.cpu_seconds(self.proc.pid)
        words = ("python", "list", "file", "string", "thread")

        async def crowd():
            return await asyncio.gather(*(exchange(self.port, get(self.port, "/?q=%s&count=20" % words[k % 5]),
                                                   timeout=60) for k in range(1000)))
        answers, threads, peak = self.watch(crowd)
        cpu = figures.cpu_seconds(self.proc.pid) - cpu
        self.assertTrue({status for status, _ in answers} <= {"200", "503"}, answers)
        self.assertGreater([status for status, _ in answers].count("200"), 0)
        # The pool and the loop, never a thread a request.
        self.assertLessEqual(threads, guards.THREADS + 4)
        self.assertLess(peak - before, 300)
        # About 1.5 ms of CPU time a request; the loop spinning on answers
        # under way (as waitress's own does) took ten times that.
        self.assertLess(cpu, 5.0)

    def test_huge_headers_leave_no_memory_behind(self):
        before = figures.rss_mb(self.proc.pid)
        line = b"X-Pad: " + b"a" * (65536 - 9) + b"\r\n"

        async def senders():
            return await asyncio.gather(*(exchange(self.port, get(self.port, extra=line * 99), timeout=60)
                                          for _ in range(50)))
        answers, _, peak = self.watch(senders)
        self.assertTrue({status for status, _ in answers} <= {"431", "reset"}, answers)
        self.assertLess(peak - before, 100)
        self.assertLess(figures.rss_mb(self.proc.pid) - before, 50)

    def test_a_crowd_above_the_connection_cap_leaves_room_for_a_polite_one(self):
        # Clients that send a byte and nothing more, reconnecting when
        # dropped, 500 more than the server takes, in a process of their
        # own (their loop would slow the probe's in this one).
        clients = guards.CONNECTIONS + 500
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if hard != resource.RLIM_INFINITY and hard < clients + 100:
            self.skipTest("the crowd needs %d descriptors, the limit is %d" % (clients + 100, hard))
        alone = sorted(asyncio.run(exchange(self.port, get(self.port, "/?q=python")))[1] for _ in range(3))[1]
        script = os.path.join(self.tmp, "crowd.py")
        with open(script, "w") as f:
            f.write(CROWD)
        crowd = subprocess.Popen([vorlane_testing.SERVER, "-child", script, str(self.port), str(clients)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            # The server full, and the crowd above it waiting.
            deadline = time.monotonic() + 60
            while (figures.open_descriptors(self.proc.pid) < guards.CONNECTIONS and crowd.poll() is None
                   and time.monotonic() < deadline):
                time.sleep(0.2)
            time.sleep(3.0)
            self.assertIsNone(crowd.poll(), crowd.stderr.read() if crowd.poll() is not None else "")
            probes = []
            t0 = time.monotonic()
            while time.monotonic() < t0 + 3.0:
                probes.append(asyncio.run(exchange(self.port, get(self.port, "/?q=python"), timeout=30)))
        finally:
            crowd.kill()
            crowd.wait()
        self.assertEqual({status for status, _ in probes}, {"200"}, probes)
        # Room is made for newcomers as fast as they come: taken in one a
        # turn of the loop, they kept a probe waiting behind the crowd, 3 s
        # and more (a search alone takes some milliseconds).
        waits = sorted(t for _, t in probes)
        self.assertLess(waits[len(waits) // 2], max(1.0, 20 * alone), (alone, probes))

    def test_running_out_of_descriptors_costs_no_spin(self):
        pid = self.proc.pid
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (figures.open_descriptors(pid) + 20, hard))
        log = os.path.join(self.data, "server.log")
        logged = os.path.getsize(log)
        try:
            async def idle_then_search():
                writers = []
                for _ in range(60):
                    writers.append((await asyncio.open_connection("127.0.0.1", self.port))[1])
                cpu0, t0 = figures.cpu_seconds(pid), time.monotonic()
                await asyncio.sleep(2.0)
                cpu = figures.cpu_seconds(pid) - cpu0
                elapsed = time.monotonic() - t0
                # Idle connections make room: a search gets in meanwhile.
                answer = await exchange(self.port, get(self.port, "/?q=python"), timeout=30)
                for w in writers:
                    w.close()
                return cpu, elapsed, answer
            (cpu, elapsed, answer), _, _ = self.watch(idle_then_search)
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        self.assertLess(cpu, elapsed / 2)
        self.assertEqual(answer[0], "200")
        with open(log, "rb") as f:
            f.seek(logged)
            text = f.read().decode("utf-8", "replace")
        self.assertNotIn("Traceback", text)
        self.assertLessEqual(text.count("cannot accept connections"), 1)


if __name__ == "__main__":
    unittest.main()

"""The search server as the server benchmarks run it: the documents indexed
by a checkout's index.py into a data directory, server 0's key in a root of
its own naming that directory and port 0 (any free port), the server script
run by vorlane-server -child; one request as a client sends it; and what
/proc tells of the running server (memory, threads, CPU time, open
descriptors). Runs on /usr/bin/python3 (and in the server's tests)."""
import asyncio
import os
import re
import resource
import signal
import subprocess
import sys
import time

# A user's shell gives programs 1,024 descriptors.
NOFILE = 1024


def serve(build, checkout, script, folder, work):
    """Indexes folder into work/data and starts the server script on it
    (its root work/root, its standard error work/server.log); (process,
    port, the indexer's last line)."""
    data = os.path.join(work, "data")
    root = os.path.join(work, "root")
    os.mkdir(root)
    indexed = index(build, checkout, folder, data)
    proc, port = start(build, script, data, root, os.path.join(work, "server.log"))
    return proc, port, indexed


async def exchange(port, data, timeout=60.0):
    """(seconds, status) of one request sent whole: "200", "503", ..., or
    "reset", "timeout" or "closed" (no status line)."""
    t0 = time.perf_counter()
    writer = None
    try:
        async def go():
            nonlocal writer
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(data)
            await writer.drain()
            return await reader.read()
        answer = await asyncio.wait_for(go(), timeout)
    except asyncio.TimeoutError:
        return time.perf_counter() - t0, "timeout"
    except OSError:
        return time.perf_counter() - t0, "reset"
    finally:
        if writer is not None:
            writer.close()
    elapsed = time.perf_counter() - t0
    if not answer.startswith(b"HTTP/1."):
        return elapsed, "closed"
    return elapsed, answer.split(b" ", 2)[1].decode("ascii", "replace")


def index(build, checkout, folder, data):
    """Indexes folder into data with the checkout's index.py; its last line
    of output."""
    r = subprocess.run([os.path.join(build, "bin", "vorlane-server"), "-child", checkout.index_script,
                        "--data", data, folder], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("index.py failed: %s%s" % (r.stdout, r.stderr))
    return r.stdout.strip().splitlines()[-1]


def _limit_descriptors():
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(NOFILE, hard), hard))


def start(build, script, data, root, log):
    """Starts the server script for data (standard error into log) with
    1,024 descriptors; (process, port). A server that keeps a log of its own
    names its address there: logs() lists both."""
    env = dict(os.environ, VORLANE_ROOT=root)
    key = os.path.join(root, "key.py")
    with open(key, "w") as f:
        # wendal would not write a port of 0.
        f.write("import sys, osdnt_native\nosdnt_native.set_server_num(0)\n"
                "osdnt_native.record(sys.argv[1], '', 0, '')\n")
    subprocess.run([os.path.join(build, "bin", "vorlane-server"), "-child", key, data], check=True, env=env,
                   timeout=60)
    err = open(log, "w")
    proc = subprocess.Popen([os.path.join(build, "bin", "vorlane-server"), "-child", "-serverNum", "0", script],
                            stdout=subprocess.DEVNULL, stderr=err, env=env, preexec_fn=_limit_descriptors)
    proc.logs = [log, os.path.join(data, "server.log")]
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        m = re.search(r"on http://127\.0\.0\.1:(\d+)/", read_logs(proc))
        if m:
            return proc, int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    proc.kill()
    sys.exit("the server did not start: %s" % read_logs(proc))


def read_logs(proc):
    out = []
    for path in proc.logs:
        try:
            with open(path, errors="replace") as f:
                out.append(f.read())
        except FileNotFoundError:
            pass
    return "".join(out)


def log_bytes(proc):
    return sum(os.path.getsize(p) for p in proc.logs if os.path.exists(p))


def stop(proc):
    if proc is None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def status(pid, field):
    """A number field of /proc/PID/status (kB for sizes)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_mb(pid):
    return status(pid, "VmRSS") / 1024.0


def peak_rss_mb(pid):
    """The peak resident size since the start, or since reset_peak."""
    return status(pid, "VmHWM") / 1024.0


def reset_peak(pid):
    """Starts the peak resident size afresh (Linux 4.0 and later); False
    when it cannot."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def threads(pid):
    return status(pid, "Threads")


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def load_average():
    return " ".join("%.2f" % x for x in os.getloadavg())

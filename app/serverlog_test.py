"""The server's log as server.py keeps it, in a process of its own (its
standard output and standard error become the log): a client's text takes a
bounded part of a line, and the log starts afresh while the server runs,
the two files never past twice the limit, the standard streams following
the new file."""
import os
import shutil
import subprocess
import tempfile
import unittest

import vorlane_testing
from vorlane_testing import SOURCE

LIMIT = 64 << 10

# Logs as the server does, a flood of long request lines among them, the
# limit lowered; writes to descriptors 1 and 2 (the engine's messages)
# between the lines and at the end.
SCRIPT = r'''
import logging, os, sys
sys.path.insert(0, %(source)r)
from app import serverlog
serverlog.MAX_BYTES = %(limit)d
log = serverlog.open_log(sys.argv[1])
serverlog.start_logging(log)
logger = logging.getLogger("vorlane.server")
line = "GET /?q=" + "\x1b[2J\x07" * 6000 + " HTTP/1.1"
for k in range(300):
    serverlog.answered(logger, "127.0.0.1", line, "400", 1234, 0.001)
    if k %% 50 == 0:
        os.write(1, b"zqout%%d\n" %% k)
        os.write(2, b"zqerr%%d\n" %% k)
logger.info("zqlast")
os.write(1, b"zqlast-out\n")
os.write(2, b"zqlast-err\n")
'''


class Rotation(unittest.TestCase):
    def test_the_log_is_bounded_while_the_server_runs(self):
        tmp = tempfile.mkdtemp(prefix="vorlane-serverlog-")
        try:
            script = os.path.join(tmp, "flood.py")
            with open(script, "w") as f:
                f.write(SCRIPT % {"source": SOURCE, "limit": LIMIT})
            r = subprocess.run([vorlane_testing.SERVER, "-child", script, tmp], capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(os.path.join(tmp, "server.log"), "rb") as f:
                log = f.read()
            with open(os.path.join(tmp, "server.log.old"), "rb") as f:
                old = f.read()
        finally:
            shutil.rmtree(tmp)
        self.assertLessEqual(len(log), LIMIT)
        self.assertLessEqual(len(old), LIMIT)
        lines = (old + log).splitlines()
        self.assertLessEqual(max(len(line) for line in lines), 1100)
        self.assertNotIn(b"\x1b", old + log)
        cut = [line for line in lines if b'... (30017 characters)" 400 1234 1 ms' in line]
        self.assertGreater(len(cut), LIMIT // 1100)
        # What goes to the standard streams lands in the log of the moment.
        for mark in (b"zqlast", b"zqlast-out", b"zqlast-err"):
            self.assertIn(b"\n" + mark + b"\n" if mark != b"zqlast" else b"server: zqlast\n", log)


if __name__ == "__main__":
    unittest.main()

"""The console supervisor: vorlane-server started by a user, in a temporary
root."""
import os
import re
import signal
import socket
import subprocess
import time
import unittest

import osdnt_native
from supervisor_testing import PROGRAM, alive, kill_all, starts, wait_for, write_main
from vorlane_testing import TempRoot, read_eventlog


# A server that listens on the port its first argument gives and then
# records its pid in $VORLANE_ROOT/listening.<pid>.
LISTENER = r'''
import os, socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
open(os.path.join(os.environ["VORLANE_ROOT"], "listening.%d" % os.getpid()), "w").close()
time.sleep(60)
'''


class Supervised(unittest.TestCase):
    """A console supervisor (self.wrapper) in a temporary root, with the
    environment self.env (the variables ENV added)."""
    ENV = {}

    def setUp(self):
        self.root = TempRoot().start()
        self.env = dict(os.environ, **self.ENV)
        self.env.pop("VORLANE_MAIN", None)
        self.env.pop("VORLANE_SERVICE", None)
        self.wrapper = None

    def tearDown(self):
        if self.wrapper and self.wrapper.poll() is None:
            self.wrapper.kill()
            self.wrapper.wait()
        kill_all(self.root.path)
        self.root.stop()


class ConsoleSupervision(Supervised):
    ENV = {"PYTHONPATH": "/earlier", "TEMP": "/custom-temp"}

    def setUp(self):
        super().setUp()
        # The wrapper's arguments go to its child: the first is the script.
        self.main = write_main(self.root.path)

    def start(self, *args):
        self.wrapper = subprocess.Popen([PROGRAM, self.main, *args], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(lambda: starts(self.root.path), what="the child")
        state = os.path.join(self.root.path, "windows", "%d.state" % self.wrapper.pid)
        wait_for(lambda: os.path.exists(state), what="the window")
        return starts(self.root.path)[0]

    def window(self, command):
        fifo = os.path.join(self.root.path, "windows", "%d.fifo" % self.wrapper.pid)
        with open(fifo, "w") as f:
            f.write(command + "\n")

    def window_state(self):
        with open(os.path.join(self.root.path, "windows", "%d.state" % self.wrapper.pid)) as f:
            return f.read().split("\n")[0]

    def stop_events(self):
        return [e["strings"] for e in read_eventlog(self.root.path)].count(["Stop Service"])

    def test_child_arguments_and_environment(self):
        child = self.start("one", "two words")
        build = os.path.dirname(os.path.dirname(PROGRAM))
        self.assertEqual(child["argv"], [PROGRAM, "-child", self.main, "one", "two words"])
        self.assertEqual(child["pythonpath"], build + "/lib/python1.5:/earlier")
        self.assertEqual(child["temp"], "/custom-temp")
        self.assertEqual(child["cwd"], os.path.dirname(PROGRAM))

    def test_restore_changes_nothing_and_close_ends_child_and_wrapper(self):
        child = self.start()
        self.assertEqual(self.window_state(), "minimized")
        self.window("restore")
        self.window("command-that-is-none")
        time.sleep(0.3)
        self.assertEqual(self.window_state(), "minimized")
        self.assertIsNone(self.wrapper.poll())
        self.assertTrue(alive(child["pid"]))
        self.window("close")
        self.assertEqual(self.wrapper.wait(timeout=10), 0)
        self.assertFalse(alive(child["pid"]))
        self.assertEqual(len(starts(self.root.path)), 1)
        self.assertEqual(self.stop_events(), 1)
        self.assertFalse(os.path.exists(os.path.join(self.root.path, "windows", "%d.fifo" % self.wrapper.pid)))

    def test_a_window_command_ends_child_and_wrapper(self):
        child = self.start()
        self.window("command 7")
        self.assertEqual(self.wrapper.wait(timeout=10), 0)
        self.assertFalse(alive(child["pid"]))

    def test_console_events_end_child_and_wrapper(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                child = self.start()
                self.wrapper.send_signal(sig)
                self.assertEqual(self.wrapper.wait(timeout=10), 0)
                self.assertFalse(alive(child["pid"]))
                kill_all(self.root.path)
                for name in os.listdir(os.path.join(self.root.path, "starts")):
                    os.unlink(os.path.join(self.root.path, "starts", name))
        self.assertEqual(self.stop_events(), 2)

    def test_non_zero_exit_restarts_and_zero_ends_the_wrapper(self):
        with open(os.path.join(self.root.path, "exit.none"), "w") as f:
            f.write("3 3 0")
        self.wrapper = subprocess.Popen([PROGRAM, self.main, "arg"], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertEqual(self.wrapper.wait(timeout=20), 0)
        self.assertEqual([r["argv"][1:] for r in starts(self.root.path)], [["-child", self.main, "arg"]] * 3)
        self.assertEqual(self.stop_events(), 0)

    def test_a_child_that_cannot_be_restarted_ends_the_wrapper(self):
        import shutil
        import tempfile
        inst = tempfile.mkdtemp(prefix="vorlane-inst-")
        try:
            os.makedirs(os.path.join(inst, "bin"))
            program = os.path.join(inst, "bin", "vorlane-server")
            shutil.copy(PROGRAM, program)
            with open(os.path.join(self.root.path, "exit.none"), "w") as f:
                f.write("w5")
            self.wrapper = subprocess.Popen([program, self.main], env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wait_for(lambda: starts(self.root.path), what="the child")
            os.unlink(program)
            open(os.path.join(self.root.path, "go"), "w").close()
            self.assertEqual(self.wrapper.wait(timeout=10), 0)
        finally:
            shutil.rmtree(inst, ignore_errors=True)
        errors = [e["strings"] for e in read_eventlog(self.root.path) if e["type"] == "error"]
        self.assertEqual(errors, [["error 2", 'Cannot restart child: "%s" -child %s' % (program, self.main)]])


    def test_a_script_that_cannot_start_is_started_again_ever_more_slowly(self):
        # Started again at once it ran about 140 times in 5 s; now after 1 s,
        # then 2 s, 4 s...
        missing = os.path.join(self.root.path, "missing.py")
        self.wrapper = subprocess.Popen([PROGRAM, missing], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        t0 = time.monotonic()

        def restarts():
            return [e["strings"][0] for e in read_eventlog(self.root.path)
                    if e["strings"][0].startswith("Server process ended")]
        wait_for(lambda: len(restarts()) >= 3, timeout=60, what="three restarts")
        elapsed = time.monotonic() - t0
        # Three ends call for pauses of 1, 2 and 4 s; the first two have
        # passed, the third not yet when the count is read.
        self.assertGreaterEqual(elapsed, 3.0)
        said = restarts()
        self.assertLessEqual(len(said), 1 + int(elapsed))
        command = '"%s" -child %s' % (PROGRAM, missing)
        # What the child said before it ended stands beside it: Python's own
        # word on the missing script.
        pattern = (r"Server process ended with exit code 2 after \d+\.\d s, saying \"[^\"]*can't open file "
                   r"'%s': \[Errno 2\] No such file or directory\"; starting it again in %d s: %s")
        for line, pause in zip(said, (1, 2, 4)):
            self.assertRegex(line, "^" + pattern % (re.escape(missing), pause, re.escape(command)) + "$")
        self.wrapper.send_signal(signal.SIGTERM)
        self.assertEqual(self.wrapper.wait(timeout=10), 0)
        # The user at the console reads it too.
        self.assertIn("vorlane-server: " + said[0], self.wrapper.stderr.read())

    def test_the_page_address_is_printed_once_the_server_records_it(self):
        # A key left by an earlier server names another port: that is not
        # the address.
        osdnt_native.set_server_num(2)
        osdnt_native.record("/data", "127.0.0.1", 1111, "1")
        recorder = os.path.join(self.root.path, "recorder.py")
        with open(recorder, "w") as f:
            f.write("import osdnt_native, time\ntime.sleep(0.5)\nosdnt_native.set_server_num(2)\n"
                    "osdnt_native.record('/data', '127.0.0.1', 4321, '1')\ntime.sleep(60)\n")
        self.wrapper = subprocess.Popen([PROGRAM, "-serverNum", "2", recorder], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        line = self.wrapper.stdout.readline()
        self.assertEqual(line, "vorlane-server: the search page is at http://127.0.0.1:4321/\n")
        self.wrapper.send_signal(signal.SIGTERM)
        self.assertEqual(self.wrapper.wait(timeout=10), 0)
        self.assertEqual(self.wrapper.stdout.read(), "")

    def test_a_killed_wrapper_takes_its_child_and_the_port_with_it(self):
        listener = os.path.join(self.root.path, "listener.py")
        with open(listener, "w") as f:
            f.write(LISTENER)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]

        def listening():
            return sorted(int(n.split(".")[1]) for n in os.listdir(self.root.path) if n.startswith("listening."))

        first = subprocess.Popen([PROGRAM, listener, str(port)], env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            [server] = wait_for(listening, what="the server")
        finally:
            first.kill()
            first.wait(timeout=10)
        wait_for(lambda: not alive(server), timeout=10, what="the server to end with its supervisor")
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", port))  # free again
        # The next supervisor's server listens at its first start.
        self.wrapper = subprocess.Popen([PROGRAM, listener, str(port)], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: len(listening()) == 2, what="the next server")


    def test_the_last_words_of_a_child_that_ends_with_0_are_shown(self):
        script = os.path.join(self.root.path, "says.py")
        with open(script, "w") as f:
            f.write("import sys\nsys.stderr.write('first\\n' + 'x' * 1000 + '\\n  last words  \\n\\n')\n")
        self.wrapper = subprocess.Popen([PROGRAM, script], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        _, err = self.wrapper.communicate(timeout=30)
        self.assertEqual(self.wrapper.returncode, 0)
        self.assertEqual(err, 'vorlane-server: the server process ended, saying "last words"\n')


class RealServer(Supervised):
    """vorlane-server as a user starts it: lib/server.py of the build serving
    the data directory of server N's key."""

    def test_a_port_in_use_is_named_with_each_restart(self):
        data = os.path.join(self.root.path, "data")
        os.mkdir(data)
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            osdnt_native.set_server_num(0)
            osdnt_native.record(data, "127.0.0.1", port, "1")
            self.wrapper = subprocess.Popen([PROGRAM], env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

            def restarts():
                return [e["strings"][0] for e in read_eventlog(self.root.path)
                        if e["strings"][0].startswith("Server process ended")]
            wait_for(lambda: len(restarts()) >= 2, timeout=120, what="two restarts")
            self.wrapper.send_signal(signal.SIGTERM)
            _, err = self.wrapper.communicate(timeout=30)
        reason = "server: cannot listen on 127.0.0.1:%d: [Errno 98] Address already in use" % port
        said = restarts()
        for line, pause in zip(said, (1, 2)):
            self.assertRegex(line, r'^Server process ended with exit code 1 after \d+\.\d s, saying "%s"; '
                             r'starting it again in %d s: "%s" -child$' % (re.escape(reason), pause,
                                                                            re.escape(PROGRAM)))
        # On the console, each restart with its reason.
        shown = [ln for ln in err.splitlines() if ln.startswith("vorlane-server: Server process ended")]
        self.assertGreaterEqual(len(shown), 2)
        self.assertEqual(shown[:2], ["vorlane-server: " + line for line in said[:2]])

    def test_no_data_directory_is_said_and_starts_nothing(self):
        program_dir = os.path.dirname(PROGRAM)
        missing = os.path.join(self.root.path, "gone")
        a_file = os.path.join(self.root.path, "file")
        open(a_file, "w").close()
        cases = [
            ([], "server 0 has no data directory; index a folder into one (app/index.py --data DIR) and name "
                 "it with: wendal -serverNum 0 -setdir DIR"),
            (["-serverNum", "3"], "the data directory of server 3, %s: No such file or directory (name it "
                                  "with: wendal -serverNum 3 -setdir DIR)" % missing),
            (["-serverNum", "4"], "the data directory of server 4, %s: not a directory (name it with: "
                                  "wendal -serverNum 4 -setdir DIR)" % a_file),
            # A relative path is taken from the program's folder, where the
            # server runs.
            (["-serverNum", "5"], "the data directory of server 5, %s/no-such-data: No such file or "
                                  "directory (name it with: wendal -serverNum 5 -setdir DIR)" % program_dir),
        ]
        for server, value in ((3, missing), (4, a_file), (5, "no-such-data")):
            osdnt_native.set_server_num(server)
            osdnt_native.record(value, "", 0, "")
        osdnt_native.set_server_num(0)
        for args, reason in cases:
            with self.subTest(args=args):
                r = subprocess.run([PROGRAM, *args], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True, timeout=30)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "vorlane-server: %s\n" % reason)
        # No supervisor ran: no window, no event.
        self.assertFalse(os.path.exists(os.path.join(self.root.path, "windows")))
        self.assertEqual(read_eventlog(self.root.path), [])


class CommandLine(unittest.TestCase):
    def test_help_and_unknown_options_start_nothing(self):
        with TempRoot() as root:
            env = dict(os.environ)
            env.pop("VORLANE_SERVICE", None)
            for args, code in ((["--help"], 0), (["-h"], 0), (["-child", "--help"], 0), (["--port", "80"], 2)):
                with self.subTest(args=args):
                    r = subprocess.run([PROGRAM, *args], env=env, capture_output=True, text=True, timeout=30)
                    self.assertEqual(r.returncode, code)
                    self.assertIn("usage: vorlane-server [-serverNum N] [SCRIPT [ARGS...]]",
                                  r.stdout if code == 0 else r.stderr)
            # No supervisor ran: no window, no event.
            self.assertFalse(os.path.exists(os.path.join(root.path, "windows")))
            self.assertEqual(read_eventlog(root.path), [])


if __name__ == "__main__":
    unittest.main()

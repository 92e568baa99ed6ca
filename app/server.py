"""The server's main script: the search page (app/webapp.py) over the
databases of a data directory.

    vorlane-server [-serverNum N] SCRIPT [--data DIR] [--port N]
        [--max-requests N]

vorlane-server runs it (installed as lib/server.py, with the package app
beside it; the supervisor runs that one when given no SCRIPT). It serves DIR
on port N of 127.0.0.1; without --data and --port, the "data_dir" and
"port" of the registry key of its server number (wendal sets them; no port:
8080, port 0: any free port). It writes its log to server.log of the data
directory (app/serverlog.py), records the data directory and port it serves
in that key with osdnt_native.record, so that orvelstart (and the console
supervisor, which prints the page's address) find it, and serves the page
with waitress under the guards of app/guards.py. With "--max-requests N" it
stops after N requests. A search sees the databases of the data directory
as they stand when it starts, also while the indexer changes them (a data
directory not there yet gets a page that says so). A command line it cannot
carry out, or a data directory that is a file or cannot be read, is said in
one line on standard error, with exit code 1.
"""
import logging
import os
import sys
import threading

if __name__ == "__main__" and os.path.isfile(os.path.join(os.path.dirname(os.path.abspath(__file__)), "__init__.py")):
    # Run as a program from the package's folder: app is found above it.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

import _syslog  # noqa: E402
import osdnt_native  # noqa: E402

from app import commandline, engine, guards, serverlog  # noqa: E402
from app.searcher import Searcher  # noqa: E402
from app.webapp import Application  # noqa: E402

HOST = "127.0.0.1"
DEFAULT_PORT = 8080
log = logging.getLogger("vorlane.server")


def event(message):
    """An error event in the event log, where a server whose output has
    nowhere to go says why it stops (the supervisor's children write to
    /dev/null until the log is open)."""
    _syslog.syslog(3, message)


def main(argv):
    ap = commandline.Parser("server", prog="server.py", description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", metavar="DIR", type=commandline.path,
                    help="the data directory searched (default: the data_dir of this server's registry key, "
                         "which wendal -setdir DIR sets)")
    ap.add_argument("--port", type=int, metavar="N",
                    help="the port it listens on at %s, 0 for any free one (default: the port of this "
                         "server's registry key, else %d)" % (HOST, DEFAULT_PORT))
    ap.add_argument("--max-requests", type=int, default=0, metavar="N",
                    help="stop after N requests (default: 0, never)")
    args = ap.parse_args(argv)
    if args.port is not None and not 0 <= args.port <= 65535:
        ap.error("--port must be 0..65535")
    if args.max_requests < 0:
        ap.error("--max-requests must be 0 or more")
    max_requests = args.max_requests
    if args.data is not None:
        # Under the console supervisor the server runs in the program's
        # folder: the path is said and recorded whole.
        data_dir = os.path.abspath(args.data)
    else:
        data_dir = osdnt_native.query_registry("data_dir")
        if not isinstance(data_dir, str) or not data_dir:
            return commandline.refuse("server", "no data directory: give --data DIR, or name one in the registry "
                                                "key of this server with wendal -setdir DIR")
    problem = commandline.data_dir_problem(data_dir)
    if problem:
        return commandline.refuse("server", "%s: %s" % (os.path.abspath(data_dir), problem))
    port = osdnt_native.query_registry("port") if args.port is None else args.port
    if not isinstance(port, int) or port < 0 or port > 65535:
        port = DEFAULT_PORT
    log_file = None
    try:
        log_file = serverlog.open_log(data_dir)
    except OSError as e:
        event("server: cannot write its log %s: %s" % (serverlog.path(data_dir), e.strerror))
    serverlog.start_logging(log_file)
    engine.start_engine(pool=guards.SEARCHES)

    stop = threading.Event()
    answered = [0]
    answered_lock = threading.Lock()

    def on_answer():
        with answered_lock:
            answered[0] += 1
            if max_requests and answered[0] >= max_requests:
                stop.set()

    app = Application(Searcher(data_dir), on_answer=on_answer)
    try:
        server = guards.make_server(app, HOST, port, "vorlane/" + engine.VERSION)
    except OSError as e:
        message = "server: cannot listen on %s:%d: %s" % (HOST, port, e)
        log.error("%s", message)
        event(message)
        return 1  # the supervisor starts it again, after a pause
    app.port = port = int(server.effective_port)
    osdnt_native.record(data_dir, HOST, port, engine.VERSION)
    log.info("searching %s on http://%s:%d/", data_dir, HOST, port)
    guards.serve(server, stop)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

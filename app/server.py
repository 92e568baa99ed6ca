"""The server's main script: the search page (app/webapp.py) over the
databases of the data directory named in this server's registry key.

vorlane-server runs it (installed as lib/server.py, with the package app
beside it). It reads "data_dir" and "port" from the key of its server number
(port 0 or none: any free port), writes its log to server.log of the data
directory (app/serverlog.py), listens on 127.0.0.1, records itself with
osdnt_native.record so that orvelstart (and the console supervisor) find it,
and serves the page with waitress under the guards of app/guards.py. With
"--max-requests N" it stops after N requests. A search sees the databases of
the data directory as they stand when it starts, also while the indexer
changes them.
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

from app import engine, guards, serverlog  # noqa: E402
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
    max_requests = 0
    if argv[:1] == ["--max-requests"] and len(argv) == 2 and argv[1].isdigit():
        max_requests = int(argv[1])
    elif argv:
        print("server: usage: server.py [--max-requests N]", file=sys.stderr)
        return 0  # a restart would not mend the command line
    data_dir = osdnt_native.query_registry("data_dir")
    if not isinstance(data_dir, str) or not data_dir:
        print("server: no data_dir in the registry key of this server (set it with wendal -setdir DIR)",
              file=sys.stderr)
        return 0  # nothing a restart could change
    port = osdnt_native.query_registry("port")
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

"""The guards of the search page's server, which runs on waitress (a WSGI
server: one thread reads every connection, a pool of threads answers the
requests that have come whole):

  - a fixed number of searches at once (the engine's pool of work
    buffers); a search waits its turn up to SEARCH_WAIT seconds, then is
    answered 503 with Retry-After (SearchGate);
  - at most CONNECTIONS connections, HEADER_BYTES bytes of request line and
    headers, BODY_BYTES of body;
  - a deadline for a whole request: from when a connection is ready for a
    request (accepted, or done with the one before) to the request's last
    byte, REQUEST_DEADLINE seconds; a connection that misses it is answered
    408 (closed without a word when it sent nothing). waitress's own
    channel timeout is an idle timeout, which a byte now and then resets;
  - no lock-out: at the connection limit, the connection idle the longest
    that has no request under way makes room for the next, once it has
    been idle EVICT_IDLE seconds (waitress alone stops accepting, leaving
    the next clients unanswered);
  - no spinning loop: a connection whose answer is under way is not
    watched for writing until the answer is done (waitress watches it, and
    with many connections open its loop spins on writes it leaves for
    later, at ten times the CPU time a request);
  - when descriptors run out (accept fails with EMFILE), an idle connection
    makes room as at the connection limit, or, with none, accepting rests
    (from 50 ms doubling up to a second) instead of a loop that tries again
    at once; said in the log once a minute at most, without a traceback.
"""
import contextlib
import errno
import heapq
import logging
import resource
import socket
import threading
import time

from waitress import wasyncore
from waitress.adjustments import Adjustments
from waitress.channel import HTTPChannel
from waitress.server import TcpWSGIServer
from waitress.utilities import Error

log = logging.getLogger("vorlane.server")

SEARCHES = 8            # searches at once: the engine's pool of work buffers
SEARCH_WAIT = 2.0       # seconds a search waits for its turn
RETRY_AFTER = 2         # seconds, told with 503
THREADS = 12            # threads that answer requests
CONNECTIONS = 4000      # open connections at most (a connection costs no thread)
BACKLOG = 4096          # connections the kernel holds before they are accepted
ACCEPT_BATCH = 64       # connections accepted at most in one turn of the loop
HEADER_BYTES = 32 << 10
BODY_BYTES = 16 << 10
REQUEST_DEADLINE = 10.0
IDLE = 30.0             # a connection whose client takes nothing for this long goes
EVICT_IDLE = 0.5
CHECK_EVERY = 0.25      # seconds between looks at the deadlines
ACCEPT_PAUSE = (0.05, 1.0)
# Descriptors the server asks for when the soft limit is lower: the
# connections, and the databases' files (DATABASE_FILES of them kept free).
DESCRIPTORS = 8192
DATABASE_FILES = 512


class Busy(Exception):
    """No search could start within SEARCH_WAIT seconds."""


class SearchGate:
    """Searches at once, at most `slots`; a search waits for its turn up to
    `wait` seconds."""

    def __init__(self, slots=SEARCHES, wait=SEARCH_WAIT):
        self.slots = threading.BoundedSemaphore(slots)
        self.wait = wait

    @contextlib.contextmanager
    def turn(self):
        if not self.slots.acquire(timeout=self.wait):
            raise Busy()
        try:
            yield
        finally:
            self.slots.release()


class RequestTimeout(Error):
    code = 408
    reason = "Request Timeout"


class Channel(HTTPChannel):
    """A connection that knows since when it has been ready for a
    request."""

    def __init__(self, server, sock, addr, adj, map=None):
        super().__init__(server, sock, addr, adj, map)
        self.ready_since = time.monotonic()

    def service(self):
        super().service()
        if not self.requests:
            self.ready_since = time.monotonic()

    def writable(self):
        # While a thread answers a request of it, the thread sends what it
        # writes (waitress has it send from send_bytes on) and the loop
        # sends the rest once the answer is done (the thread wakes it
        # then), unless the thread waits for the loop to take its output
        # below the high watermark. Writable meanwhile, the connection would
        # have the loop spin on writes it cannot make (the thread holds the
        # output, or the output is short of send_bytes), taking the
        # interpreter from the threads that answer.
        if (self.requests and not self.will_close and not self.close_when_flushed
                and self.total_outbufs_len <= self.adj.outbuf_high_watermark):
            return False
        return super().writable()

    def idle_for(self, now):
        """Seconds since the client sent or took a byte (time.time())."""
        return now - self.last_activity

    def has_unread_bytes(self):
        try:
            return bool(self.socket.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT))
        except BlockingIOError:
            return False
        except OSError:
            return False  # broken: as good as idle

    def under_way(self):
        """Whether a request of it waits for a thread or is being answered."""
        return bool(self.requests)

    def time_out(self):
        """Ends the connection for a missed deadline: 408 to a request
        begun, nothing to a client that sent nothing. Bytes that arrived
        but were not read yet (a busy loop) are read first: the next look
        answers the request they begin."""
        if self.request is None and self.has_unread_bytes():
            return
        if self.request is not None and not self.request.completed:
            with self.requests_lock:
                self.request.error = RequestTimeout("the request took longer than %g s to arrive"
                                                    % REQUEST_DEADLINE)
                self.request.completed = True
                self.requests.append(self.request)
                self.request = None
                self.server.add_task(self)
        else:
            self.will_close = True


class Server(TcpWSGIServer):
    channel_class = Channel
    next_check = 0.0
    accept_paused_until = 0.0
    accept_pause = 0.0
    refused = 0         # accepts refused for want of descriptors, not yet logged
    full = 0            # times the limit left new connections waiting, not yet logged

    def __init__(self, *args, **kw):
        self.said = {}  # when each kind of trouble was last logged
        super().__init__(*args, **kw)

    def readable(self):
        now = time.monotonic()
        if now >= self.next_check:
            self.next_check = now + CHECK_EVERY
            self.maintenance(time.time())
        if not self.accepting or now < self.accept_paused_until:
            return False
        if len(self._map) >= self.adj.connection_limit and not self.make_room():
            self.full += 1
            if self.say("full"):
                log.warning("%d connections open, none idle: new ones wait (%d times since the last such line)",
                            len(self.active_channels), self.full)
                self.full = 0
            return False
        return True

    def say(self, trouble, every=60.0):
        """Whether a line about trouble is due: one a minute at most."""
        now = time.monotonic()
        last = self.said.get(trouble)
        if last is not None and now - last < every:
            return False
        self.said[trouble] = now
        return True

    def handle_accept(self):
        # Several at once: connections that come in a crowd wait less for
        # each other (waitress takes one a turn).
        for _ in range(ACCEPT_BATCH):
            try:
                accepted = self.accept()
            except OSError as e:
                if e.errno in (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM):
                    self.short_of_descriptors(e)
                return
            if accepted is None:
                return
            self.accept_pause = 0.0
            conn, addr = accepted
            self.set_socket_options(conn)
            self.channel_class(self, conn, addr, self.adj, map=self._map)
            if len(self._map) >= self.adj.connection_limit:
                return

    def short_of_descriptors(self, e):
        self.refused += 1
        if self.say("descriptors"):
            log.warning("cannot accept connections (%s) with %d open: accepting rests a while "
                        "(%d refusals since the last such line)", e.strerror, len(self.active_channels), self.refused)
            self.refused = 0
        if self.make_room():
            # Its descriptor is free once it is closed, in the loop's next
            # turn: accept again then.
            self.accept_pause = 0.0
            return
        self.accept_pause = min(max(self.accept_pause * 2, ACCEPT_PAUSE[0]), ACCEPT_PAUSE[1])
        self.accept_paused_until = time.monotonic() + self.accept_pause

    def make_room(self):
        """Ends the connection idle the longest that has no request under
        way, when it has been idle EVICT_IDLE seconds and has sent nothing
        that waits to be read (a busy loop is no client's idleness);
        whether one was ended."""
        now = time.time()
        idle = [channel for channel in self.active_channels.values()
                if not (channel.will_close or channel.close_when_flushed or channel.under_way())
                and channel.idle_for(now) >= EVICT_IDLE]
        for channel in heapq.nsmallest(8, idle, key=lambda c: c.last_activity):
            if not channel.has_unread_bytes():
                channel.will_close = True
                return True
        return False

    def maintenance(self, now):
        # waitress's idle timeout (IDLE), then the deadline of each request.
        super().maintenance(now)
        late = time.monotonic() - REQUEST_DEADLINE
        for channel in list(self.active_channels.values()):
            if channel.will_close or channel.close_when_flushed or channel.under_way():
                continue
            if channel.total_outbufs_len:
                # Still taking its answer: the idle timeout watches it.
                channel.ready_since = time.monotonic()
            elif channel.ready_since < late:
                channel.time_out()


def make_server(application, host, port, ident):
    """The server of application on host:port (port 0: any free port),
    named ident in its answers; raises OSError when it cannot listen
    there."""
    descriptors = raise_descriptor_limit()
    adj = Adjustments(host=host, port=port, threads=THREADS, backlog=BACKLOG,
                      connection_limit=max(16, min(CONNECTIONS, descriptors - DATABASE_FILES)),
                      max_request_header_size=HEADER_BYTES, max_request_body_size=BODY_BYTES,
                      channel_timeout=IDLE, asyncore_use_poll=True, ident=ident, expose_tracebacks=False,
                      log_socket_errors=False, clear_untrusted_proxy_headers=False)
    return Server(application, map={}, adj=adj)


def raise_descriptor_limit():
    """Raises the soft limit of descriptors towards DESCRIPTORS, as far as
    the hard limit lets it; the soft limit it leaves."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return DESCRIPTORS
    want = DESCRIPTORS if hard == resource.RLIM_INFINITY else min(DESCRIPTORS, hard)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
        soft = want
    return soft


def serve(server, stop):
    """Serves until the event stop is set, then closes the server."""
    try:
        while not stop.is_set():
            wasyncore.loop(timeout=CHECK_EVERY, map=server._map, use_poll=True, count=1)
    finally:
        server.task_dispatcher.shutdown(cancel_pending=True, timeout=5)
        wasyncore.close_all(server._map)

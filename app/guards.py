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
  - no lock-out: at the connection limit, the connections idle the longest
    that have no request under way make room for the next ones, once they
    have been idle EVICT_IDLE seconds, as many in one turn of the loop as
    come (waitress alone stops accepting, leaving the next clients
    unanswered; one a turn, a crowd above the limit keeps a newcomer
    waiting for seconds behind it in the kernel's backlog);
  - no long queue: at most QUEUE requests wait for a thread, none longer
    than QUEUE_WAIT seconds (and a look of the loop): the oldest one makes
    room for a newcomer, and those are answered 503 with Retry-After at
    once by the loop, instead of a crowd queued for seconds (waitress
    queues every request): a client that searches one search at a time is
    answered within a second during a burst of searches from others;
  - each request that waitress refuses itself (400, 408, 413, 431, 501,
    and 503 above) is logged in a line as the application's are
    (serverlog.answered), and no answer to HEAD has a body;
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
from waitress.task import ErrorTask
from waitress.utilities import Error, RequestHeaderFieldsTooLarge

from . import serverlog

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
QUEUE = 24              # requests that wait for a thread at most
QUEUE_WAIT = 0.5        # seconds the first of them may have waited for a newcomer to queue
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


class Overloaded(Error):
    code = 503
    reason = "Service Unavailable"

    def to_response(self):
        status, headers, body = super().to_response()
        return status, headers + [("Retry-After", str(RETRY_AFTER))], body


class RefusedTask(ErrorTask):
    """The answer to a request refused before the application saw it,
    logged in a line as the application's are; no body to HEAD."""

    def execute(self):
        status, headers, body = self.request.error.to_response()
        self.status = status
        self.response_headers.extend(headers)
        self.response_headers.append(("Connection", "close"))
        self.close_on_finish = True
        self.content_length = len(body)
        self.write(b"" if getattr(self.request, "command", None) == "HEAD" else body)

    def finish(self):
        super().finish()
        serverlog.answered(log, self.channel.addr[0] if self.channel.addr else "-", sent_line(self.request),
                           self.status.split(" ")[0], self.content_length, time.time() - self.start_time)


def sent_line(request):
    """The request line a refused request began with, as far as it came
    (bytes as Latin-1), or "-"."""
    line = getattr(request, "first_line", None)
    if line is None or isinstance(request.error, RequestHeaderFieldsTooLarge):
        # Too long a head is never parsed (its first line is made up):
        # what arrived of it.
        line = request.header_plus.lstrip()[:HEADER_BYTES].split(b"\n", 1)[0].rstrip(b"\r")
    return line.decode("latin-1") or "-"


class Channel(HTTPChannel):
    """A connection that knows since when it has been ready for a
    request."""
    error_task_class = RefusedTask
    refused = False     # a request of it is refused by the loop (Server.add_task)

    def __init__(self, server, sock, addr, adj, map=None):
        super().__init__(server, sock, addr, adj, map)
        self.ready_since = time.monotonic()

    def service(self):
        super().service()
        if not self.requests:
            self.ready_since = time.monotonic()

    def handle_read(self):
        super().handle_read()
        self.answer_refused()

    def answer_refused(self):
        """Answers a request refused by the loop (Server.add_task) here, at
        once (a refusal costs a few writes), once the requests' lock is
        free."""
        if self.refused:
            self.refused = False
            self.service()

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
            self.answer_refused()
        else:
            self.will_close = True


class Server(TcpWSGIServer):
    channel_class = Channel
    loop_thread = None  # the thread of the loop (serve)
    room = ()           # connections that may be ended to make room, the idlest last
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
        self.room = None  # found afresh in each turn
        if len(self._map) >= self.adj.connection_limit and not self.has_room():
            self.full += 1
            if self.say("full"):
                log.warning("%d connections open, none idle: new ones wait (%d times since the last such line)",
                            len(self.active_channels), self.full)
                self.full = 0
            return False
        return True

    def add_task(self, channel):
        # The loop hands over a request that has come whole; a thread hands
        # over the next one of its connection (pipelined), which has
        # waited its turn already.
        if threading.get_ident() == self.loop_thread:
            if channel.requests[0].error is not None:
                # Refused by waitress: the loop answers it
                # (Channel.answer_refused).
                channel.refused = True
                return
            self.shed(QUEUE - 1)
        channel.queued_at = time.monotonic()
        super().add_task(channel)

    def shed(self, room):
        """Answers 503 at once to the requests that have waited QUEUE_WAIT
        seconds for a thread, and to the oldest beyond room: a newcomer
        waits behind QUEUE requests at most, none for long."""
        dispatcher = self.task_dispatcher
        late = time.monotonic() - QUEUE_WAIT
        shed = []
        with dispatcher.lock:
            queue = dispatcher.queue
            while queue and (len(queue) > room or getattr(queue[0], "queued_at", late) < late):
                shed.append(queue.popleft())
        for channel in shed:
            channel.requests[0].error = Overloaded("too many requests wait: try again in %d s" % RETRY_AFTER)
            channel.refused = True
            channel.answer_refused()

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
            if len(self._map) > self.adj.connection_limit and not self.make_room():
                return  # one above the limit until a connection ends

    def short_of_descriptors(self, e):
        self.refused += 1
        if self.say("descriptors"):
            log.warning("cannot accept connections (%s) with %d open: accepting rests a while "
                        "(%d refusals since the last such line)", e.strerror, len(self.active_channels), self.refused)
            self.refused = 0
        if self.make_room():
            # Its descriptor is free: accept again in the loop's next turn.
            self.accept_pause = 0.0
            return
        self.accept_pause = min(max(self.accept_pause * 2, ACCEPT_PAUSE[0]), ACCEPT_PAUSE[1])
        self.accept_paused_until = time.monotonic() + self.accept_pause

    def has_room(self):
        """Whether a connection may be ended to make room (make_room):
        the idlest ACCEPT_BATCH, found once a turn of the loop."""
        if self.room is None:
            now = time.time()
            idle = [channel for channel in self.active_channels.values() if self.may_end(channel, now)]
            self.room = heapq.nsmallest(ACCEPT_BATCH, idle, key=lambda c: c.last_activity)[::-1]
        return bool(self.room)

    def may_end(self, channel, now):
        return (channel.connected and not (channel.will_close or channel.close_when_flushed or channel.under_way())
                and channel.idle_for(now) >= EVICT_IDLE)

    def make_room(self):
        """Ends the connection idle the longest that has no request under
        way, when it has been idle EVICT_IDLE seconds and has sent nothing
        that waits to be read (a busy loop is no client's idleness), at
        once: its descriptor is free when this returns; whether one was
        ended."""
        while self.has_room():
            channel = self.room.pop()
            if self.may_end(channel, time.time()) and not channel.has_unread_bytes():
                channel.handle_close()
                return True
        return False

    def maintenance(self, now):
        # Requests that waited too long for a thread, waitress's idle
        # timeout (IDLE), then the deadline of each request.
        self.shed(QUEUE)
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
    server.loop_thread = threading.get_ident()
    try:
        while not stop.is_set():
            wasyncore.loop(timeout=CHECK_EVERY, map=server._map, use_poll=True, count=1)
    finally:
        server.task_dispatcher.shutdown(cancel_pending=True, timeout=5)
        wasyncore.close_all(server._map)

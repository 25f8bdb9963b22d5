"""The bridge's HTTP server: JSON over HTTP/1.1 on the loopback address.

One thread accepts connections and reads each request's head (and a small body) without blocking,
under one deadline for the whole request: a slow or silent connection costs a buffer, never a
worker, and it is dropped at its deadline however it drips. Connections waiting like this are
limited per address (loopback first), the oldest of the busiest address giving way to a new one,
so a flood of strangers leaves room for the owner. A complete request runs on a worker thread of
its own, so a held long poll never blocks another; a kept-alive connection then goes back to the
accepting thread. Every refusal is a non-2xx reply with {"error": text}.
"""

import collections
import ipaddress
import json
import os
import selectors
import signal
import socket
import sys
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler
from socketserver import _SocketWriter
from urllib.parse import parse_qs, unquote, urlsplit

from agent import AgentError
from bridge import Bridge
from reload import DEFAULT_IDLE, IdleReload, WatchedFiles, restart_in_place
from desktop import DesktopError, perform as perform_desktop
from security import Refusal
from store import write_json_atomic

MAX_BODY = 32 * 1024 * 1024
# Routes that need no token take tiny bodies only: a pairing request is a few bytes.
MAX_UNAUTHENTICATED_BODY = 4096
MAX_WAIT = 25.0  # the client gives a poll 60 seconds; answer well before
CHUNK = 64 * 1024
HEAD_LIMIT = 80 * 1024  # past the longest request line (64 KiB) that gets its own refusal
# Bodies up to this are read with the head, before a worker is taken; a larger one is refused or
# read by the worker once the token has been checked.
EARLY_BODY = MAX_UNAUTHENTICATED_BODY
BODY_RATE = 256 * 1024  # bytes a second a large body must at least arrive at
WAITING_LIMIT = 512
WAITING_PER_ADDRESS = 64
LISTEN_FD = "QUILLMAR_BRIDGE_LISTEN_FD"  # a listening socket handed over by a reload


class Config:
    def __init__(self, **values):
        self.host = "127.0.0.1"
        self.port = 19876
        self.state_dir = ""
        self.agent = "auto"
        self.build = 62
        self.ready_file = None
        self.pairing_ttl = 180.0
        self.pairing_lockout = 300.0
        self.projects_dir = os.path.join(os.path.expanduser("~"), "Quillmar Projects")
        self.event_capacity = 2000
        self.read_timeout = 15.0
        self.max_connections = 128
        self.reload_idle = DEFAULT_IDLE
        self.hold_registrations = 0
        self.device_tools = ""  # folder of the device tools; empty: QUILLMAR_DEVICE_TOOLS, else PATH
        for key, value in values.items():
            if not hasattr(self, key):
                raise TypeError("unknown setting %s" % key)
            setattr(self, key, value)


def verbose():
    return bool(os.environ.get("QUILLMAR_BRIDGE_VERBOSE"))


class _Connection:
    """One client connection: its socket, the bytes read but not used yet, and its deadline."""

    __slots__ = ("sock", "address", "host", "buffer", "deadline")

    def __init__(self, sock, address, buffer, deadline):
        self.sock = sock
        self.address = address
        self.host = address[0] if isinstance(address, tuple) else str(address)
        self.buffer = buffer
        self.deadline = deadline

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def _wanted_bytes(buffer):
    """How many buffered bytes make the next request ready for a worker (None while the head is
    incomplete), and whether the head is complete. A body up to EARLY_BODY is waited for; a larger
    one is read by the worker."""
    end = buffer.find(b"\r\n\r\n")
    if end < 0:
        return (len(buffer) if len(buffer) >= HEAD_LIMIT else None), False
    head = bytes(buffer[:end]).lower()
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip() == b"content-length":
            try:
                length = int(value.strip())
            except ValueError:
                length = 0
    if length < 0 or length > EARLY_BODY or b"transfer-encoding" in head:
        length = 0
    return end + 4 + length, True


def _refuse_now(connection, status, sentence):
    """A short refusal from the accepting thread, which never waits on a client."""
    body = json.dumps({"error": sentence.decode("utf-8")}).encode("utf-8")
    try:
        connection.sock.send(b"HTTP/1.1 %s\r\nContent-Type: application/json\r\nConnection: close\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (status, len(body), body))
    except OSError:
        pass
    connection.close()


class BridgeHTTPServer:
    def __init__(self, address, bridge, read_timeout=15.0, max_connections=128, listen_fd=None):
        self.bridge = bridge
        self.read_timeout = read_timeout
        self.max_connections = max_connections
        self._workers = 0
        self._busy = 0  # requests being handled, held polls aside
        self.last_activity = time.monotonic()
        self._lock = threading.Lock()
        self._closing = threading.Event()
        # Re-entrant: the signal handler may run while the main thread is inside begin_shutdown.
        self._closing_lock = threading.RLock()
        self._wake_read, self._wake_write = os.pipe()
        self._returned = collections.deque()  # kept-alive connections coming back from workers
        self._waiting = {}  # socket -> _Connection, heads being read
        if listen_fd is not None:
            self.socket = socket.socket(fileno=listen_fd)
        else:
            family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
            self.socket = socket.socket(family, socket.SOCK_STREAM)
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                self.socket.bind(address)
                self.socket.listen(128)
            except OSError:
                self.socket.close()
                raise
        self.socket.setblocking(False)
        self.server_address = self.socket.getsockname()

    # -- the accepting thread ---------------------------------------------------------------

    def serve(self):
        """Accepts and reads requests until begin_shutdown closes the socket."""
        with selectors.DefaultSelector() as selector:
            self._selector = selector
            selector.register(self.socket, selectors.EVENT_READ)
            selector.register(self._wake_read, selectors.EVENT_READ)
            while not self._closing.is_set():
                ready = selector.select(self._next_deadline())
                if self._closing.is_set():
                    break
                for key, _ in ready:
                    if key.fileobj is self.socket:
                        self._accept()
                    elif key.fileobj == self._wake_read:
                        os.read(self._wake_read, 4096)
                    else:
                        self._read(key.data)
                self._adopt_returned()
                self._expire()
            for connection in list(self._waiting.values()):
                connection.close()
            self._waiting.clear()

    def _next_deadline(self):
        if not self._waiting:
            return 5.0
        earliest = min(connection.deadline for connection in self._waiting.values())
        return max(0.0, min(5.0, earliest - time.monotonic()))

    def _accept(self):
        for _ in range(64):  # a burst is taken in one go, but others get their turn too
            try:
                sock, address = self.socket.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            self._wait_for_request(_Connection(sock, address, bytearray(), time.monotonic() + self.read_timeout))

    def _wait_for_request(self, connection):
        connection.sock.setblocking(False)
        self._make_room(connection.host)
        self._waiting[connection.sock] = connection
        self._selector.register(connection.sock, selectors.EVENT_READ, connection)
        if _wanted_bytes(connection.buffer)[0] is not None:
            self._read(connection, fresh=False)

    def _make_room(self, host):
        """Drops the oldest waiting connection of the busiest address when the new one has no room;
        the owner's loopback connections are the last to go."""
        counts = collections.Counter(connection.host for connection in self._waiting.values())
        if counts[host] >= WAITING_PER_ADDRESS:
            victim_host = host
        elif len(self._waiting) >= WAITING_LIMIT:
            victim_host = max(counts, key=lambda name: (not _is_loopback(name), counts[name]))
        else:
            return
        self._drop(min((c for c in self._waiting.values() if c.host == victim_host), key=lambda c: c.deadline))

    def _forget(self, connection):
        self._waiting.pop(connection.sock, None)
        try:
            self._selector.unregister(connection.sock)
        except (KeyError, ValueError):
            pass

    def _drop(self, connection):
        self._forget(connection)
        connection.close()

    def _read(self, connection, fresh=True):
        if fresh:
            try:
                chunk = connection.sock.recv(CHUNK)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                chunk = b""
            if not chunk:
                self._drop(connection)
                return
            connection.buffer += chunk
        wanted, complete = _wanted_bytes(connection.buffer)
        if wanted is None or len(connection.buffer) < wanted:
            return
        self._forget(connection)
        line_end = connection.buffer.find(b"\n", 0, 65537)
        if not complete and 0 <= line_end < 65536:
            # Headers past any real client's: answered here, so that the rest cannot hold a worker.
            _refuse_now(connection, b"431 Request Header Fields Too Large", b"The request headers are too large.")
            return
        self._start_worker(connection)

    def _expire(self):
        now = time.monotonic()
        for connection in [c for c in self._waiting.values() if c.deadline <= now]:
            self._drop(connection)  # a request not sent in time gets no answer

    def _start_worker(self, connection):
        with self._lock:
            full = self._workers >= self.max_connections
            if not full:
                self._workers += 1
        if full:
            _refuse_now(connection, b"503 Service Unavailable",
                        b"The bridge is handling too many connections. Try again shortly.")
            return
        threading.Thread(target=self._work, args=(connection,), name="request", daemon=True).start()

    def _adopt_returned(self):
        while True:
            try:
                connection = self._returned.popleft()
            except IndexError:
                return
            if self._closing.is_set():
                connection.close()
            else:
                self._wait_for_request(connection)

    # -- worker threads ------------------------------------------------------------------------

    def _work(self, connection):
        keep = False
        try:
            connection.sock.setblocking(True)
            handler = Handler(connection, connection.address, self)
            keep = not handler.close_connection and not self._closing.is_set()
            if keep:
                connection.buffer = handler.rfile.leftover()
                connection.deadline = time.monotonic() + self.read_timeout
        except Exception:
            traceback.print_exc()
        finally:
            with self._lock:
                self._workers -= 1
        if keep:
            self._returned.append(connection)
            self._wake()
        else:
            try:
                connection.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()

    def request_started(self):
        with self._lock:
            self._busy += 1

    def request_ended(self):
        with self._lock:
            self._busy -= 1
            self.last_activity = time.monotonic()

    def busy_requests(self):
        with self._lock:
            return self._busy

    def _wake(self):
        try:
            os.write(self._wake_write, b"x")
        except OSError:
            pass

    @property
    def closing(self):
        return self._closing

    def begin_shutdown(self, keep_listening=False):
        """Stops listening at once, so that new connections are refused; or, for a reload, stops
        accepting but keeps the socket, whose waiting connections the next process takes."""
        with self._closing_lock:
            if self._closing.is_set():
                return
            self._closing.set()
        if not keep_listening:
            try:
                self.socket.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.socket.close()
        self._wake()  # ends the accept loop's wait at once

    def wait_for_workers(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if self._workers == 0:
                    return True
            time.sleep(0.02)
        return False


class _RequestReader:
    """The handler's input: the bytes read ahead, then the socket, all before one deadline."""

    def __init__(self, connection, write_timeout):
        self._sock = connection.sock
        self._buffer = connection.buffer
        self.deadline = connection.deadline
        self._write_timeout = write_timeout

    def _fill(self):
        remaining = self.deadline - time.monotonic()
        if remaining <= 0:
            raise socket.timeout("The request was not sent in time.")
        self._sock.settimeout(remaining)
        try:
            chunk = self._sock.recv(CHUNK)
        finally:
            self._sock.settimeout(self._write_timeout)  # answers are written with a time-out of their own
        if chunk:
            self._buffer += chunk
        return bool(chunk)

    def _take(self, count):
        data = bytes(self._buffer[:count])
        del self._buffer[:count]
        return data

    def readline(self, limit=-1):
        while True:
            end = self._buffer.find(b"\n")
            if end >= 0 and (limit < 0 or end < limit):
                return self._take(end + 1)
            if 0 <= limit <= len(self._buffer):
                return self._take(limit)
            if not self._fill():
                return self._take(len(self._buffer))

    def read(self, count=-1):
        while (count < 0 or len(self._buffer) < count) and self._fill():
            pass
        return self._take(len(self._buffer) if count < 0 else count)

    def leftover(self):
        return self._buffer


def _is_loopback(address):
    if address == "localhost":
        return True
    try:
        return ipaddress.ip_address(address.split("%")[0]).is_loopback
    except ValueError:
        return False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuillmarBridge/1"
    sys_version = ""

    def setup(self):
        connection = self.request
        self.connection = connection.sock
        self.rfile = _RequestReader(connection, self.server.read_timeout)
        self.wfile = _SocketWriter(self.connection)

    def handle(self):
        """One request; the server keeps the connection for the next one."""
        self.close_connection = True
        self.handle_one_request()

    def finish(self):
        pass  # nothing is buffered, and the server decides what becomes of the connection

    def log_message(self, format, *args):
        if verbose():
            sys.stderr.write("bridge: %s %s\n" % (self.address_string(), format % args))

    # HTTP methods -------------------------------------------------------------

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def do_PATCH(self):
        self._dispatch("PATCH")

    def do_HEAD(self):
        self._dispatch("HEAD")

    # plumbing -------------------------------------------------------------------

    @property
    def bridge(self):
        return self.server.bridge

    def _dispatch(self, method):
        self._body_read = False
        url = urlsplit(self.path)
        path = url.path
        held = path == "/events"  # a held poll is waiting, not working
        if not held:
            self.server.request_started()
        try:
            query = parse_qs(url.query, keep_blank_values=True)
            self._refuse_browsers(method)
            access = None
            # A snapshot's one-use ticket is its only credential: the destination bridge holds no token here.
            # An installation link's token is its only credential, as a phone's browser holds no bearer token.
            if path not in ("/pair/redeem", "/transfers/snapshot") and not path.startswith("/ios/install/"):
                access = self.bridge.authorize(self.headers.get("Authorization"))
                if access is None:
                    raise Refusal(401, "This device is not paired with the bridge, or its token is no longer valid.")
            handler, argument = _route(path, method)
            if method == "POST":
                body = self._read_body(MAX_BODY if access else MAX_UNAUTHENTICATED_BODY)
            else:
                body = {}
            handler(self, body=body, query=query, access=access, argument=argument)
        except Refusal as refusal:
            self._json(refusal.status, {"error": refusal.message})
        except AgentError as error:
            self._json(error.status, {"error": error.message})
        except DesktopError as error:
            self._json(error.status, {"error": error.message})
        except (socket.timeout, ConnectionError):
            self.close_connection = True
        except Exception:
            traceback.print_exc()
            self._json(500, {"error": "The bridge could not handle this request."})
        finally:
            if not held:
                self.server.request_ended()

    def _refuse_browsers(self, method):
        """A web page can make a browser send requests here: they are refused before any rule, such
        as the pairing lockout, counts them. The bridge's own clients send neither of these."""
        if self.headers.get("Origin") is not None:
            raise Refusal(403, "The bridge does not answer requests from web pages.")
        if method == "POST" and self._declares_body():
            kind = (self.headers.get("Content-Type") or "").split(";", 1)[0].strip().lower()
            if kind != "application/json":
                raise Refusal(415, "Send the request body as JSON (Content-Type: application/json).")

    def _declares_body(self):
        return self.headers.get("Content-Length", "0").strip() not in ("", "0")

    def _read_body(self, limit):
        encoding = self.headers.get("Transfer-Encoding")
        if encoding and encoding.strip().lower() != "identity":
            self.close_connection = True
            raise Refusal(411, "Send the request body with a Content-Length.")
        header = self.headers.get("Content-Length")
        try:
            length = int(header) if header is not None else 0
        except ValueError:
            length = -1
        if length < 0:
            self.close_connection = True
            raise Refusal(400, "The request has an invalid Content-Length.")
        if length > limit:
            self.close_connection = True
            if limit < MAX_BODY:
                raise Refusal(413, "The request body is too large for this request.")
            raise Refusal(413, "The request body is larger than 32 MiB.")
        # A large body may take longer than the head, but it must keep arriving.
        self.rfile.deadline = max(self.rfile.deadline, time.monotonic() + self.server.read_timeout + length / BODY_RATE)
        data = self.rfile.read(length) if length else b""
        self._body_read = True
        if len(data) < length:
            self.close_connection = True
            raise Refusal(400, "The request body ended early.")
        if not data.strip():
            return {}
        try:
            value = json.loads(data.decode("utf-8"))
        except (ValueError, UnicodeDecodeError, RecursionError):
            raise Refusal(400, "The request body is not valid JSON.")
        if not isinstance(value, dict):
            raise Refusal(400, "The request body must be a JSON object.")
        return value

    def send_error(self, code, message=None, explain=None):
        """Requests too broken to route (bad request line, too many headers) also get JSON."""
        self.close_connection = True
        if getattr(self, "request_version", "HTTP/0.9") == "HTTP/0.9":
            self.request_version = "HTTP/1.0"  # a status line even for an unreadable request line
        reason = message or self.responses.get(code, ("Bad request",))[0]
        self._json(code, {"error": "The bridge could not read this request (%s)." % reason})

    def _finish_unread_body(self):
        # A body left unread would be taken for the next request on this connection.
        if getattr(self, "headers", None) is None:
            return
        if not getattr(self, "_body_read", False) and self._declares_body():
            self.close_connection = True

    def _json(self, status, value):
        data = json.dumps(value).encode("utf-8")
        self._finish_unread_body()
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(data)))
            if self.close_connection:
                self.send_header("Connection", "close")
            self.end_headers()
            if getattr(self, "command", None) != "HEAD":
                self.wfile.write(data)
        except (OSError, ValueError):
            self.close_connection = True

    def _file(self, path, content_type, digest=None):
        try:
            handle = open(path, "rb")
        except OSError:
            raise Refusal(404, "This file is no longer available.")
        with handle:
            size = os.fstat(handle.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(size))
            self.send_header("Cache-Control", "no-store")
            if digest:
                self.send_header("Repr-Digest", digest)
            self.end_headers()
            while True:
                chunk = handle.read(CHUNK)
                if not chunk:
                    break
                self.wfile.write(chunk)

    def _local_only(self, access, sentence):
        forwarded = self.headers.get("X-Forwarded-For") or self.headers.get("Forwarded")
        if access != "local" or forwarded or not _is_loopback(self.client_address[0]):
            raise Refusal(403, sentence)

    # routes -----------------------------------------------------------------------

    def health(self, **_):
        self._json(200, self.bridge.health())

    def events(self, query, **_):
        after = _int_query(query, "after", 0)
        if after < 0:
            raise Refusal(400, 'The "after" cursor cannot be negative.')
        wait = _float_query(query, "wait", 0.0)
        wait = min(max(wait, 0.0), MAX_WAIT)
        snapshot = _query(query, "snapshot") == "1"
        compact = _query(query, "compact") == "1"
        self._json(200, self.bridge.poll(after, wait, snapshot, compact))

    def rpc(self, body, **_):
        self._json(200, self.bridge.rpc(body))

    def settings(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.settings())
        else:
            self._json(200, self.bridge.update_settings(body))

    def projects(self, body, **_):
        if self.command == "GET":
            self._json(200, {"projects": self.bridge.projects()})
        else:
            project = self.bridge.create_project(body)
            reply = dict(project)
            reply["project"] = project
            self._json(200, reply)

    def project_threads(self, query, **_):
        project = _query(query, "project")
        if not project:
            raise Refusal(400, 'Name the project in "project".')
        self._json(200, self.bridge.project_threads(project, _query(query, "cursor")))

    def projects_register(self, body, **_):
        self._json(200, self.bridge.register_project(body))

    def file_locations(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.file_locations.get())
        else:
            self._json(200, self.bridge.file_locations.save(body))

    def transfers(self, body, query, **_):
        if self.command == "POST":
            self._json(200, self.bridge.transfers.action(body))
        elif _query(query, "id") is None:
            self._json(200, self.bridge.transfers.list())
        else:
            self._json(200, self.bridge.transfers.get(_query(query, "id"), _query(query, "ticket") == "1"))

    def transfer_snapshot(self, body, **_):
        self._file(self.bridge.transfers.snapshot_file(body), "application/x-tar")

    def workspaces(self, **_):
        self._json(200, self.bridge.workspaces())

    def thread_workspace(self, body, **_):
        self._json(200, self.bridge.set_thread_workspace(body))

    def chat_approvals(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.chat_approvals())
        else:
            self._json(200, self.bridge.set_chat_approval(body))

    def application_approvals(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.application_approvals())
        else:
            self._json(200, self.bridge.set_application_approval(body))

    def chats_read(self, body, **_):
        self._json(200, self.bridge.mark_read(body))

    def chats_preferences(self, body, **_):
        self._json(200, self.bridge.update_chat_preference(body))

    def chats_handoff(self, body, **_):
        self._json(200, self.bridge.hand_off(body))

    def queue(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.shared_queue.get())
        else:
            self._json(200, self.bridge.shared_queue.action(body))

    def queue_submit(self, body, **_):
        self._json(200, self.bridge.shared_queue.submit(body))

    def queue_steer(self, body, **_):
        self._json(200, self.bridge.shared_queue.steer(body))

    def pending(self, **_):
        self._json(200, self.bridge.pending_requests())

    def reply(self, body, **_):
        self._json(200, self.bridge.reply(body))

    def attachment(self, argument, **_):
        self._file(self.bridge.attachment_path(argument), "application/octet-stream")

    def download(self, argument, **_):
        path = self.bridge.download_path(argument)
        self._file(path, "application/octet-stream", digest=self.bridge.downloads.digest(argument))

    def downloads_catalog(self, query, **_):
        self._json(200, self.bridge.downloads.catalog(_query(query, "project")))

    def downloads_prepare(self, body, **_):
        self._json(200, self.bridge.downloads.prepare(body))

    def downloads_status(self, argument, **_):
        self._json(200, self.bridge.downloads.status(argument))

    def apps(self, query, **_):
        self._json(200, self.bridge.apps.list(_query(query, "refresh") == "1"))

    def apps_download(self, body, **_):
        self._json(200, self.bridge.apps.download(body))

    def apps_icon(self, argument, **_):
        self._file(self.bridge.apps.icon_path(argument), "image/png")

    def ios_apps(self, query, **_):
        self._json(200, self.bridge.ios.library(_query(query, "refresh") == "1"))

    def ios_distribution(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.ios.distribution())
        else:
            self._json(200, self.bridge.ios.action(body))

    def ios_devices(self, **_):
        self._json(200, self.bridge.ios.installs.devices())

    def ios_installs(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.ios.installs.jobs())
        else:
            self._json(200, self.bridge.ios.installs.start(body))

    def ios_install_job(self, argument, **_):
        self._json(200, self.bridge.ios.installs.job(argument))

    def ios_install(self, argument, **_):
        token, _, item = argument.partition("/")
        if item == "":
            self._bytes(200, "text/html; charset=utf-8", self.bridge.ios.page(token))
        elif item == "manifest.plist":
            self._bytes(200, "application/xml", self.bridge.ios.manifest(token))
        elif item == "app.ipa":
            self._file(self.bridge.ios.ipa_path(token), "application/octet-stream")
        else:
            raise Refusal(404, "This installation link is not available.")

    def _bytes(self, status, content_type, data):
        self._finish_unread_body()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if getattr(self, "command", None) != "HEAD":
            self.wfile.write(data)

    def diagnostics(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.diagnostics())
        else:
            self._json(200, self.bridge.report_unsupported(body))

    def app_reports(self, body, query, **_):
        mailbox = self.bridge.report_mailbox
        if self.command == "POST":
            self._json(200, mailbox.route(body))
        elif _query(query, "report") is not None:
            self._json(200, mailbox.detail(_query(query, "report")))
        else:
            self._json(200, mailbox.mailbox())

    def desktop(self, body, **_):
        self._json(200, perform_desktop(body))

    def grant(self, body, **_):
        self._json(200, self.bridge.grant(body))

    def link(self, body, **_):
        self._json(200, self.bridge.link(body))

    def push(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.push.status())
        else:
            self._json(200, self.bridge.push.action(body))

    def pair_start(self, access, **_):
        self._local_only(access, "Pairing codes can only be made on the computer that runs the bridge.")
        self._json(200, self.bridge.start_pairing())

    def pair_redeem(self, body, **_):
        self._json(200, self.bridge.redeem_pairing(body))

    def shutdown(self, body, access, **_):
        self._local_only(access, "Only this computer's own application can stop the bridge.")
        reply = self.bridge.shutdown_check(body)
        # Stop listening before answering, so that a probe made right after
        # the answer is already refused.
        self.server.begin_shutdown()
        self.close_connection = True
        self._json(200, reply)


ROUTES = {
    "/health": {"GET": Handler.health},
    "/events": {"GET": Handler.events},
    "/rpc": {"POST": Handler.rpc},
    "/settings": {"GET": Handler.settings, "POST": Handler.settings},
    "/projects": {"GET": Handler.projects, "POST": Handler.projects},
    "/project-threads": {"GET": Handler.project_threads},
    "/projects/register": {"POST": Handler.projects_register},
    "/file-locations": {"GET": Handler.file_locations, "POST": Handler.file_locations},
    "/transfers": {"GET": Handler.transfers, "POST": Handler.transfers},
    "/transfers/snapshot": {"POST": Handler.transfer_snapshot},
    "/workspaces": {"GET": Handler.workspaces},
    "/workspaces/thread": {"POST": Handler.thread_workspace},
    "/chat-approvals": {"GET": Handler.chat_approvals, "POST": Handler.chat_approvals},
    "/application-approvals": {"GET": Handler.application_approvals, "POST": Handler.application_approvals},
    "/chats/read": {"POST": Handler.chats_read},
    "/chats/preferences": {"POST": Handler.chats_preferences},
    "/chats/handoff": {"POST": Handler.chats_handoff},
    "/queue": {"GET": Handler.queue, "POST": Handler.queue},
    "/queue/submit": {"POST": Handler.queue_submit},
    "/queue/steer": {"POST": Handler.queue_steer},
    "/pending": {"GET": Handler.pending},
    "/reply": {"POST": Handler.reply},
    "/diagnostics/requests": {"GET": Handler.diagnostics, "POST": Handler.diagnostics},
    "/diagnostics/apps": {"GET": Handler.app_reports, "POST": Handler.app_reports},
    "/desktop": {"POST": Handler.desktop},
    "/downloads/catalog": {"GET": Handler.downloads_catalog},
    "/downloads/prepare": {"POST": Handler.downloads_prepare},
    "/apps": {"GET": Handler.apps},
    "/apps/download": {"POST": Handler.apps_download},
    "/ios/apps": {"GET": Handler.ios_apps},
    "/ios/distribution": {"GET": Handler.ios_distribution, "POST": Handler.ios_distribution},
    "/ios/devices": {"GET": Handler.ios_devices},
    "/ios/installs": {"GET": Handler.ios_installs, "POST": Handler.ios_installs},
    "/collaboration/grant": {"POST": Handler.grant},
    "/collaboration/link": {"POST": Handler.link},
    "/push": {"GET": Handler.push, "POST": Handler.push},
    "/pair/start": {"POST": Handler.pair_start},
    "/pair/redeem": {"POST": Handler.pair_redeem},
    "/shutdown": {"POST": Handler.shutdown},
}
PREFIX_ROUTES = (
    ("/attachments/", {"GET": Handler.attachment}),
    ("/downloads/file/", {"GET": Handler.download}),
    ("/downloads/status/", {"GET": Handler.downloads_status}),
    ("/apps/icon/", {"GET": Handler.apps_icon}),
    ("/ios/install/", {"GET": Handler.ios_install}),
    ("/ios/installs/", {"GET": Handler.ios_install_job}),
)


def _route(path, method):
    methods, argument = ROUTES.get(path), None
    if methods is None:
        for prefix, candidate in PREFIX_ROUTES:
            if path.startswith(prefix) and len(path) > len(prefix):
                methods, argument = candidate, unquote(path[len(prefix):])
                break
    if methods is None:
        raise Refusal(404, "The bridge has no request at %s." % path[:200])
    handler = methods.get(method)
    if handler is None:
        raise Refusal(405, "%s is not accepted at %s." % (method, path))
    return handler, argument


def _query(query, key):
    values = query.get(key)
    return values[0] if values else None


def _int_query(query, key, default):
    value = _query(query, key)
    if value is None or value == "":
        return default
    try:
        return int(value)
    except ValueError:
        raise Refusal(400, 'The "%s" value must be a whole number.' % key)


def _float_query(query, key, default):
    value = _query(query, key)
    if value is None or value == "":
        return default
    try:
        number = float(value)
    except ValueError:
        raise Refusal(400, 'The "%s" value must be a number.' % key)
    if number != number:  # NaN
        raise Refusal(400, 'The "%s" value must be a number.' % key)
    return number


def _inherited_listener():
    value = os.environ.pop(LISTEN_FD, "")
    return int(value) if value.isdigit() else None


def run(config):
    """Starts the bridge, serves until shut down, and returns an exit status."""
    bridge = Bridge(config)  # writes the pairing token before anything listens
    try:
        server = BridgeHTTPServer(
            (config.host, config.port), bridge, read_timeout=config.read_timeout,
            max_connections=config.max_connections, listen_fd=_inherited_listener(),
        )
    except OSError as error:
        print("bridge: cannot listen on %s:%s: %s" % (config.host, config.port, error.strerror), file=sys.stderr)
        return 1
    if not _is_loopback(config.host):
        print("bridge: warning: listening on %s, beyond this computer, without TLS" % config.host, file=sys.stderr)
    bridge.start()
    port = server.server_address[1]
    if config.ready_file:
        write_json_atomic(config.ready_file, {"port": port, "pid": os.getpid()}, mode=0o644)
    print("bridge: listening on %s:%d (state in %s)" % (config.host, port, config.state_dir), file=sys.stderr)

    def stop(signum, frame):
        server.begin_shutdown()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    watcher = _watch_for_updates(config, bridge, server)
    try:
        server.serve()
    finally:
        server.begin_shutdown(keep_listening=watcher.reloading.is_set())
        bridge.stop()
    if watcher.reloading.is_set():
        server.wait_for_workers(10.0)  # released polls answer before the process image goes
        print("bridge: loading the updated files", file=sys.stderr)
        restart_in_place(server.socket.fileno(), LISTEN_FD)
    return 0


class _UpdateWatch(threading.Thread):
    """Watches the bridge's own files; once new ones have waited out the idle time, it ends the
    server (keeping its socket) so that run() restarts from them."""

    def __init__(self, config, bridge, server):
        super().__init__(name="files-watch", daemon=True)
        self.folder = os.path.dirname(os.path.abspath(__file__))
        self.files = WatchedFiles()
        self.plan = IdleReload(self.folder, config.reload_idle, read=self.files.fingerprint)
        self.bridge = bridge
        self.server = server
        self.reloading = threading.Event()

    def run(self):
        period = min(10.0, max(0.05, self.plan.idle / 4))
        while not self.server.closing.wait(period):
            busy = self.bridge.busy() or self.server.busy_requests() > 0
            if self.plan.due(busy, self.server.last_activity) and self.files.loadable():
                self.reloading.set()
                self.server.begin_shutdown(keep_listening=True)
                return


def _watch_for_updates(config, bridge, server):
    watcher = _UpdateWatch(config, bridge, server)
    if watcher.plan.idle > 0:
        watcher.start()
    return watcher

"""The bridge's HTTP server: JSON over HTTP/1.1 on the loopback address.

Each connection gets its own thread, so a slow client or a held long poll
never blocks another. Every refusal is a non-2xx reply with {"error": text}.
"""

import ipaddress
import json
import os
import selectors
import signal
import socket
import sys
import threading
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

from agent import AgentError
from bridge import Bridge
from desktop import DesktopError, perform as perform_desktop
from security import Refusal
from store import write_json_atomic

MAX_BODY = 32 * 1024 * 1024
MAX_WAIT = 25.0  # the client gives a poll 60 seconds; answer well before
CHUNK = 64 * 1024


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
        for key, value in values.items():
            if not hasattr(self, key):
                raise TypeError("unknown setting %s" % key)
            setattr(self, key, value)


def verbose():
    return bool(os.environ.get("QUILLMAR_BRIDGE_VERBOSE"))


class BridgeHTTPServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, address, bridge, read_timeout=15.0, max_connections=128):
        self.bridge = bridge
        self.read_timeout = read_timeout
        self.max_connections = max_connections
        self._active = 0
        self._active_lock = threading.Lock()
        self._closing = threading.Event()
        # Re-entrant: the signal handler may run while the main thread is inside begin_shutdown.
        self._closing_lock = threading.RLock()
        self._wake_read, self._wake_write = os.pipe()
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, Handler)

    def process_request(self, request, client_address):
        with self._active_lock:
            full = self._active >= self.max_connections
            if not full:
                self._active += 1
        if full:
            body = b'{"error": "The bridge is handling too many connections. Try again shortly."}'
            try:
                request.sendall(
                    b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                    b"Connection: close\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)
                )
            except OSError:
                pass
            self.shutdown_request(request)
            return
        super().process_request(request, client_address)

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            with self._active_lock:
                self._active -= 1

    def serve(self):
        """Accepts connections until begin_shutdown closes the socket."""
        with selectors.DefaultSelector() as selector:
            selector.register(self.socket, selectors.EVENT_READ)
            selector.register(self._wake_read, selectors.EVENT_READ)
            while not self._closing.is_set():
                ready = selector.select(5.0)
                if self._closing.is_set():
                    break
                if any(key.fileobj is self.socket for key, _ in ready):
                    self._handle_request_noblock()

    def begin_shutdown(self):
        """Stops listening at once, so that new connections are refused."""
        with self._closing_lock:
            if self._closing.is_set():
                return
            self._closing.set()
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        os.write(self._wake_write, b"x")  # ends the accept loop's wait at once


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
        self.timeout = self.server.read_timeout  # a half-sent request is dropped after this
        super().setup()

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
        try:
            url = urlsplit(self.path)
            path = url.path
            query = parse_qs(url.query, keep_blank_values=True)
            access = None
            if path != "/pair/redeem":
                access = self.bridge.authorize(self.headers.get("Authorization"))
                if access is None:
                    raise Refusal(401, "This device is not paired with the bridge, or its token is no longer valid.")
            handler, argument = _route(path, method)
            body = self._read_body() if method == "POST" else {}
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

    def _read_body(self):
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
        if length > MAX_BODY:
            self.close_connection = True
            raise Refusal(413, "The request body is larger than 32 MiB.")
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
        headers = getattr(self, "headers", None)
        if headers is None:
            return
        if not getattr(self, "_body_read", False) and headers.get("Content-Length", "0").strip() not in ("", "0"):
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

    def _file(self, path, content_type):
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

    def pending(self, **_):
        self._json(200, self.bridge.pending_requests())

    def reply(self, body, **_):
        self._json(200, self.bridge.reply(body))

    def attachment(self, argument, **_):
        self._file(self.bridge.attachment_path(argument), "application/octet-stream")

    def download(self, argument, **_):
        self._file(self.bridge.download_path(argument), "application/octet-stream")

    def diagnostics(self, body, **_):
        if self.command == "GET":
            self._json(200, self.bridge.diagnostics())
        else:
            self._json(200, self.bridge.report_unsupported(body))

    def desktop(self, body, **_):
        self._json(200, perform_desktop(body))

    def grant(self, body, **_):
        self._json(200, self.bridge.grant(body))

    def link(self, body, **_):
        self._json(200, self.bridge.link(body))

    def pair_start(self, access, **_):
        self._local_only(access, "Pairing codes can only be made on the Mac that runs the bridge.")
        self._json(200, self.bridge.start_pairing())

    def pair_redeem(self, body, **_):
        self._json(200, self.bridge.redeem_pairing(body))

    def shutdown(self, body, access, **_):
        self._local_only(access, "Only this Mac's own application can stop the bridge.")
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
    "/workspaces": {"GET": Handler.workspaces},
    "/workspaces/thread": {"POST": Handler.thread_workspace},
    "/chat-approvals": {"GET": Handler.chat_approvals, "POST": Handler.chat_approvals},
    "/application-approvals": {"GET": Handler.application_approvals, "POST": Handler.application_approvals},
    "/chats/read": {"POST": Handler.chats_read},
    "/pending": {"GET": Handler.pending},
    "/reply": {"POST": Handler.reply},
    "/diagnostics/requests": {"GET": Handler.diagnostics, "POST": Handler.diagnostics},
    "/desktop": {"POST": Handler.desktop},
    "/collaboration/grant": {"POST": Handler.grant},
    "/collaboration/link": {"POST": Handler.link},
    "/pair/start": {"POST": Handler.pair_start},
    "/pair/redeem": {"POST": Handler.pair_redeem},
    "/shutdown": {"POST": Handler.shutdown},
}
PREFIX_ROUTES = (
    ("/attachments/", {"GET": Handler.attachment}),
    ("/downloads/file/", {"GET": Handler.download}),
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


def run(config):
    """Starts the bridge, serves until shut down, and returns an exit status."""
    bridge = Bridge(config)  # writes the pairing token before anything listens
    try:
        server = BridgeHTTPServer(
            (config.host, config.port), bridge, read_timeout=config.read_timeout, max_connections=config.max_connections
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
    try:
        server.serve()
    finally:
        server.begin_shutdown()
        bridge.stop()
    return 0

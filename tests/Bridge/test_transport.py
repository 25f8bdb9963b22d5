"""Authorization, health and the refusals of bad requests."""

import contextlib
import io
import json
import select
import socket
import subprocess
import sys
import threading
import unittest

from tests.Bridge.bridge_fixture import LAUNCH, Bridge, clean_environment, wait_until

import launch_bridge  # noqa: E402  (found through the fixture's path)


class TransportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge(args=["--read-timeout", "2"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.cleanup()

    def test_health_reports_identity_build_and_capabilities(self):
        health = self.bridge.ok("GET", "/health")
        self.assertIs(health["online"], True)
        self.assertEqual(health["name"], "Quillmar")
        self.assertRegex(health["bridgeID"], r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
        self.assertIsInstance(health["build"], str)
        self.assertGreaterEqual(int(health["build"]), 62)
        self.assertEqual(health["bridgePid"], self.bridge.process.pid)
        self.assertIsInstance(health["sequence"], int)
        self.assertIsInstance(health["eventEpoch"], str)
        self.assertIn("projectCollaboration", health["requestHandlers"])

    def test_requests_without_a_valid_token_are_refused(self):
        cases = [
            ("no header", None, {}),
            ("empty bearer", "", {}),
            ("wrong token", "not-the-token", {}),
            ("token with another scheme", None, {"Authorization": "Basic " + self.bridge.token}),
            ("prefix of the token", self.bridge.token[:-1], {}),
        ]
        for name, token, headers in cases:
            for method, path in (("GET", "/health"), ("GET", "/events?after=0"), ("POST", "/rpc"),
                                 ("GET", "/no/such/route"), ("POST", "/shutdown")):
                with self.subTest(name, path=path):
                    reply = self.bridge.request(method, path, body={} if method == "POST" else None,
                                                token=token, headers=headers)
                    self.assertEqual(reply.status, 401)
                    self.assertIsInstance(reply.json["error"], str)
        self.assertIsNone(self.bridge.process.poll())

    def test_a_padded_token_is_accepted(self):
        reply = self.bridge.get("/health", token=" %s \t" % self.bridge.token)
        self.assertEqual(reply.status, 200)

    def test_bad_requests_get_a_sentence_and_a_non_2xx_status(self):
        cases = [
            ("unknown path", "GET", "/nothing-here", None, 404),
            ("wrong method", "GET", "/rpc", None, 405),
            ("method not allowed on a GET route", "POST", "/health", b"{}", 405),
            ("malformed JSON", "POST", "/rpc", b"{not json", 400),
            ("JSON that is not an object", "POST", "/settings", b"[1, 2]", 400),
            ("text that is not UTF-8", "POST", "/settings", b"\xff\xfe{}", 400),
            ("deeply nested JSON", "POST", "/settings", b"[" * 100000 + b"]" * 100000, 400),
            ("rpc without a method", "POST", "/rpc", b'{"params": {}}', 400),
            ("rpc params not an object", "POST", "/rpc", b'{"method": "thread/list", "params": [1]}', 400),
            ("settings name of the wrong type", "POST", "/settings", b'{"name": 5}', 400),
            ("settings flag of the wrong type", "POST", "/settings", b'{"closeCodexWhenIdle": "yes"}', 400),
            ("events cursor not a number", "GET", "/events?after=abc", None, 400),
            ("events cursor negative", "GET", "/events?after=-1", None, 400),
            ("events wait not a number", "GET", "/events?after=0&wait=soon", None, 400),
            ("project list with a missing project", "GET", "/project-threads?project=nope", None, 404),
            ("reply with a result that is not an object", "POST", "/reply",
             b'{"id": 1, "approvalToken": "x", "result": "yes"}', 400),
        ]
        for name, method, path, raw, status in cases:
            with self.subTest(name):
                reply = self.bridge.request(method, path, raw=raw)
                self.assertEqual(reply.status, status, reply)
                self.assertTrue(reply.json["error"].strip())
        self.assertEqual(self.bridge.get("/health").status, 200)

    def test_oversized_body_is_refused_without_being_read(self):
        with socket.create_connection(("127.0.0.1", self.bridge.port), timeout=5) as connection:
            connection.sendall(
                b"POST /rpc HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
                b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                % (self.bridge.token.encode(), 32 * 1024 * 1024 + 1)
            )
            answer = _read_all(connection)
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:100])
        self.assertIn(b'"error"', answer)

    def test_unreadable_requests_get_a_json_refusal(self):
        cases = [
            ("not HTTP", b"HELLO\r\n\r\n", b"400"),
            ("unknown HTTP version", b"GET /health HTTP/9.9\r\n\r\n", b"505"),
            ("request line too long", b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n", b"414"),
            ("too many headers", b"GET /health HTTP/1.1\r\n" + b"X-A: b\r\n" * 150 + b"\r\n", b"431"),
            # Sent at once and never ended: refused as it stands, holding nothing until the deadline.
            ("headers larger than any client's", b"GET /health HTTP/1.1\r\n" + b"X-A: " + b"b" * 90000, b"431"),
        ]
        for name, raw, status in cases:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", self.bridge.port), timeout=5) as connection:
                    connection.sendall(raw)
                    answer = _read_all(connection)
                head, _, body = answer.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 " + status), head)
                self.assertTrue(json.loads(body)["error"])

    def test_chunked_body_is_refused(self):
        with socket.create_connection(("127.0.0.1", self.bridge.port), timeout=5) as connection:
            connection.sendall(
                b"POST /settings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" % self.bridge.token.encode()
            )
            answer = _read_all(connection)
        self.assertTrue(answer.startswith(b"HTTP/1.1 411"), answer[:100])

    def test_half_sent_request_is_dropped_and_does_not_block_others(self):
        stalled = []
        for head in (b"GET /health HTTP/1.1\r\nHost: x\r\n",  # headers never end
                     b"POST /settings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
                     b"Content-Type: application/json\r\n"
                     b"Content-Length: 50\r\n\r\n{\"na" % self.bridge.token.encode()):  # body never ends
            connection = socket.create_connection(("127.0.0.1", self.bridge.port), timeout=10)
            connection.sendall(head)
            stalled.append(connection)
        try:
            self.assertEqual(self.bridge.get("/health", timeout=5).status, 200)
            # Answered while the stalled requests were still waiting for their deadline.
            self.assertEqual([_closed_by_peer(connection, 0) for connection in stalled], [False, False])
            for connection in stalled:
                answer = _read_all(connection)  # the server ends it after its read time-out
                self.assertFalse(answer.startswith(b"HTTP/1.1 2"), answer[:100])
        finally:
            for connection in stalled:
                connection.close()
        self.assertEqual(self.bridge.get("/health").status, 200)

    def test_a_dripping_request_is_dropped_at_its_deadline(self):
        # One byte every tenth of a second keeps a per-read time-out alive forever; the deadline
        # covers the whole request (two seconds here), so the bridge drops it long before the end.
        head = b"GET /health HTTP/1.1\r\nHost: x\r\n" + b"X-Padding: " + b"p" * 200 + b"\r\n\r\n"
        with socket.create_connection(("127.0.0.1", self.bridge.port), timeout=10) as connection:
            sent = 0
            for byte in head:  # bounded: at most len(head) tenths of a second
                try:
                    connection.sendall(bytes([byte]))
                except OSError:
                    break
                sent += 1
                if _closed_by_peer(connection, 0.1):
                    break
            self.assertLess(sent, len(head))
            self.assertEqual(_read_all(connection), b"")

    def test_bodies_of_routes_without_a_token_are_small(self):
        cases = [
            ("pairing body over the small limit", "/pair/redeem", None, 5000, 413),
            ("any body without a valid token", "/rpc", "wrong", 5000, 401),
        ]
        for name, path, token, size, status in cases:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", self.bridge.port), timeout=5) as connection:
                    authorization = b"Authorization: Bearer %s\r\n" % token.encode() if token else b""
                    connection.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\n%sContent-Type: application/json\r\n"
                                       b"Content-Length: %d\r\n\r\n" % (path.encode(), authorization, size))
                    answer = _read_all(connection)  # answered before the body is sent
                self.assertTrue(answer.startswith(b"HTTP/1.1 %d" % status), answer[:100])
                self.assertTrue(json.loads(answer.partition(b"\r\n\r\n")[2])["error"])
        self.assertEqual(self.bridge.request("POST", "/pair/redeem", {"code": "12345"}, token=None).status, 400)

    def test_keep_alive_connection_survives_a_refused_body(self):
        # A refusal before the body is read must not let that body be parsed as the next request.
        with socket.create_connection(("127.0.0.1", self.bridge.port), timeout=5) as connection:
            body = b'GET /health HTTP/1.1\r\nHost: x\r\n\r\n'
            connection.sendall(
                b"POST /rpc HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer wrong\r\n"
                b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)
            )
            answer = _read_all(connection)
        self.assertTrue(answer.startswith(b"HTTP/1.1 401"), answer[:100])
        self.assertEqual(answer.count(b"HTTP/1.1 "), 1)

    def test_concurrent_requests_are_served_while_a_poll_is_held(self):
        results = []
        sequence = self.bridge.ok("GET", "/health")["sequence"]

        def hold():
            results.append(self.bridge.get("/events?after=%d&wait=20" % sequence, timeout=30))

        thread = threading.Thread(target=hold)
        thread.start()
        try:
            for _ in range(5):
                self.assertEqual(self.bridge.get("/settings").status, 200)
            # All of them were answered while the poll was still held.
            self.assertTrue(thread.is_alive())
            self.assertEqual(results, [])
        finally:
            self.bridge.ok("POST", "/settings", {"name": "Released"})  # a change ends the poll
            thread.join(25)
        self.assertEqual(results[0].status, 200)
        self.assertEqual([e["message"]["method"] for e in results[0].json["events"]], ["bridge/settings/changed"])


class SlowFlood:
    """Slow connections from loopback addresses other than the owner's: each sends part of a request
    head and then one byte at a time, and is opened again when the bridge drops it. Bounded in
    connections, reconnections and time; stops when told."""

    def __init__(self, port, count, addresses, drip=0.2, limit=60.0):
        self.port = port
        self.count = count
        self.addresses = addresses
        self.drip = drip
        self.limit = limit
        self.stop = threading.Event()
        self.ready = threading.Event()
        self.opened = 0
        self.dropped = 0
        self.thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(30)

    def _open(self, index):
        connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        connection.bind((self.addresses[index % len(self.addresses)], 0))
        connection.settimeout(5)
        connection.connect(("127.0.0.1", self.port))
        connection.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")
        connection.setblocking(False)
        self.opened += 1
        return connection

    def _run(self):
        connections = [self._open(index) for index in range(self.count)]
        self.ready.set()
        for _ in range(int(self.limit / self.drip)):
            if self.stop.wait(self.drip):
                break
            for index, connection in enumerate(connections):
                try:
                    connection.send(b"X")
                except OSError:
                    self.dropped += 1
                    connection.close()
                    if self.opened < self.count * 20:
                        try:
                            connections[index] = self._open(index)
                        except OSError:
                            pass
        for connection in connections:
            connection.close()


class SlowFloodTest(unittest.TestCase):
    def test_the_owner_is_served_during_a_flood_of_slow_connections(self):
        bridge = Bridge(args=["--read-timeout", "2"]).start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        # More slow connections than the bridge has workers, from two addresses of strangers.
        with SlowFlood(bridge.port, 200, ["127.0.0.2", "127.0.0.3"]) as flood:
            self.assertTrue(flood.ready.wait(30))
            statuses = [bridge.get("/health", timeout=10).status for _ in range(50)]
            self.assertTrue(flood.thread.is_alive())  # the flood lasted through every request
        self.assertEqual(statuses, [200] * 50)
        self.assertGreaterEqual(flood.opened, 200)

    def test_an_address_over_its_share_gives_way_oldest_first(self):
        bridge = Bridge().start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        slow = []
        try:
            for _ in range(65):  # one more than an address may keep waiting
                connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                connection.bind(("127.0.0.4", 0))
                connection.connect(("127.0.0.1", bridge.port))
                connection.sendall(b"GET /health HTTP/1.1\r\n")
                slow.append(connection)
            wait_until(lambda: _closed_by_peer(slow[0], 0.1), timeout=20, message="the oldest to be dropped")
            self.assertFalse(_closed_by_peer(slow[-1], 0))
            self.assertEqual(bridge.get("/health").status, 200)
        finally:
            for connection in slow:
                connection.close()


class CommandLineTest(unittest.TestCase):
    def parse(self, args, environ=None):
        return launch_bridge.parse(args + ["--state-dir", "/nonexistent/state"], environ or {})

    def test_options_come_from_arguments_before_environment(self):
        cases = [
            ("defaults", [], {}, ("127.0.0.1", 19876, "auto", 62)),
            ("arguments", ["--port", "0", "--agent", "simulated", "--build", "40"], {}, ("127.0.0.1", 0, "simulated", 40)),
            ("environment", [], {"QUILLMAR_BRIDGE_PORT": "4000", "QUILLMAR_BRIDGE_AGENT": "codex",
                                 "QUILLMAR_BRIDGE_BUILD": "55"}, ("127.0.0.1", 4000, "codex", 55)),
            ("arguments win", ["--port", "5000", "--agent", "auto", "--build", "70"],
             {"QUILLMAR_BRIDGE_PORT": "4000", "QUILLMAR_BRIDGE_AGENT": "codex", "QUILLMAR_BRIDGE_BUILD": "55"},
             ("127.0.0.1", 5000, "auto", 70)),
            ("empty environment values are unset", [], {"QUILLMAR_BRIDGE_PORT": ""}, ("127.0.0.1", 19876, "auto", 62)),
        ]
        for name, args, environ, expected in cases:
            with self.subTest(name):
                config = self.parse(args, environ)
                self.assertEqual((config.host, config.port, config.agent, config.build), expected)

    def test_the_reload_idle_time_comes_from_argument_or_environment(self):
        cases = [([], {}, 300.0), ([], {"QUILLMAR_BRIDGE_RELOAD_IDLE": "0"}, 0.0),
                 (["--reload-idle", "2.5"], {"QUILLMAR_BRIDGE_RELOAD_IDLE": "0"}, 2.5)]
        for args, environ, expected in cases:
            with self.subTest(args=args, environ=environ):
                self.assertEqual(self.parse(args, environ).reload_idle, expected)

    def test_state_folder_from_argument_or_environment(self):
        config = launch_bridge.parse(["--state-dir", "/a"], {"QUILLMAR_BRIDGE_STATE_DIR": "/b"})
        self.assertEqual(config.state_dir, "/a")
        config = launch_bridge.parse([], {"QUILLMAR_BRIDGE_STATE_DIR": "/b"})
        self.assertEqual(config.state_dir, "/b")

    def test_invalid_values_stop_the_launch_with_a_message(self):
        cases = [
            (["--port", "seventy"], {}),
            (["--port", "70000"], {}),
            (["--build", "-3"], {}),
            (["--agent", "robot"], {}),
            ([], {"QUILLMAR_BRIDGE_AGENT": "robot"}),
            ([], {"QUILLMAR_BRIDGE_PORT": "x"}),
            (["--reload-idle", "-1"], {}),
            ([], {"QUILLMAR_BRIDGE_RELOAD_IDLE": "soon"}),
        ]
        for args, environ in cases:
            with self.subTest(args=args, environ=environ):
                with self.assertRaises(SystemExit) as stopped, contextlib.redirect_stderr(io.StringIO()):
                    self.parse(args, environ)
                self.assertNotEqual(stopped.exception.code, 0)

    def test_the_build_argument_reaches_health(self):
        bridge = Bridge(args=["--build", "40"]).start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        self.assertEqual(bridge.ok("GET", "/health")["build"], "40")

    def test_environment_gives_port_state_folder_and_agent(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        bridge = Bridge()
        env = clean_environment(bridge.home)
        env.update({
            "QUILLMAR_BRIDGE_PORT": str(port),
            "QUILLMAR_BRIDGE_STATE_DIR": bridge.state_dir,
            "QUILLMAR_BRIDGE_AGENT": "simulated",
        })
        process = subprocess.Popen([sys.executable, LAUNCH], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            bridge.port = port
            wait_until(lambda: _answers(bridge), message="the bridge on the environment's port")
            health = bridge.ok("GET", "/health")
            self.assertEqual(health["bridgePid"], process.pid)
            self.assertEqual(health["agent"], "simulated")
        finally:
            process.terminate()
            process.wait(10)
            bridge.cleanup()


def _answers(bridge):
    try:
        return bridge.get("/health", timeout=2).status == 200
    except OSError:
        return False


def _closed_by_peer(connection, wait):
    """Whether the other side has closed the connection, looking for up to `wait` seconds."""
    readable, _, _ = select.select([connection], [], [], wait)
    if not readable:
        return False
    try:
        return connection.recv(1, socket.MSG_PEEK) == b""
    except ConnectionResetError:
        return True


def _read_all(connection):
    data = b""
    connection.settimeout(10)
    while True:
        try:
            chunk = connection.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


if __name__ == "__main__":
    unittest.main()

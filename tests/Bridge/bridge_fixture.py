"""Starts real bridge processes on free loopback ports for the tests."""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BRIDGE_DIR = os.path.join(ROOT, "resources", "Bridge")
SUPPORT_DIR = os.path.join(ROOT, "tests", "support")
LAUNCH = os.path.join(BRIDGE_DIR, "launch_bridge.py")

for folder in (BRIDGE_DIR, SUPPORT_DIR):
    if folder not in sys.path:
        sys.path.insert(0, folder)

from model_server import ModelServer, write_codex_home  # noqa: E402

LOCAL = object()  # use the bridge's own pairing token


def wait_until(predicate, timeout=15.0, interval=0.02, message="condition"):
    """Polls until predicate() returns a truthy value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s" % message)
        time.sleep(interval)


def copy_bridge(host):
    """Copies the bridge's sources, without byte code, into <host>/Bridge and returns that folder."""
    folder = os.path.join(host, "Bridge")
    shutil.copytree(BRIDGE_DIR, folder, ignore=shutil.ignore_patterns("__pycache__"))
    return folder


def clean_environment(home):
    env = {key: value for key, value in os.environ.items() if not key.startswith("QUILLMAR_")}
    env["HOME"] = home
    env["XDG_DATA_HOME"] = os.path.join(home, ".local", "share")
    # A bridge finds a codex in the tools cache: only in the one a test puts there.
    env["XDG_CACHE_HOME"] = os.path.join(home, ".cache")
    env["QUILLMAR_SIM_DELAY"] = "0.005"
    return env


class Reply:
    def __init__(self, status, headers, data):
        self.status = status
        self.headers = headers
        self.data = data

    @property
    def json(self):
        return json.loads(self.data.decode("utf-8"))

    def __repr__(self):
        return "Reply(%d, %r)" % (self.status, self.data[:300])


class Bridge:
    """One bridge process with a temporary home and state folder."""

    def __init__(self, args=(), state_dir=None, home=None, env=None, agent="simulated", launch=LAUNCH):
        self.launch = launch
        self.home = home or tempfile.mkdtemp(prefix="bridge-home-")
        self.state_dir = state_dir or os.path.join(self.home, "state")
        self.args = list(args)
        self.agent = agent
        self.extra_env = env or {}
        self.process = None
        self.port = None
        self.log_path = None

    # -- process --------------------------------------------------------------

    def start(self, wait_online=True):
        ready = self.ready_file = os.path.join(self.home, "ready-%d.json" % time.monotonic_ns())
        self.log_path = os.path.join(self.home, "bridge-%d.log" % time.monotonic_ns())
        command = [sys.executable, self.launch, "--port", "0", "--state-dir", self.state_dir, "--ready-file", ready,
                   "--projects-dir", os.path.join(self.home, "Projects")]
        if self.agent:
            command += ["--agent", self.agent]
        command += self.args
        env = clean_environment(self.home)
        env.update(self.extra_env)
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env, cwd=self.home)

        def ready_port():
            if self.process.poll() is not None:
                raise AssertionError("bridge exited early:\n" + self.log())
            try:
                with open(ready, "r", encoding="utf-8") as handle:
                    return json.load(handle)["port"]
            except (OSError, ValueError, KeyError):
                return None

        self.port = wait_until(ready_port, timeout=20, message="the ready file")
        if wait_online:
            wait_until(lambda: self.get("/health").json.get("online"), timeout=20, message="the agent")
        return self

    def log(self):
        try:
            with open(self.log_path, "r", encoding="utf-8", errors="replace") as handle:
                return handle.read()
        except (OSError, TypeError):
            return ""

    @property
    def token(self):
        with open(os.path.join(self.state_dir, "pairing-token"), "r", encoding="utf-8") as handle:
            return handle.read().strip()

    def wait_exit(self, timeout=20):
        return wait_until(lambda: self.process.poll() is not None, timeout=timeout, message="the bridge to exit") and self.process.returncode

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    # -- requests ---------------------------------------------------------------

    def request(self, method, path, body=None, token=LOCAL, headers=None, timeout=15.0, raw=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        sent = dict(headers or {})
        if token is LOCAL:
            token = self.token
        if token is not None:
            sent["Authorization"] = "Bearer " + token
        data = raw
        if body is not None:
            data = json.dumps(body).encode("utf-8")
        if data is not None:
            sent.setdefault("Content-Type", "application/json")
        try:
            connection.request(method, path, body=data, headers=sent)
            response = connection.getresponse()
            return Reply(response.status, dict(response.getheaders()), response.read())
        finally:
            connection.close()

    def get(self, path, **options):
        return self.request("GET", path, **options)

    def post(self, path, body=None, **options):
        return self.request("POST", path, body={} if body is None and "raw" not in options else body, **options)

    def ok(self, method, path, body=None, **options):
        """A request that must succeed; returns the reply's JSON object."""
        reply = self.request(method, path, body=body, **options)
        if reply.status != 200:
            raise AssertionError("%s %s answered %r" % (method, path, reply))
        return reply.json

    def rpc(self, method, params=None):
        return self.ok("POST", "/rpc", {"method": method, "params": params or {}})

    def refuses_connections(self):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.settimeout(2)
        try:
            probe.connect(("127.0.0.1", self.port))
            return False
        except OSError:
            return True
        finally:
            probe.close()


class EventReader:
    """Follows a bridge's event stream the way a client does."""

    def __init__(self, bridge, cursor=None):
        self.bridge = bridge
        self.cursor = bridge.ok("GET", "/health")["sequence"] if cursor is None else cursor
        self.events = []
        self.last = {}

    def poll(self, wait=1):
        reply = self.bridge.ok("GET", "/events?after=%d&compact=1&wait=%s" % (self.cursor, wait))
        self.cursor = reply["cursor"]
        self.events.extend(reply["events"])
        self.last = reply
        return reply

    def methods(self):
        return [event["message"]["method"] for event in self.events]

    def wait_for(self, predicate, timeout=15.0, message="an event"):
        """Polls until predicate(reader) holds."""

        def check():
            if predicate(self):
                return True
            self.poll(wait=0.5)
            return predicate(self)

        return wait_until(check, timeout=timeout, interval=0, message=message)

    def wait_method(self, method, **match):
        def found(reader):
            return any(
                event["message"]["method"] == method
                and all(event["message"]["params"].get(k) == v for k, v in match.items())
                for event in reader.events
            )

        self.wait_for(found, message=method)
        return [e["message"]["params"] for e in self.events if e["message"]["method"] == method]


def check_failed_turn(case, reader, thread, turn):
    """The turn ended failed the way the agent ends one: its error in the turn and in an "error" event
    that will not be retried, and the thread in "systemError". Returns the error's sentence."""
    reader.wait_method("turn/completed", threadId=thread)
    mine = [e["message"] for e in reader.events if e["message"]["params"].get("threadId") == thread]
    ended = [m["params"]["turn"] for m in mine if m["method"] == "turn/completed"][-1]
    case.assertEqual((ended["id"], ended["status"]), (turn, "failed"))
    message = ended["error"]["message"]
    case.assertTrue(message.strip())
    errors = [m["params"] for m in mine if m["method"] == "error"]
    case.assertEqual([(e["turnId"], e["willRetry"], e["error"]["message"]) for e in errors], [(turn, False, message)])
    statuses = [m["params"]["status"]["type"] for m in mine if m["method"] == "thread/status/changed"]
    case.assertEqual(statuses[-1], "systemError")
    return message


def pinned_codex(environ=None):
    """The codex that scripts/setup installs: (program, None), or (None, why it is not there)."""
    environ = os.environ if environ is None else environ
    explicit = environ.get("QUILLMAR_CODEX", "")
    if explicit:
        if os.path.isfile(explicit) and os.access(explicit, os.X_OK):
            return explicit, None
        return None, "QUILLMAR_CODEX names %s, which is not a program that can run" % explicit
    with open(os.path.join(ROOT, "scripts", "codex-version"), "r", encoding="utf-8") as handle:
        version = handle.read().strip()
    cache = environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    folder = os.path.join(cache, "quillmar-tools", "codex-" + version)
    program = os.path.join(folder, "node_modules", ".bin", "codex")
    if os.access(program, os.X_OK):
        return program, None
    why = "codex %s is not installed in %s; scripts/setup installs it with npm" % (version, folder)
    try:
        with open(folder + ".failed", "r", encoding="utf-8") as handle:
            why += ", which failed: " + " ".join(handle.read().split())[:300]
    except OSError:
        why += " (run scripts/setup)"
    return None, why


class RealAgentBridge(Bridge):
    """A bridge in front of the real `codex app-server`, whose model is a local model server."""

    def __init__(self, codex, model, args=()):
        super().__init__(args=args, agent="codex")
        self.codex_home = write_codex_home(os.path.join(self.home, ".codex"), model.base_url)
        self.extra_env = {"QUILLMAR_CODEX": codex, "CODEX_HOME": self.codex_home}


def start_turn(bridge, text, thread_id=None):
    """Starts a turn (in a new thread unless one is given); returns (thread, turn)."""
    if thread_id is None:
        thread_id = bridge.rpc("thread/start", {"cwd": bridge.home})["thread"]["id"]
    turn = bridge.rpc("turn/start", {"threadId": thread_id, "input": [{"type": "text", "text": text}]})["turn"]
    return thread_id, turn["id"]

"""The agent behind the bridge: one child process spoken to in JSON-RPC.

Messages are JSON objects, one per line, on the child's stdin and stdout
(the app-server framing, without the "jsonrpc" member). The supervisor
keeps the child running: when it dies, the calls waiting on it fail with a
clear sentence and a new child is started after a short back-off.
"""

import itertools
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

READ_ONLY_METHODS = frozenset(
    [
        "thread/list",
        "thread/read",
        "thread/turns/list",
        "thread/items/list",
        "account/rateLimits/read",
        "account/usage/read",
        "model/list",
    ]
)

# The client gives read-only calls 35 seconds and others 110; answer first.
READ_ONLY_TIMEOUT = 30.0
DEFAULT_TIMEOUT = 100.0
STARTUP_WAIT = 5.0
# How often the account is read again: soon while nobody is signed in, rarely once someone is.
SIGNED_OUT_RECHECK = 10.0
SIGNED_IN_RECHECK = 120.0

ACCOUNT_READS = frozenset(["account/rateLimits/read", "account/usage/read"])
_SIGNED_OUT = "Codex is not signed in on this computer. Run \u201c%s login\u201d in a terminal, then try again."
SIGNED_OUT_SENTENCE = _SIGNED_OUT % "codex"
# The agent's own refusal of an account read while nobody is signed in.
_SIGNED_OUT_REFUSAL = re.compile(r"authentication required|not (signed|logged) in", re.IGNORECASE)


class AgentError(Exception):
    """A failure that the bridge reports to its client as {"error": message}."""

    def __init__(self, message, status=502):
        super().__init__(message)
        self.message = message
        self.status = status


def user_bin_folders(environ=None):
    """The folders where a user installs programs without root: ~/.local/bin, ~/bin and npm's prefix."""
    environ = os.environ if environ is None else environ
    home = environ.get("HOME") or os.path.expanduser("~")
    folders = [os.path.join(home, ".local", "bin"), os.path.join(home, "bin")]
    prefixes = [environ.get("NPM_CONFIG_PREFIX") or environ.get("npm_config_prefix") or "",
                _npmrc_prefix(os.path.join(home, ".npmrc"), home)]
    prefixes += [os.path.join(home, name) for name in (".npm-global", ".npm-packages", ".local/share/npm")]
    for prefix in prefixes:
        if prefix:
            folders.append(os.path.join(prefix, "bin"))
    unique = []
    for folder in folders:
        if folder not in unique:
            unique.append(folder)
    return unique


def _npmrc_prefix(path, home):
    try:
        with open(path, "r", encoding="utf-8") as handle:
            lines = handle.read(65536).splitlines()
    except (OSError, UnicodeDecodeError):
        return ""
    for line in lines:
        key, _, value = line.partition("=")
        if key.strip() == "prefix" and value.strip():
            value = value.strip().strip('"')
            if value.startswith("~/"):
                value = os.path.join(home, value[2:])
            return value if os.path.isabs(value) else ""
    return ""


def tools_cache_folder(environ=None):
    """Where the project's set-up keeps its tools: <cache>/quillmar-tools, the cache being
    $XDG_CACHE_HOME or ~/.cache."""
    environ = os.environ if environ is None else environ
    cache = environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(cache):
        home = environ.get("HOME") or os.path.expanduser("~")
        cache = os.path.join(home, ".cache")
    return os.path.join(cache, "quillmar-tools")


def _version(name):
    """(0, 177, 3) for "codex-0.177.3"; None for anything else, such as an install under way."""
    if not name.startswith("codex-"):
        return None
    parts = name[len("codex-"):].split(".")
    if not all(part.isdigit() and len(part) <= 9 for part in parts):
        return None
    return tuple(int(part) for part in parts)


def cached_codex_programs(environ=None):
    """The codex programs of the tools cache (<version>/node_modules/.bin/codex), newest first."""
    folder = tools_cache_folder(environ)
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    versions = sorted(((_version(name), name) for name in names if _version(name) is not None), reverse=True)
    return [os.path.join(folder, name, "node_modules", ".bin", "codex") for _, name in versions[:50]]


def _runnable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_codex(environ=None):
    """The codex program: QUILLMAR_CODEX when set, else PATH, else the user's own bin folders, else the
    newest one in the project's tools cache."""
    environ = os.environ if environ is None else environ
    explicit = environ.get("QUILLMAR_CODEX", "")
    if explicit:
        return explicit if _runnable(explicit) else None
    found = shutil.which("codex", path=environ.get("PATH"))
    if found:
        return found
    found = shutil.which("codex", path=os.pathsep.join(user_bin_folders(environ)))
    if found:
        return found
    for program in cached_codex_programs(environ):
        if _runnable(program):
            return program
    return None


def codex_missing_sentence(environ=None):
    environ = os.environ if environ is None else environ
    explicit = environ.get("QUILLMAR_CODEX", "")
    if explicit:
        return "QUILLMAR_CODEX names %s, which is not a program that can run." % explicit
    return "No codex program was found in PATH, ~/.local/bin, the npm prefix or %s." % _shown(
        tools_cache_folder(environ), environ)


def signed_out_sentence(program=None, environ=None):
    """How to sign in: "codex login", or the program's own path where only the tools cache has it (no
    terminal finds it by name there)."""
    environ = os.environ if environ is None else environ
    cache = tools_cache_folder(environ).rstrip("/") + "/"
    if program and os.path.abspath(program).startswith(cache):
        return _SIGNED_OUT % _shown(os.path.abspath(program), environ)
    return SIGNED_OUT_SENTENCE


def _shown(path, environ):
    home = environ.get("HOME") or os.path.expanduser("~")
    if home and home != "/" and (path == home or path.startswith(home.rstrip("/") + "/")):
        return "~" + path[len(home.rstrip("/")):]
    return path


class AgentChoice:
    """The agent to run: its command line (None when the wanted one is missing), its kind and why."""

    def __init__(self, argv, kind, reason=""):
        self.argv = argv
        self.kind = kind
        self.reason = reason


def agent_command(kind, sim_state_dir, environ=None):
    """The agent for "auto", "simulated" or "codex"."""
    if kind in ("auto", "codex"):
        codex = find_codex(environ)
        if codex:
            return AgentChoice([codex, "app-server"], "codex")
        if kind == "codex":
            return AgentChoice(None, "codex", codex_missing_sentence(environ))
        reason = "The simulated agent answers: %s" % codex_missing_sentence(environ)
    else:
        reason = "The simulated agent answers because the bridge was started with it."
    simulated = os.path.join(os.path.dirname(os.path.abspath(__file__)), "simulated_agent.py")
    return AgentChoice([sys.executable, simulated, "--state-dir", sim_state_dir], "simulated", reason)


def _agent_environment(program):
    """The bridge's environment, with the agent's own folder first in PATH: a codex installed with a
    user's Node.js (nvm, an npm prefix) finds that node beside it."""
    environ = dict(os.environ)
    folder = os.path.dirname(program)
    if folder and folder not in environ.get("PATH", "").split(os.pathsep):
        environ["PATH"] = folder + os.pathsep + environ.get("PATH", "")
    return environ


def error_status(code):
    if code == -32601:
        return 404
    if code in (-32600, -32602, -32700):
        return 400
    return 502


class _Call:
    __slots__ = ("event", "response")

    def __init__(self):
        self.event = threading.Event()
        self.response = None


class AgentConnection:
    """Runs the agent and carries calls, notifications and its requests.

    Callbacks run on the reader thread and must not call `call()` (the
    answer would arrive on that same thread): on_notification(method, params),
    on_request(agent_id, method, params), on_exit(generation).
    """

    def __init__(self, command, on_notification, on_request, on_exit, cwd=None, build="", log=None):
        self._command = command  # () -> AgentChoice
        self._on_notification = on_notification
        self._on_request = on_request
        self._on_exit = on_exit
        self._cwd = cwd
        self._build = build
        self._log = log or (lambda text: print("bridge: " + text, file=sys.stderr))
        self._ids = itertools.count(1)
        self._calls = {}
        self._lock = threading.Lock()
        self._write_lock = threading.Lock()
        self._process = None
        self._online = False
        self._stopping = threading.Event()
        self._thread = None
        self._argv = None
        self.kind = None
        self.reason = ""
        self.generation = 0
        self.last_failure = ""
        self.signed_in = None  # unknown until the agent has been asked
        self._account_wake = threading.Event()

    @property
    def online(self):
        return self._online

    @property
    def state(self):
        """The agent's state: "online"; "starting" while a process is on its way up (or about to be
        started again); "offline" when none can run or the last one failed to start."""
        if self._online:
            return "online"
        if self._argv is None or (self._process is None and self.last_failure):
            return "offline"
        return "starting"

    def describe(self):
        """The agent as "/health" names it: its kind, its state, whether an account is signed in when
        that is known, and the sentence that says why when something is not as it should be."""
        state = self.state
        reason = self.reason
        if state == "offline" and not reason:
            reason = self.last_failure
        if state == "online" and self.signed_in is False and not reason:
            reason = self._signed_out_sentence()
        reply = {"agent": self.kind, "agentState": state}
        if state == "online" and self.signed_in is not None:
            reply["agentSignedIn"] = self.signed_in
        if reason:
            reply["agentReason"] = reason
        return reply

    def start(self):
        self._choose()  # so that /health names the agent from the first request on
        self._thread = threading.Thread(target=self._supervise, name="agent-supervisor", daemon=True)
        self._thread.start()

    def stop(self, grace=3.0):
        self._stopping.set()
        self._account_wake.set()
        process = self._process
        if process is not None:
            _end_process(process, grace)
        if self._thread is not None:
            self._thread.join(grace + 2.0)

    def wait_online(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._online:
                return True
            time.sleep(0.02)
        return self._online

    # -- calls --------------------------------------------------------------

    def call(self, method, params, timeout=None):
        # A call that arrives while the agent is still starting (or restarting) waits a little for it
        # rather than failing a client that connected a moment early.
        if not self._online and not self.wait_online(STARTUP_WAIT):
            raise AgentError(self.offline_sentence(), 503)
        return self._call(method, params, timeout)

    def offline_sentence(self):
        if self.kind == "codex" and self._process is None and self.last_failure:
            return self.last_failure
        agent = "The simulated agent" if self.kind == "simulated" else "The Codex agent"
        return "%s is not running on this computer right now. Try again in a moment." % agent

    def _signed_out_sentence(self):
        argv = self._argv
        return signed_out_sentence(argv[0] if argv else None)

    def _call(self, method, params, timeout=None):
        if timeout is None:
            timeout = READ_ONLY_TIMEOUT if method in READ_ONLY_METHODS else DEFAULT_TIMEOUT
        call_id = next(self._ids)
        pending = _Call()
        with self._lock:
            self._calls[call_id] = pending
        try:
            self._send({"id": call_id, "method": method, "params": params})
            if not pending.event.wait(timeout):
                raise AgentError("The Codex agent did not answer %s in time." % method, 504)
        finally:
            with self._lock:
                self._calls.pop(call_id, None)
        response = pending.response
        if response is None:
            raise AgentError("The Codex agent stopped before it answered. Try again.", 502)
        error = response.get("error")
        if error is not None:
            message = error.get("message") if isinstance(error, dict) else None
            code = error.get("code") if isinstance(error, dict) else None
            if not isinstance(message, str) or not message.strip():
                message = "The Codex agent refused %s." % method
            elif method.startswith("account/") and _SIGNED_OUT_REFUSAL.search(message):
                # The user reads how to sign in, not the agent's own words for it.
                message = self._signed_out_sentence()
                self.signed_in = False
                self._account_wake.set()
            raise AgentError(message, error_status(code))
        if method in ACCOUNT_READS:
            self.signed_in = True  # only an account that is signed in has limits and usage to read
        return response.get("result")

    def respond(self, agent_id, result=None, error=None):
        """Answers one of the agent's own requests."""
        message = {"id": agent_id}
        if error is not None:
            message["error"] = error
        else:
            message["result"] = result if result is not None else {}
        self._send(message)

    def _send(self, message):
        process = self._process
        if process is None or process.stdin is None:
            raise AgentError(self.offline_sentence(), 503)
        line = (json.dumps(message, separators=(",", ":")) + "\n").encode("utf-8")
        with self._write_lock:
            try:
                process.stdin.write(line)
                process.stdin.flush()
            except (OSError, ValueError):
                raise AgentError("The Codex agent stopped before it answered. Try again.", 502)

    # -- supervision ----------------------------------------------------------

    def _choose(self):
        choice = self._command()
        self.kind, self.reason, self._argv = choice.kind, choice.reason, choice.argv

    def _supervise(self):
        backoff = 1.0
        while not self._stopping.is_set():
            argv = self._argv
            if argv is None:
                self.last_failure = "Codex is not installed on this computer: %s" % self.reason
                self._stopping.wait(5.0)
                self._choose()
                continue
            started = time.monotonic()
            self._run_once(argv)
            if self._stopping.is_set():
                break
            if time.monotonic() - started > 30.0:
                backoff = 1.0
            self._log("agent stopped; starting it again in %.0f s" % backoff)
            self._stopping.wait(backoff)
            backoff = min(backoff * 2.0, 30.0)
            self._choose()  # codex may have been installed or removed meanwhile

    def _run_once(self, argv):
        try:
            process = subprocess.Popen(
                argv,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                cwd=self._cwd,
                env=_agent_environment(argv[0]),
                bufsize=0,
                # Its own process group: when the agent dies, the programs it started go with it,
                # and no grandchild keeps its output open.
                start_new_session=True,
            )
        except OSError as error:
            self.last_failure = "The Codex agent could not be started: %s" % error.strerror
            self._log(self.last_failure)
            return
        self.generation += 1
        self._process = process
        reader = threading.Thread(target=self._read, args=(process,), name="agent-reader", daemon=True)
        reader.start()
        threading.Thread(target=_reap_group, args=(process,), name="agent-reaper", daemon=True).start()
        threading.Thread(target=self._drain, args=(process,), name="agent-stderr", daemon=True).start()
        try:
            self._call(
                "initialize",
                {"clientInfo": {"name": "quillmar_bridge", "title": "Quillmar bridge", "version": str(self._build)}},
                timeout=60.0,
            )
            self._send({"method": "initialized"})
            self.last_failure = ""
            self.signed_in = None
            self._online = True
            threading.Thread(target=self._watch_account, args=(self.generation,), name="agent-account",
                             daemon=True).start()
        except AgentError as error:
            self.last_failure = "The Codex agent did not start: %s" % error.message
            self._log(self.last_failure)
            _end_process(process, 2.0)
        reader.join()
        self._online = False
        self._account_wake.set()  # this process's account watch ends
        _end_process(process, 2.0)
        self._process = None
        with self._lock:
            calls = list(self._calls.values())
        for pending in calls:
            pending.event.set()  # no response: the caller reports the stop
        try:
            self._on_exit(self.generation)
        except Exception as error:  # the supervisor must survive its listeners
            self._log("agent exit handling failed: %r" % (error,))

    def _watch_account(self, generation):
        """Reads whether an account is signed in while this agent process is online: soon again while
        nobody is, rarely once someone is (the user may sign in or out in a terminal meanwhile)."""
        while self._online and self.generation == generation and not self._stopping.is_set():
            self._account_wake.clear()
            signed_in = self._read_account()
            if self.generation != generation:
                return
            if signed_in is not None:
                self.signed_in = signed_in
            self._account_wake.wait(SIGNED_OUT_RECHECK if self.signed_in is False else SIGNED_IN_RECHECK)

    def _read_account(self):
        """True or False when the agent says; None when it cannot (no such method, an answer of
        another shape, or a provider that needs no account)."""
        try:
            result = self._call("account/read", {}, timeout=15.0)
        except AgentError:
            return None
        if not isinstance(result, dict):
            return None
        account = result.get("account")
        if isinstance(account, dict):
            return True
        if account is None and result.get("requiresOpenaiAuth") is True:
            return False
        return None

    def _read(self, process):
        for raw in process.stdout:
            try:
                message = json.loads(raw)
            except ValueError:
                self._log("agent wrote a line that is not JSON")
                continue
            if isinstance(message, dict):
                self._dispatch(message)
        # Its output has ended: nothing it was asked will be answered, not even the start-up handshake.
        with self._lock:
            calls = list(self._calls.values())
        for pending in calls:
            pending.event.set()

    def _dispatch(self, message):
        method = message.get("method")
        try:
            if isinstance(method, str) and "id" in message:
                params = message.get("params")
                self._on_request(message["id"], method, params if isinstance(params, dict) else {})
            elif isinstance(method, str):
                params = message.get("params")
                self._on_notification(method, params if isinstance(params, dict) else {})
            elif "id" in message:
                with self._lock:
                    pending = self._calls.get(message["id"])
                if pending is not None:
                    pending.response = message
                    pending.event.set()
        except Exception as error:  # one bad message must not stop the reader
            self._log("handling an agent message failed: %r" % (error,))

    def _drain(self, process):
        for raw in process.stderr:
            if os.environ.get("QUILLMAR_BRIDGE_VERBOSE"):
                sys.stderr.write("agent: " + raw.decode("utf-8", "replace"))


def _signal_group(process, signum):
    try:
        os.killpg(process.pid, signum)
    except (ProcessLookupError, PermissionError):
        pass


def _reap_group(process):
    """Once the agent itself has gone, whatever it left running in its group goes too."""
    process.wait()
    _signal_group(process, signal.SIGKILL)


def _end_process(process, grace):
    if process.poll() is None:
        try:
            process.stdin.close()
        except (OSError, ValueError, AttributeError):
            pass
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            _signal_group(process, signal.SIGTERM)
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                pass
    _signal_group(process, signal.SIGKILL)
    process.wait()

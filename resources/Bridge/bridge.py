"""The bridge's own state and the rules behind each request.

Everything that changes is recorded as an event in the log, under the same
lock as the change itself, so a poll's events and its snapshot always agree.
State that outlives the process is written to the state folder as JSON.
"""

import collections
import copy
import hashlib
import hmac
import os
import re
import secrets
import socket
import threading
import time
import uuid

from agent import AgentConnection, AgentError, agent_command
from answers import answer_problem
from apps import Apps
from desktop import DesktopError, available as desktop_available, perform as perform_desktop
from downloads import Downloads
from events import EventLog
from ios import IOSBuilds
from push import Push
from reports import ReportMailbox
from security import Pairing, Refusal, TokenStore, load_or_create_local_token
from shared_queue import QUEUE_BUILD, SharedQueue
from shared_queue import default_state as default_queue_state
from store import ensure_private_dir, read_json_object, write_json_atomic
from transfers import FileLocations, Transfers

APPROVAL_METHODS = {
    "item/commandExecution/requestApproval": "commandExecution",
    "item/fileChange/requestApproval": "fileChange",
}
APPLICATIONS = {"jump-desktop": "Jump Desktop"}
REQUEST_HANDLERS = [
    "projectCollaboration",
    "pairing",
    "settings",
    "projects",
    "workspaces",
    "chatApprovals",
    "applicationApprovals",
    "chatReads",
    "desktop",
    "diagnostics",
    "codexChatNavigation",
]
AGENT_STOPPED = "The Codex agent stopped; this turn ended."
JOINED_SENTENCE = "Your message was added to the turn that is already running."
BUSY_SENTENCE = (
    "The bridge is working or has pending requests. Stopping it now may interrupt that work. Queued requests are kept."
)
# Calls that the agent answers only for a thread it has loaded.
NEEDS_LOADED_THREAD = frozenset([
    "turn/start", "turn/steer", "turn/interrupt", "review/start", "thread/compact/start",
    "thread/shellCommand", "thread/inject_items", "thread/revert", "thread/goal/set", "thread/goal/clear",
])
PROJECT_PAGE = 25
# Builds from which a chat's preferences and its hand-off are served; an older bridge has no such route.
PREFERENCES_BUILD = 49
HANDOFF_BUILD = 40
DIAGNOSTICS_BUILD = 23
APPLICATION_RULE_BUILD = 34
PREFERENCE_ACTIONS = ("rename", "hide", "restore")
NAME_LIMIT = 1000
# How long the desktop application is given to let go of a released chat before the release is settled.
RELEASE_SETTLE = 0.3
# The first message of a chat handed to the desktop application: a short request to go on with it.
HANDOFF_COMMAND = "Continue this task."
# Compact polls leave the snapshot out; these events bring the keys they changed along, so that every
# client follows at once.
FOLLOWED_KEYS = {
    "bridge/chatPreferences/changed": ("chatTitles", "hiddenChats"),
    "bridge/releasedChats/changed": ("releasedChats",),
    "bridge/queue/changed": ("queue", "queueEpoch", "queueRevision"),
}
DOWNLOAD_ID = re.compile(r"^[A-Za-z0-9_-]{1,100}$")
ATTACHMENT_ID = re.compile(r"^[a-f0-9]{64}$")


def _default_state():
    return dict(default_queue_state(), **{
        "settings": {"name": socket.gethostname(), "closeCodexWhenIdle": True, "publicEndpoint": ""},
        "projects": [],
        "chatApprovals": [],
        "applicationApprovals": {key: False for key in APPLICATIONS},
        "threads": {},
        "threadWorkspaces": {},
        "pendingWorkspaces": {},
        "workspaceRevisions": {},
        "unreadCompletions": {},
        "completionRevision": 0,
        "chatActivity": {},
        "chatTitles": {},
        "hiddenChats": [],
        "releasedChats": {},
        "diagnostics": {},
        "fileLocations": {},
    })


def _text(body, key, required=True, limit=4096):
    value = body.get(key)
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise Refusal(400, 'Send "%s" as text.' % key)
    if len(value) > limit:
        raise Refusal(400, 'The "%s" text is too long.' % key)
    return value


def _flag(body, key, default=None):
    value = body.get(key, default)
    if not isinstance(value, bool):
        raise Refusal(400, 'Send "%s" as true or false.' % key)
    return value


def _shape(value, depth=0):
    """A small description of a JSON value's structure, for the request log."""
    if isinstance(value, dict):
        if depth >= 2:
            return "object"
        return {key: _shape(item, depth + 1) for key, item in list(value.items())[:40]}
    if isinstance(value, list):
        return "array"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if value is None:
        return "null"
    return "string"


class Bridge:
    def __init__(self, config):
        self.config = config
        self.state_dir = config.state_dir
        ensure_private_dir(self.state_dir)
        self.lock = threading.RLock()
        self.events = EventLog(config.event_capacity)
        self.bridge_id = self._load_identity()
        self.local_token = load_or_create_local_token(self.state_dir)
        self.tokens = TokenStore(self.state_dir)
        self.pairing = Pairing(config.pairing_ttl, config.pairing_lockout)
        self._state_path = os.path.join(self.state_dir, "bridge-state.json")
        self.state = self._load_state()
        self.shared_queue = SharedQueue(self)
        self.downloads = Downloads(self)
        self.apps = Apps(self)
        self.ios = IOSBuilds(self)
        self.report_mailbox = ReportMailbox(self)
        self.push = Push(self)
        self._collab_path = os.path.join(self.state_dir, "collaboration.json")
        collab = read_json_object(self._collab_path)
        self.collab = {
            "grants": collab.get("grants") if isinstance(collab.get("grants"), list) else [],
            "links": collab.get("links") if isinstance(collab.get("links"), list) else [],
        }
        self.pending = {}  # bridge request id -> entry (with private "_agent" and "_generation")
        self._next_pending = 0
        # The agent numbers its requests afresh in every process; clients only ever see the bridge's ids.
        self._request_ids = collections.OrderedDict()  # (generation, agent id text) -> bridge id
        self._loaded = {}  # thread id -> agent generation that has the thread loaded
        self._seen_requests = {}  # bridge request id -> method, for the compatibility log
        self.active_turns = {}
        self.stopping = False
        sim_dir = os.path.join(self.state_dir, "simulated-agent")
        self.agent = AgentConnection(
            command=lambda: agent_command(config.agent, sim_dir),
            on_notification=self._on_notification,
            on_request=self._on_request,
            on_exit=self._on_agent_exit,
            cwd=os.path.expanduser("~") if os.path.isdir(os.path.expanduser("~")) else self.state_dir,
            build=config.build,
        )
        self.file_locations = FileLocations(self)
        self.transfers = Transfers(self)

    # -- persistence --------------------------------------------------------

    def _load_identity(self):
        path = os.path.join(self.state_dir, "identity.json")
        saved = read_json_object(path).get("bridgeID")
        try:
            return str(uuid.UUID(saved))
        except (TypeError, ValueError, AttributeError):
            pass
        identity = str(uuid.uuid4())
        write_json_atomic(path, {"bridgeID": identity})
        return identity

    def _load_state(self):
        state = _default_state()
        saved = read_json_object(self._state_path)
        for key, default in state.items():
            value = saved.get(key)
            if type(value) is type(default):
                if isinstance(default, dict) and key in ("settings", "applicationApprovals"):
                    merged = dict(default)
                    merged.update({k: v for k, v in value.items() if k in default and type(v) is type(default[k])})
                    value = merged
                state[key] = value
        state["releasedChats"] = {thread: value for thread, value in state["releasedChats"].items()
                                  if isinstance(value, str)}
        for thread, value in state["releasedChats"].items():
            if value == "unloading":
                state["releasedChats"][thread] = "uncertain"  # the process ended before it was settled
        return state

    def _save(self):
        write_json_atomic(self._state_path, self.state)

    def _save_collab(self):
        write_json_atomic(self._collab_path, self.collab)

    def _event(self, method, params):
        self.events.append(method, params)

    # -- life cycle -----------------------------------------------------------

    def start(self):
        self.agent.start()
        self.shared_queue.start_worker()
        self.report_mailbox.start_worker()

    def stop(self):
        with self.lock:
            self.stopping = True
        self.report_mailbox.stop()
        self.events.close()
        self.agent.stop()

    def busy(self):
        with self.lock:
            return bool(self.active_turns) or bool(self.pending)

    # -- health and events ------------------------------------------------------

    def health(self):
        reply = {
            "online": self.agent.online,
            "name": "Quillmar",
            "bridgeID": self.bridge_id,
            "build": str(self.config.build),
            "bridgePid": os.getpid(),
            "sequence": self.events.sequence,
            "eventEpoch": self.events.epoch,
            "requestHandlers": list(REQUEST_HANDLERS),
            "machineName": self.state["settings"]["name"],
        }
        # The agent really behind the bridge, whether it is up, and why when it is not the real one or
        # cannot work.
        reply.update(self.agent.describe())
        reply["agent"] = reply["agent"] or self.config.agent
        return reply

    def public_pending(self):
        return [{key: copy.deepcopy(value) for key, value in entry.items() if not key.startswith("_")}
                for entry in self.pending.values()]

    def outgoing_requests(self):
        """The project requests this bridge forwards to other bridges: it forwards none yet."""
        return []

    def poll(self, after, wait, snapshot, compact):
        self.events.read(after, wait)  # only waits; the answer is read under the lock
        with self.lock:
            events, sequence, gap = self.events.read(after, 0)
            cursor = events[-1]["sequence"] if events else sequence
            reply = {
                "cursor": cursor,
                "sequence": sequence,
                "eventEpoch": self.events.epoch,
                "events": events,
                "gap": gap,
                "pending": self.public_pending(),
                "outgoingProjectRequests": self.outgoing_requests(),
                "activeTurns": dict(self.active_turns),
                "unreadCompletions": dict(self.state["unreadCompletions"]),
                "completionRevision": self.state["completionRevision"],
                # The agent can change while the connection stays up (a bridge restarted in its place).
                "agent": self.agent.kind or self.config.agent,
            }
            if snapshot or not compact:
                reply.update(self._snapshot())
            else:
                keys = {key for event in events for key in FOLLOWED_KEYS.get(event["message"]["method"], ())}
                if keys:
                    reply.update({key: value for key, value in self._snapshot_keys().items() if key in keys})
            return reply

    def _snapshot_keys(self):
        keys = {
            "chatTitles": dict(self.state["chatTitles"]),
            "hiddenChats": list(self.state["hiddenChats"]),
            "releasedChats": dict(self.state["releasedChats"]),
        }
        if self.config.build >= QUEUE_BUILD:
            keys.update(self.shared_queue.snapshot())
        return keys

    def _snapshot(self):
        state = self.state
        snapshot = {
            "projects": copy.deepcopy(state["projects"]),
            "workspaceRevisions": dict(state["workspaceRevisions"]),
            "pendingWorkspaces": dict(state["pendingWorkspaces"]),
            "threadWorkspaces": dict(state["threadWorkspaces"]),
            "approvedApplications": self._enabled_applications(),
            "chatActivity": dict(state["chatActivity"]),
            "bridgeBuild": str(self.config.build),
            "redeemedPairingCodes": self.pairing.redeemed(),
        }
        snapshot.update(self._snapshot_keys())
        return snapshot

    # -- the agent's traffic (reader thread: never call the agent from here) -----

    def _on_notification(self, method, params):
        if method.startswith("codex/event/"):
            return  # older duplicates of the item and turn notifications
        with self.lock:
            if self.stopping:
                return
            if method == "serverRequest/resolved":
                params = self._resolved(params)
                if params is None:
                    return
            self._note(method, params)

    def _note(self, method, params):
        """Applies one notification to the bridge's state and logs it as an event (lock held)."""
        thread = params.get("threadId") if isinstance(params.get("threadId"), str) else ""
        turn = params.get("turn") if isinstance(params.get("turn"), dict) else {}
        turn_id = turn.get("id") if isinstance(turn.get("id"), str) else ""
        changed = False
        if method == "thread/started" and isinstance(params.get("thread"), dict):
            changed = self._remember_thread(params["thread"])
        elif method == "turn/started" and thread:
            self.active_turns[thread] = turn_id
            self._loaded[thread] = self.agent.generation
            changed = self._touch(thread)
        elif method == "turn/completed" and thread:
            self.active_turns.pop(thread, None)
            self.shared_queue.turn_finished(thread, turn_id)
            if turn_id:
                self.state["unreadCompletions"][thread] = turn_id
                self.state["completionRevision"] += 1
            self._apply_pending_workspace(thread)
            changed = self._touch(thread) or True
        elif method in ("item/started", "item/completed") and thread:
            item = params.get("item") if isinstance(params.get("item"), dict) else {}
            if item.get("type") in ("userMessage", "agentMessage"):
                changed = self._touch(thread)
        self._event(method, params)
        if method == "turn/completed" and thread:
            self._drop_pending(lambda entry: entry["params"].get("threadId") == thread
                               and entry["params"].get("turnId") in (turn_id, None))
        if changed:
            self._save()

    def _resolved(self, params):
        """The agent resolved one of its requests: name it by the id clients know, and drop it."""
        key = (self.agent.generation, _id_text(params.get("requestId")))
        request_id = self._request_ids.get(key)
        if request_id is None:
            return None  # an id the bridge never gave out, or forgot long ago, means nothing to a client
        self._drop_pending(lambda entry: entry["id"] == request_id, announce=False)
        return dict(params, requestId=request_id)

    def _on_request(self, agent_id, method, params):
        with self.lock:
            if self.stopping:
                return
            self._observe(method, params)
            self._next_pending += 1
            request_id = self._next_pending
            self._request_ids[(self.agent.generation, _id_text(agent_id))] = request_id
            while len(self._request_ids) > 2000:
                self._request_ids.popitem(last=False)
            thread = params.get("threadId") if isinstance(params.get("threadId"), str) else ""
            kind = APPROVAL_METHODS.get(method)
            if kind and thread and thread in self.state["chatApprovals"]:
                self._auto_approve(agent_id, kind, params)
                return
            self.pending[request_id] = {
                "id": request_id,
                "method": method,
                "params": params,
                "approvalToken": secrets.token_urlsafe(18),
                "_agent": agent_id,
                "_generation": self.agent.generation,
            }
            self._seen_requests[request_id] = method
            while len(self._seen_requests) > 500:
                self._seen_requests.pop(next(iter(self._seen_requests)))
            self._event("bridge/pending/changed", {"count": len(self.pending)})
        self.push.request_waiting()

    def _auto_approve(self, agent_id, kind, params):
        try:
            self.agent.respond(agent_id, {"decision": "accept"})
        except AgentError:
            return
        used = {"threadId": params.get("threadId"), "kind": kind}
        for key in ("turnId", "itemId"):
            if key in params:
                used[key] = params[key]
        self._event("bridge/chatApproval/used", used)

    def _on_agent_exit(self, generation):
        with self.lock:
            if self.stopping:
                return
            self._drop_pending(lambda entry: entry["_generation"] <= generation)
            # The agent cannot report these turns any more: end them as it would end a failed one.
            error = {"message": AGENT_STOPPED, "codexErrorInfo": None, "additionalDetails": None}
            for thread, turn_id in list(self.active_turns.items()):
                self._note("thread/status/changed", {"threadId": thread, "status": {"type": "systemError"}})
                self._note("error", {"threadId": thread, "turnId": turn_id, "error": dict(error), "willRetry": False})
                failed = {"id": turn_id, "status": "failed", "items": [], "error": dict(error)}
                self._note("turn/completed", {"threadId": thread, "turn": failed})
            self._event("bridge/agent/stopped", {})

    def _drop_pending(self, matches, announce=True):
        """Removes waiting requests; each one that goes is reported resolved under its bridge id."""
        dropped = [entry for entry in self.pending.values() if matches(entry)]
        for entry in dropped:
            del self.pending[entry["id"]]
            if announce:
                self._event("serverRequest/resolved", {"threadId": entry["params"].get("threadId", ""),
                                                       "requestId": entry["id"]})
        if dropped:
            self._event("bridge/pending/changed", {"count": len(self.pending)})

    def _observe(self, method, params):
        rows = self.state["diagnostics"]
        row = rows.get(method)
        if row is None:
            if len(rows) >= 200:
                return
            row = rows[method] = {"method": method, "count": 0, "unsupported": 0, "mode": "standard", "reason": ""}
        row["count"] += 1
        row["shape"] = _shape(params)
        self._save()

    def _remember_thread(self, thread):
        thread_id = thread.get("id")
        if not isinstance(thread_id, str) or not thread_id:
            return False
        known = self.state["threads"].setdefault(thread_id, {})
        if isinstance(thread.get("cwd"), str):
            known["cwd"] = thread["cwd"]
        known["updatedAt"] = time.time()
        return True

    def _touch(self, thread):
        now = time.time()
        self.state["chatActivity"][thread] = now
        self.state["threads"].setdefault(thread, {})["updatedAt"] = now
        return True

    def _apply_pending_workspace(self, thread):
        folder = self.state["pendingWorkspaces"].pop(thread, None)
        if folder is not None:
            self.state["threadWorkspaces"][thread] = folder
            self._event("bridge/workspaces/changed", {"threadId": thread})

    # -- requests ----------------------------------------------------------------

    def rpc(self, body):
        method = body.get("method")
        if not isinstance(method, str) or not method:
            raise Refusal(400, 'Name the JSON-RPC method in "method".')
        params = body.get("params", {})
        if params is None:
            params = {}
        if not isinstance(params, dict):
            raise Refusal(400, 'Send "params" as a JSON object.')
        if method in ("initialize", "initialized"):
            raise Refusal(400, "The bridge starts the agent itself.")
        thread = params.get("threadId") if isinstance(params.get("threadId"), str) else ""
        running = None
        if method == "turn/start":
            with self.lock:
                folder = self.state["threadWorkspaces"].get(thread)
                running = self.active_turns.get(thread)
            if folder and "cwd" not in params:
                params = dict(params, cwd=folder)
        if thread and method in NEEDS_LOADED_THREAD:
            self._load_thread(thread)
        result = self.agent.call(method, params)
        if not isinstance(result, dict):
            return {"result": result}
        if method in ("thread/start", "thread/resume", "thread/fork") and isinstance(result.get("thread"), dict):
            with self.lock:
                if isinstance(result["thread"].get("id"), str):
                    self._loaded[result["thread"]["id"]] = self.agent.generation
                if self._remember_thread(result["thread"]):
                    self._save()
        if method == "turn/start" and running:
            turn = result.get("turn") if isinstance(result.get("turn"), dict) else {}
            if turn.get("id") == running:
                # The agent added the input to the running turn; no second turn will start.
                result = dict(result, joinedRunningTurn=True, message=JOINED_SENTENCE)
        return result

    def _load_thread(self, thread):
        """A thread the current agent process has not loaded yet (it restarted) is resumed first."""
        generation = self.agent.generation
        with self.lock:
            if self._loaded.get(thread) == generation:
                return
        try:
            resumed = self.agent.call("thread/resume", {"threadId": thread, "excludeTurns": True})
        except AgentError:
            return  # the call itself then fails with the agent's own sentence
        with self.lock:
            self._loaded[thread] = generation
            if isinstance(resumed, dict) and isinstance(resumed.get("thread"), dict):
                if self._remember_thread(resumed["thread"]):
                    self._save()

    def settings(self):
        with self.lock:
            return dict(self.state["settings"])

    def update_settings(self, body):
        updates = {}
        if "name" in body:
            name = _text(body, "name", limit=200).strip()
            updates["name"] = name
        if "closeCodexWhenIdle" in body:
            updates["closeCodexWhenIdle"] = _flag(body, "closeCodexWhenIdle")
        if "publicEndpoint" in body:
            endpoint = _text(body, "publicEndpoint", limit=500).strip()
            if endpoint and not endpoint.startswith("https://"):
                raise Refusal(400, "The shared address must begin with https://.")
            updates["publicEndpoint"] = endpoint
        with self.lock:
            self.state["settings"].update(updates)
            self._save()
            self._event("bridge/settings/changed", {})
            return dict(self.state["settings"])

    # projects

    def projects(self):
        with self.lock:
            return copy.deepcopy(self.state["projects"])

    def create_project(self, body):
        name = _text(body, "name", limit=200).strip()
        group = _text(body, "group", required=False, limit=200)
        group = (group or "").strip()
        if not name or name in (".", "..") or "/" in name or "\0" in name or len(name) > 100:
            raise Refusal(400, "Give the project a name of up to 100 characters without slashes.")
        with self.lock:
            root = self.file_locations.folder_for(group) or self.config.projects_dir
        path = os.path.join(root, name)
        with self.lock:
            if any(project["path"] == path for project in self.state["projects"]):
                raise Refusal(409, "A project named %s already exists on this computer." % name)
            try:
                os.makedirs(path, exist_ok=True)
            except OSError as error:
                raise Refusal(500, "The project folder could not be created: %s." % (error.strerror or error))
            project = {
                "id": str(uuid.uuid4()),
                "name": name,
                "path": path,
                "kind": "folder",
                "originBridgeID": self.bridge_id,
                "group": group,
            }
            self.state["projects"].append(project)
            self._save()
            self._event("bridge/projects/changed", {"count": len(self.state["projects"])})
            return dict(project)

    def add_project_folder(self, path, name, group):
        """Registers an existing folder (a transferred or shared one) as a project, once."""
        with self.lock:
            for project in self.state["projects"]:
                if project["path"] == path:
                    return dict(project)
            project = {"id": str(uuid.uuid4()), "name": name, "path": path, "kind": "folder",
                       "originBridgeID": self.bridge_id, "group": group}
            self.state["projects"].append(project)
            self._save()
            self._event("bridge/projects/changed", {"count": len(self.state["projects"])})
            return dict(project)

    def register_project(self, body):
        _text(body, "path", limit=4096)
        raise Refusal(409, "This bridge runs without the ChatGPT desktop app, so it cannot add folders to its "
                           "projects. New projects made here are already listed.")

    def _project(self, project_id):
        for project in self.state["projects"]:
            if project["id"] == project_id:
                return project
        raise Refusal(404, "This project is not on this computer.")

    def project_threads(self, project_id, cursor):
        with self.lock:
            if project_id.startswith("folder:"):
                # A project named by its folder, as the reports mailbox names it.
                folder = project_id[len("folder:"):]
                found = next((each for each in self.state["projects"] if each["path"] == folder), None)
                if found is None:
                    raise Refusal(404, "This project is not on this computer.")
                project = dict(found)
            else:
                project = dict(self._project(project_id))
            moved = dict(self.state["threadWorkspaces"])
        root = os.path.normpath(project["path"])
        items = []
        agent_cursor = None
        for _ in range(20):  # at most 2,000 threads are looked through
            params = {"limit": 100, "sortKey": "updated_at"}
            if agent_cursor:
                params["cursor"] = agent_cursor
            page = self.agent.call("thread/list", params)
            data = page.get("data") if isinstance(page, dict) and isinstance(page.get("data"), list) else []
            for thread in data:
                if not isinstance(thread, dict) or not isinstance(thread.get("id"), str):
                    continue
                folder = moved.get(thread["id"]) or thread.get("cwd") or ""
                folder = os.path.normpath(folder) if isinstance(folder, str) and folder else ""
                if folder == root or folder.startswith(root.rstrip("/") + "/"):
                    item = {key: thread[key] for key in ("id", "name", "preview", "cwd", "updatedAt") if key in thread}
                    items.append(item)
            agent_cursor = page.get("nextCursor") if isinstance(page, dict) else None
            if not isinstance(agent_cursor, str) or not agent_cursor:
                break
        start = int(cursor) if cursor and cursor.isdigit() else 0
        reply = {"data": items[start:start + PROJECT_PAGE]}
        if start + PROJECT_PAGE < len(items):
            reply["nextCursor"] = str(start + PROJECT_PAGE)
        return reply

    # workspaces

    def _workspace_maps(self):
        return {
            "workspaceRevisions": dict(self.state["workspaceRevisions"]),
            "pendingWorkspaces": dict(self.state["pendingWorkspaces"]),
            "threadWorkspaces": dict(self.state["threadWorkspaces"]),
        }

    def workspaces(self):
        with self.lock:
            options = [
                {"name": project["name"], "path": project["path"], "group": project.get("group") or "Projects"}
                for project in self.state["projects"]
            ]
            reply = {"workspaces": options}
            reply.update(self._workspace_maps())
            return reply

    def set_thread_workspace(self, body):
        thread = _text(body, "threadId", limit=200)
        folder = _text(body, "workspace")
        revision = body.get("revision")
        if not thread:
            raise Refusal(400, 'Send the chat in "threadId".')
        if not isinstance(revision, int) or isinstance(revision, bool):
            raise Refusal(400, 'Send "revision" as a whole number.')
        with self.lock:
            if folder not in [project["path"] for project in self.state["projects"]]:
                raise Refusal(400, "Choose one of this computer's project folders.")
            current = self.state["workspaceRevisions"].get(thread, 0)
            if revision != current:
                raise Refusal(409, "This chat's folder changed meanwhile. Open the folder list again and choose.")
            if thread in self.active_turns:
                self.state["pendingWorkspaces"][thread] = folder
            else:
                self.state["threadWorkspaces"][thread] = folder
                self.state["pendingWorkspaces"].pop(thread, None)
            self.state["workspaceRevisions"][thread] = current + 1
            self._save()
            self._event("bridge/workspaces/changed", {"threadId": thread})
            return self._workspace_maps()

    # approvals

    def chat_approvals(self):
        with self.lock:
            return {"threads": list(self.state["chatApprovals"])}

    def set_chat_approval(self, body):
        thread = _text(body, "threadId", limit=200)
        enabled = _flag(body, "enabled")
        if not thread:
            raise Refusal(400, 'Send the chat in "threadId".')
        with self.lock:
            threads = self.state["chatApprovals"]
            if enabled and thread not in threads:
                threads.append(thread)
            if not enabled and thread in threads:
                threads.remove(thread)
            self._save()
            self._event("bridge/chatApprovalPolicy/changed", {"threadId": thread, "enabled": enabled})
            if enabled:
                # Requests already waiting in this chat are covered by the new rule.
                waiting = [entry for entry in self.pending.values()
                           if entry["method"] in APPROVAL_METHODS and entry["params"].get("threadId") == thread]
                for entry in waiting:
                    del self.pending[entry["id"]]
                    self._auto_approve(entry["_agent"], APPROVAL_METHODS[entry["method"]], entry["params"])
                if waiting:
                    self._event("bridge/pending/changed", {"count": len(self.pending)})
            return {"threads": list(threads), "pending": self.public_pending()}

    def _enabled_applications(self):
        return [key for key, on in self.state["applicationApprovals"].items() if on]

    def application_approvals(self):
        self._require_build(APPLICATION_RULE_BUILD, "/application-approvals")
        with self.lock:
            return {
                "applications": [
                    {"id": key, "name": APPLICATIONS.get(key, key), "enabled": on}
                    for key, on in self.state["applicationApprovals"].items()
                ]
            }

    def set_application_approval(self, body):
        self._require_build(APPLICATION_RULE_BUILD, "/application-approvals")
        application = _text(body, "application", limit=200)
        enabled = _flag(body, "enabled")
        if application not in APPLICATIONS:
            raise Refusal(404, "This bridge has no approval rule for that application.")
        with self.lock:
            self.state["applicationApprovals"][application] = enabled
            self._save()
            self._event("bridge/applicationApprovalPolicy/changed", {"applications": self._enabled_applications()})
        reply = self.application_approvals()
        with self.lock:
            reply["pending"] = self.public_pending()
        return reply

    # server requests

    def pending_requests(self):
        with self.lock:
            return {"pending": self.public_pending()}

    def reply(self, body):
        if "id" not in body:
            raise Refusal(400, 'Send the request\'s "id".')
        token = body.get("approvalToken")
        result = body.get("result")
        if not isinstance(token, str):
            raise Refusal(400, 'Send the request\'s "approvalToken" as text.')
        if not isinstance(result, dict):
            raise Refusal(400, 'Send the answer in "result" as a JSON object.')
        wanted = _id_text(body["id"])
        with self.lock:
            entry = next((e for e in self.pending.values() if _id_text(e["id"]) == wanted), None)
            if entry is None:
                raise Refusal(404, "This request is no longer waiting for an answer.")
            if not hmac.compare_digest(entry["approvalToken"].encode("utf-8"), token.encode("utf-8")):
                raise Refusal(403, "This answer does not match the waiting request. Refresh and answer again.")
            # An answer the agent cannot take would fail its work; it stays waiting for a real one.
            problem = answer_problem(entry["method"], entry["params"], result)
            if problem:
                raise Refusal(400, problem)
            del self.pending[entry["id"]]
            self._event("bridge/pending/changed", {"count": len(self.pending)})
            if entry["_generation"] != self.agent.generation:
                raise Refusal(410, "The Codex agent restarted; this request is gone.")
            self.agent.respond(entry["_agent"], result)
        return {"ok": True}

    # read marks

    def mark_read(self, body):
        thread = _text(body, "threadId", limit=200)
        turn = _text(body, "turnId", limit=200)
        with self.lock:
            unread = self.state["unreadCompletions"]
            if unread.get(thread) == turn:
                del unread[thread]
                self.state["completionRevision"] += 1
                self._save()
                self._event("bridge/completions/changed", {"completionRevision": self.state["completionRevision"]})
            return {"unreadCompletions": dict(unread), "completionRevision": self.state["completionRevision"]}

    # chat preferences and hand-off

    def _require_build(self, minimum, path):
        if self.config.build < minimum:
            raise Refusal(404, "The bridge has no request at %s." % path)

    def update_chat_preference(self, body):
        """Renames, hides or restores a chat; a new name also goes to the agent, so that the desktop
        application shows it."""
        self._require_build(PREFERENCES_BUILD, "/chats/preferences")
        thread = _text(body, "threadId", limit=200)
        if not thread:
            raise Refusal(400, 'Send the chat in "threadId".')
        action = _text(body, "action", limit=20)
        if action not in PREFERENCE_ACTIONS:
            raise Refusal(400, 'Send "action" as "rename", "hide" or "restore".')
        name = _text(body, "name", required=action == "rename", limit=NAME_LIMIT)
        if action == "rename":
            if not name.strip():
                raise Refusal(400, "Give the chat a name.")
            self._load_thread(thread)
            self.agent.call("thread/name/set", {"threadId": thread, "name": name})
        with self.lock:
            hidden = self.state["hiddenChats"]
            if action == "rename":
                self.state["chatTitles"][thread] = name
            elif action == "hide" and thread not in hidden:
                hidden.append(thread)
            elif action == "restore" and thread in hidden:
                hidden.remove(thread)
            self._save()
            self._event("bridge/chatPreferences/changed", {"threadId": thread, "action": action})
            keys = self._snapshot_keys()
            return {"chatTitles": keys["chatTitles"], "hiddenChats": keys["hiddenChats"]}

    def hand_off(self, body):
        """Releases a chat to the desktop application ("unloading" until settled: "released", or
        "uncertain" while the agent is down), or takes it back."""
        self._require_build(HANDOFF_BUILD, "/chats/handoff")
        thread = _text(body, "threadId", limit=200)
        if not thread:
            raise Refusal(400, 'Send the chat in "threadId".')
        action = _text(body, "action", limit=20)
        if action not in ("release", "reclaim"):
            raise Refusal(400, 'Send "action" as "release" or "reclaim".')
        with self.lock:
            released = self.state["releasedChats"]
            if action == "release":
                if thread in self.active_turns:
                    raise Refusal(409, "Stop the running turn before handing this chat to ChatGPT/Codex.")
                if released.get(thread) != "released":
                    released[thread] = "unloading"
                    settle = threading.Timer(RELEASE_SETTLE, self._settle_release, args=(thread,))
                    settle.daemon = True
                    settle.start()
            else:
                released.pop(thread, None)
                self.shared_queue.wake.set()  # its queued requests may run now
            self._save()
            self._event("bridge/releasedChats/changed", {"threadId": thread, "state": released.get(thread, "")})
            return {"releasedChats": dict(released)}

    def _settle_release(self, thread):
        # Where the application's desktop-control mode runs, it hands the chat over; only a sent
        # command counts as released.
        sent = None
        if desktop_available():
            with self.lock:
                if self.stopping or self.state["releasedChats"].get(thread) != "unloading":
                    return
            try:
                result = perform_desktop({"action": "handoff-task", "threadId": thread, "command": HANDOFF_COMMAND})
                sent = result.get("sent") is True
            except DesktopError:
                sent = False
        with self.lock:
            released = self.state["releasedChats"]
            if self.stopping or released.get(thread) != "unloading":
                return
            if sent is None:
                released[thread] = "released" if self.agent.online else "uncertain"
            else:
                released[thread] = "released" if sent else "uncertain"
            self._save()
            self._event("bridge/releasedChats/changed", {"threadId": thread, "state": released[thread]})

    # files

    def attachment_path(self, attachment_id):
        if not ATTACHMENT_ID.match(attachment_id):
            raise Refusal(404, "Photo unavailable")
        path = os.path.join(self.state_dir, "attachments", attachment_id)
        if not os.path.isfile(path):
            raise Refusal(404, "Photo unavailable")
        return path

    def download_path(self, download_id):
        """A prepared download is the single file in "downloads/<id>/"."""
        if not DOWNLOAD_ID.match(download_id):
            raise Refusal(404, "Download failed. Prepare the file again.")
        folder = os.path.join(self.state_dir, "downloads", download_id)
        try:
            names = [name for name in os.listdir(folder) if not name.startswith(".")]
        except OSError:
            names = []
        files = [name for name in names if os.path.isfile(os.path.join(folder, name))]
        if len(files) != 1:
            raise Refusal(404, "Download failed. Prepare the file again.")
        return os.path.join(folder, files[0])

    # compatibility log

    def diagnostics(self):
        self._require_build(DIAGNOSTICS_BUILD, "/diagnostics/requests")
        with self.lock:
            return {"rows": copy.deepcopy(list(self.state["diagnostics"].values())), "loggingError": ""}

    def report_unsupported(self, body):
        self._require_build(DIAGNOSTICS_BUILD, "/diagnostics/requests")
        wanted = _id_text(body.get("id", ""))
        with self.lock:
            method = next((m for key, m in self._seen_requests.items() if _id_text(key) == wanted), None)
            row = self.state["diagnostics"].get(method) if method else None
            if row is None:
                return {"ok": True, "recorded": False}
            row["unsupported"] += 1
            row["reason"] = "A client could not show this request."
            self._save()
            return {"ok": True, "recorded": True}

    # collaboration

    def grant(self, body):
        fields = {key: _text(body, key, limit=500) for key in ("sourceBridge", "sourceThread", "sourceName", "project")}
        with self.lock:
            self._project(fields["project"])
            token = secrets.token_urlsafe(32)
            fields["tokenSha256"] = hashlib.sha256(token.encode("utf-8")).hexdigest()
            fields["created"] = time.time()
            self.collab["grants"].append(fields)
            self._save_collab()
            self._event("bridge/collaboration/granted", {"project": fields["project"]})
            reply = {"bridgeID": self.bridge_id, "token": token}
            endpoint = self.state["settings"].get("publicEndpoint")
            if endpoint:
                reply["endpoint"] = endpoint
            return reply

    def link(self, body):
        action = body.get("action")
        if action == "clear":
            thread = _text(body, "sourceThread", limit=200)
            with self.lock:
                before = len(self.collab["links"])
                self.collab["links"] = [link for link in self.collab["links"] if link.get("sourceThread") != thread]
                self._save_collab()
                return {"ok": True, "removed": before - len(self.collab["links"])}
        if action == "retry-outbound":
            request = _text(body, "id", limit=200)
            # Forwarded requests are kept only while they wait; an id this bridge does not hold changes
            # nothing, as the client asks again from its last poll.
            with self.lock:
                known = any(item.get("id") == request for item in self.outgoing_requests())
            return {"ok": True, "retried": known}
        if action is not None:
            raise Refusal(400, "This bridge does not know that collaboration action.")
        keys = ("sourceThread", "bridgeID", "project", "endpoint", "token", "name")
        link = {key: _text(body, key, limit=2000) for key in keys}
        if not link["sourceThread"] or not link["bridgeID"] or not link["project"]:
            raise Refusal(400, "Send the chat, the bridge and the project of the link.")
        link["bridgeID"] = link["bridgeID"].lower()
        link["created"] = time.time()
        with self.lock:
            same = (link["sourceThread"], link["bridgeID"], link["project"])
            self.collab["links"] = [
                old for old in self.collab["links"]
                if (old.get("sourceThread"), old.get("bridgeID"), old.get("project")) != same
            ] + [link]
            self._save_collab()
            self._event("bridge/collaboration/linked", {"threadId": link["sourceThread"], "project": link["project"]})
        return {"ok": True}

    # pairing

    def start_pairing(self):
        code, ttl = self.pairing.start()
        return {"code": code, "expiresIn": ttl}

    def redeem_pairing(self, body):
        code = body.get("code")
        self.pairing.redeem(code if isinstance(code, str) else None)
        token = self.tokens.issue()
        with self.lock:
            # The device that shows the code marks it used.
            self._event("bridge/pairing/redeemed", {"code": code})
        return {"token": token, "bridgeID": self.bridge_id}

    def authorize(self, header):
        """"local" for this computer's pairing token, "paired" for an issued one."""
        if not isinstance(header, str) or not header[:7].lower() == "bearer ":
            return None
        token = header[7:].strip()
        if not token:
            return None
        if hmac.compare_digest(token.encode("utf-8"), self.local_token.encode("utf-8")):
            return "local"
        if self.tokens.matches(token):
            return "paired"
        return None

    def shutdown_check(self, body):
        force = _flag(body, "force", default=False)
        if not force and self.busy():
            raise Refusal(409, BUSY_SENTENCE)
        return {"ok": True}


def _id_text(value):
    """Ids are the same when their text forms are: 7 and "7" match."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return "" if value is None else str(value)

"""The shared queue: the requests of every client of this bridge, run one at a time per chat.

Requests are kept in the bridge's state in their JSON form (the fields a client stores), each with the
queue revision of its last change. A worker thread starts the first runnable request of every idle chat
with the agent's "turn/start". Submissions, imports and steering updates are idempotent by "id": one
that already ran is never started again.
"""

import base64
import binascii
import collections
import copy
import hashlib
import json
import os
import threading
import time
import uuid

from agent import AgentError
from security import Refusal
from store import write_bytes_atomic

QUEUE_BUILD = 28
STEER_BUILD = 26
QUEUED = "Queued"
SENDING = "Sending\u2026"
PAUSED = "Paused for editing"
QUEUE_LIMIT = 1000
# Ids of requests that ran or were removed, so that a late copy never runs again.
DONE_LIMIT = 5000
TEXT_LIMIT = 200000
ATTACHMENT_COUNT = 10
ATTACHMENT_BYTES = 10 * 1024 * 1024
# Seconds between two tries of a request while the agent is down.
AGENT_DOWN_PAUSE = 2.0
REFERENCE_EPOCH = 978307200.0
STOPPED_WHILE_SENDING = ("Needs review: The bridge stopped while starting this request. Check the chat, then retry "
                         "or remove it.")
OPTIONAL_TEXTS = ("statusBeforeEditing", "delivery", "expectedTurnID", "workspace", "originBridgeID")
ATTACHED_FILE = "User attached file %s. Read it as needed for the request. Local file path: %s"


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _text(body, key, limit=4096, required=True):
    value = body.get(key)
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise Refusal(400, 'Send "%s" as text.' % key)
    if len(value) > limit:
        raise Refusal(400, 'The "%s" text is too long.' % key)
    return value


def _now_reference():
    return time.time() - REFERENCE_EPOCH


def default_state():
    return {"queue": [], "queueRevision": 0, "queueEpoch": "", "queueDone": []}


def needs_review(status):
    return isinstance(status, str) and status.startswith("Needs review")


class SharedQueue:
    def __init__(self, bridge):
        self.bridge = bridge
        self.wake = threading.Event()
        self.starting = set()  # chats whose request is being handed to the agent
        self.finished_turns = collections.deque(maxlen=200)
        state = bridge.state
        if not state["queueEpoch"]:
            state["queueEpoch"] = uuid.uuid4().hex
        state["queue"] = [request for request in state["queue"] if isinstance(request, dict)
                          and isinstance(request.get("id"), str) and isinstance(request.get("thread"), str)]
        for request in state["queue"]:
            if request.get("status") == SENDING:
                # The process ended while the agent was being asked: the request may have run.
                request["status"] = STOPPED_WHILE_SENDING
        self.done = collections.OrderedDict((key, True) for key in state["queueDone"] if isinstance(key, str))

    # -- state (the bridge's lock held) ----------------------------------------------

    @property
    def requests(self):
        return self.bridge.state["queue"]

    def enabled(self):
        return self.bridge.config.build >= QUEUE_BUILD

    def snapshot(self):
        state = self.bridge.state
        return {"queue": copy.deepcopy(state["queue"]), "queueEpoch": state["queueEpoch"],
                "queueRevision": state["queueRevision"]}

    def find(self, request_id):
        return next((request for request in self.requests if request["id"] == request_id), None)

    def changed(self, request=None):
        """Records a change: a new queue revision, the request's own, saved and announced."""
        state = self.bridge.state
        state["queueRevision"] += 1
        if request is not None:
            request["revision"] = state["queueRevision"]
        state["queueDone"] = list(self.done)
        self.bridge._save()
        self.bridge._event("bridge/queue/changed", {"queueRevision": state["queueRevision"]})
        self.wake.set()

    def mark_done(self, request_id):
        self.done[request_id] = True
        self.done.move_to_end(request_id)
        while len(self.done) > DONE_LIMIT:
            self.done.popitem(last=False)

    def turn_finished(self, thread, turn_id):
        """A chat's turn ended (called from the bridge's notification handling)."""
        if turn_id:
            self.finished_turns.append(turn_id)
        self.wake.set()

    def thread_busy(self, thread):
        return (thread in self.bridge.active_turns or thread in self.starting
                or thread in self.bridge.state["releasedChats"])

    # -- attachments ---------------------------------------------------------------------

    def store_attachments(self, payloads):
        """Checks each payload against its SHA-256 and stores it; returns the records without data."""
        if payloads is None:
            return []
        if not isinstance(payloads, list) or len(payloads) > ATTACHMENT_COUNT:
            raise Refusal(400, "Send at most %d attachments as a list." % ATTACHMENT_COUNT)
        records = []
        folder = os.path.join(self.bridge.state_dir, "attachments")
        for payload in payloads:
            if not isinstance(payload, dict):
                raise Refusal(400, "Send each attachment as an object.")
            attachment_id = payload.get("id")
            if not isinstance(attachment_id, str) or len(attachment_id) != 64 or \
                    any(c not in "0123456789abcdef" for c in attachment_id):
                raise Refusal(400, "An attachment has no valid identifier.")
            record = {"id": attachment_id}
            filename = payload.get("filename")
            if filename is not None:
                if not isinstance(filename, str) or len(filename) > 1000:
                    raise Refusal(400, "An attachment's file name is not valid.")
                record["filename"] = filename
            path = os.path.join(folder, attachment_id)
            data = payload.get("data")
            if data is not None:
                if not isinstance(data, str) or len(data) > ATTACHMENT_BYTES * 4 // 3 + 8:
                    raise Refusal(400, "An attachment is larger than this bridge takes.")
                try:
                    raw = base64.b64decode(data, validate=True)
                except (binascii.Error, ValueError):
                    raise Refusal(400, "An attachment's data is not Base64.")
                if hashlib.sha256(raw).hexdigest() != attachment_id:
                    raise Refusal(400, "An attachment does not match its identifier; attach it again.")
                if not os.path.isfile(path):
                    write_bytes_atomic(path, raw)
            elif not os.path.isfile(path):
                raise Refusal(400, "An attachment's data is missing; attach it again.")
            records.append(record)
        return records

    def inputs(self, text, attachments):
        """The agent's input for a request: its text, then a picture path or a file note per attachment."""
        parts = [{"type": "text", "text": text}] if text.strip() or not attachments else []
        folder = os.path.join(self.bridge.state_dir, "attachments")
        for attachment in attachments or []:
            path = os.path.join(folder, attachment["id"])
            if "filename" in attachment:
                name = json.dumps(attachment["filename"], ensure_ascii=False)
                parts.append({"type": "text", "text": ATTACHED_FILE % (name, path)})
            else:
                parts.append({"type": "localImage", "path": path})
        return parts

    # -- routes ----------------------------------------------------------------------------

    def get(self):
        self.bridge._require_build(QUEUE_BUILD, "/queue")
        with self.bridge.lock:
            return dict(self.snapshot(), bridgeBuild=str(self.bridge.config.build))

    def action(self, body):
        self.bridge._require_build(QUEUE_BUILD, "/queue")
        action = _text(body, "action", limit=20)
        if action == "import":
            return self._import(body.get("job"))
        if action not in ("pause", "edit", "resume", "retry", "remove"):
            raise Refusal(400, 'Send "action" as "import", "pause", "edit", "resume", "retry" or "remove".')
        request_id = _text(body, "id", limit=200)
        revision = body.get("revision")
        if not _is_int(revision):
            raise Refusal(400, 'Send "revision" as a whole number.')
        text = _text(body, "text", limit=TEXT_LIMIT) if action == "edit" else None
        with self.bridge.lock:
            request = self.find(request_id)
            if request is None:
                raise Refusal(404, "This request is no longer in the shared queue.")
            if request.get("revision") != revision:
                raise Refusal(409, "This request changed on the bridge meanwhile. Sync the queue and try again.")
            if request["status"] == SENDING:
                raise Refusal(409, "This request is being handed to Codex right now.")
            if action == "pause":
                if request["status"] != PAUSED:
                    request["statusBeforeEditing"] = request["status"]
                request["status"] = PAUSED
            elif action == "edit":
                request["text"] = text
                request["status"] = QUEUED
                request.pop("statusBeforeEditing", None)
            elif action == "resume":
                if request["status"] == PAUSED:
                    request["status"] = request.get("statusBeforeEditing") or QUEUED
                request.pop("statusBeforeEditing", None)
            elif action == "retry":
                request["status"] = QUEUED
                request.pop("nextAttemptAt", None)
            else:
                self.requests.remove(request)
                self.mark_done(request_id)
                request = None
            self.changed(request)
            return self.snapshot()

    def _import(self, job):
        if not isinstance(job, dict):
            raise Refusal(400, 'Send the request in "job" as an object.')
        request = {
            "id": _text(job, "id", limit=200),
            "thread": _text(job, "thread", limit=200),
            "project": _text(job, "project", limit=4096),
            "title": _text(job, "title", limit=4096),
            "text": _text(job, "text", limit=TEXT_LIMIT),
            "status": _text(job, "status", limit=4096),
        }
        if not request["id"] or not request["thread"]:
            raise Refusal(400, "Send the request's id and chat.")
        created = job.get("created")
        if not _is_number(created):
            raise Refusal(400, 'Send "created" as a number.')
        request["created"] = created
        for key in OPTIONAL_TEXTS:
            value = _text(job, key, limit=4096, required=False)
            if value is not None:
                request[key] = value
        if _is_int(job.get("attempts")):
            request["attempts"] = job["attempts"]
        if _is_number(job.get("nextAttemptAt")):
            request["nextAttemptAt"] = job["nextAttemptAt"]
        with self.bridge.lock:
            if self.find(request["id"]) is not None:
                return self.snapshot()
            if request["id"] in self.done:
                raise Refusal(409, "This request already ran on this bridge, or was removed from its queue.")
        attachments = self.store_attachments(job.get("attachments"))
        if attachments:
            request["attachments"] = attachments
        # Requests that wait for the user's decision stay paused; every other one runs in its turn.
        if not needs_review(request["status"]):
            request["status"] = QUEUED
        with self.bridge.lock:
            if self.find(request["id"]) is None:
                if len(self.requests) >= QUEUE_LIMIT:
                    raise Refusal(409, "The shared queue is full.")
                self.requests.append(request)
                self.changed(request)
            return self.snapshot()

    def submit(self, body):
        self.bridge._require_build(QUEUE_BUILD, "/queue/submit")
        request_id = _text(body, "id", limit=200)
        thread = _text(body, "threadId", limit=200)
        if not request_id or not thread:
            raise Refusal(400, "Send the request's id and chat.")
        request = {
            "id": request_id,
            "thread": thread,
            "project": _text(body, "project"),
            "title": _text(body, "title"),
            "text": _text(body, "text", limit=TEXT_LIMIT),
            "status": QUEUED,
            "created": _now_reference(),
        }
        origin = _text(body, "originBridgeID", limit=200, required=False)
        if origin:
            request["originBridgeID"] = origin
        build = str(self.bridge.config.build)
        with self.bridge.lock:
            if request_id in self.done:
                return dict(self.snapshot(), status="accepted", activityAt=time.time(), bridgeBuild=build)
            if self.find(request_id) is not None:
                return dict(self.snapshot(), status="queued", message="Queued in this bridge's shared queue.",
                            bridgeBuild=build)
        attachments = self.store_attachments(body.get("attachments"))
        if attachments:
            request["attachments"] = attachments
        with self.bridge.lock:
            waiting = any(each["thread"] == thread for each in self.requests)
            if waiting or self.thread_busy(thread):
                if len(self.requests) >= QUEUE_LIMIT:
                    raise Refusal(409, "The shared queue is full.")
                self.requests.append(request)
                self.changed(request)
                if thread in self.bridge.state["releasedChats"]:
                    message = "Queued until this chat is taken back from ChatGPT/Codex."
                else:
                    message = "Queued until this chat's current work ends."
                return dict(self.snapshot(), status="queued", message=message, bridgeBuild=build)
            self.starting.add(thread)
        try:
            turn = self._start(thread, request["text"], attachments)
        except AgentError as error:
            with self.bridge.lock:
                self.starting.discard(thread)
                if error.status != 503:
                    raise
                # The agent is on its way up: the request waits its turn in the queue.
                self.requests.append(request)
                self.changed(request)
                return dict(self.snapshot(), status="queued",
                            message="Codex is starting; the request waits in the shared queue.", bridgeBuild=build)
        with self.bridge.lock:
            self.starting.discard(thread)
            self.mark_done(request_id)
            self.changed()
            return dict(self.snapshot(), status="accepted", turn=turn, activityAt=time.time(), bridgeBuild=build)

    def steer(self, body):
        self.bridge._require_build(STEER_BUILD, "/queue/steer")
        request_id = _text(body, "id", limit=200)
        thread = _text(body, "threadId", limit=200)
        expected = _text(body, "expectedTurnId", limit=200)
        text = _text(body, "text", limit=TEXT_LIMIT)
        with self.bridge.lock:
            if request_id in self.done:
                return {"status": "accepted", "activityAt": time.time()}
        attachments = self.store_attachments(body.get("attachments"))
        with self.bridge.lock:
            running = self.bridge.active_turns.get(thread)
        if not expected or running != expected:
            raise Refusal(409, "The turn this was meant for is no longer running. Your draft is unchanged.")
        params = {"threadId": thread, "input": self.inputs(text, attachments), "expectedTurnId": expected}
        self.bridge.rpc({"method": "turn/steer", "params": params})
        with self.bridge.lock:
            self.mark_done(request_id)
            self.bridge.state["queueDone"] = list(self.done)
            self.bridge._save()
        return {"status": "accepted", "activityAt": time.time()}

    # -- running -----------------------------------------------------------------------------

    def _start(self, thread, text, attachments):
        """Hands one request to the agent; returns the turn. The chat counts as busy from here on."""
        result = self.bridge.rpc({"method": "turn/start",
                                  "params": {"threadId": thread, "input": self.inputs(text, attachments)}})
        turn = result.get("turn") if isinstance(result.get("turn"), dict) else {}
        turn_id = turn.get("id") if isinstance(turn.get("id"), str) else ""
        with self.bridge.lock:
            # The agent announces the turn only after answering; until then it is ours to mark.
            if turn_id and turn_id not in self.finished_turns:
                self.bridge.active_turns.setdefault(thread, turn_id)
        return turn

    def _next(self):
        """The first runnable request of an idle chat, marked as being sent (lock held)."""
        now = _now_reference()
        sending = {request["thread"] for request in self.requests if request["status"] == SENDING}
        for request in self.requests:
            thread = request["thread"]
            if thread in sending or self.thread_busy(thread) or request["status"] != QUEUED:
                continue
            if _is_number(request.get("nextAttemptAt")) and request["nextAttemptAt"] > now:
                continue
            request["status"] = SENDING
            self.changed(request)
            return request
        return None

    def run(self):
        """The worker: starts queued requests while the bridge runs."""
        while True:
            self.wake.wait(0.5)
            self.wake.clear()
            while True:
                with self.bridge.lock:
                    if self.bridge.stopping:
                        return
                    request = self._next() if self.enabled() else None
                if request is None:
                    break
                self._run_one(request)

    def _run_one(self, request):
        try:
            self._start(request["thread"], request["text"], request.get("attachments"))
        except AgentError as error:
            with self.bridge.lock:
                current = self.find(request["id"])
                if current is None:
                    return
                current["attempts"] = (current.get("attempts") or 0) + 1
                if error.status == 503:
                    current["status"] = QUEUED
                    current["nextAttemptAt"] = _now_reference() + AGENT_DOWN_PAUSE
                else:
                    current["status"] = "Failed: %s" % error.message
                self.changed(current)
            return
        with self.bridge.lock:
            current = self.find(request["id"])
            if current is not None:
                self.requests.remove(current)
            self.mark_done(request["id"])
            self.changed()

    def start_worker(self):
        worker = threading.Thread(target=self.run, name="shared-queue", daemon=True)
        worker.start()

#!/usr/bin/env python3
"""A simulated coding agent that speaks the app-server JSON-RPC on stdio.

It stands in for `codex app-server` where no real agent is installed: it
keeps threads and turns in a folder, streams answers as notifications, asks
for approval before "running" a command or "editing" a file (it never runs or
writes anything), asks a question when the user says "ask me", asks a
connected tool's form on "form", asks to open another chat on "open chat <id>",
and fails the turn as a broken model would when a message begins "please
fail". One JSON object per line, both ways.
"""

import argparse
import itertools
import json
import os
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from store import read_json_object, write_json_atomic  # noqa: E402

DELTA_PAUSE = float(os.environ.get("QUILLMAR_SIM_DELAY", "0.02"))
# A file that must exist before the agent answers at all: tests hold it in its start this way.
START_GATE = os.environ.get("QUILLMAR_SIM_START_GATE", "")
START_GATE_LIMIT = 600.0


class ModelFailure(Exception):
    """The model behind the agent failed; the turn ends failed with this sentence."""


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


class Agent:
    def __init__(self, folder):
        self.folder = folder
        self.path = os.path.join(folder, "threads.json")
        saved = read_json_object(self.path)
        self.threads = saved.get("threads") if isinstance(saved.get("threads"), dict) else {}
        usage = saved.get("usage") if isinstance(saved.get("usage"), dict) else {}
        self.usage = {
            "turns": int(usage.get("turns", 0) or 0),
            "inputTokens": int(usage.get("inputTokens", 0) or 0),
            "outputTokens": int(usage.get("outputTokens", 0) or 0),
        }
        # Turns left running by an earlier process cannot go on.
        for thread in self.threads.values():
            for turn in thread.get("turns", []):
                if turn.get("status") == "inProgress":
                    turn["status"] = "interrupted"
        # simulated/signOut; QUILLMAR_SIM_SIGNED_OUT=1 starts it signed out, as a real agent without an account
        self.signed_out = os.environ.get("QUILLMAR_SIM_SIGNED_OUT") == "1"
        self.lock = threading.RLock()
        self.write_lock = threading.Lock()
        self.running = {}  # thread id -> running turn state
        self.waiting = {}  # request id -> [event, response]
        self.request_ids = itertools.count(0)  # the real agent numbers its requests from 0 too
        self.after_reply = []  # work that must follow the reply on the wire

    # -- wire -------------------------------------------------------------

    def send(self, message):
        line = json.dumps(message, separators=(",", ":")) + "\n"
        with self.write_lock:
            sys.stdout.write(line)
            sys.stdout.flush()

    def notify(self, method, params):
        self.send({"method": method, "params": params})

    def ask(self, method, params, state, flag):
        """Sends a request to the client and waits for its answer.

        Returns the result object, or None when the turn was interrupted. The thread's status
        carries `flag` while it waits, and the request is reported resolved either way.
        """
        with self.lock:
            request_id = next(self.request_ids)
            slot = [threading.Event(), None]
            self.waiting[request_id] = slot
        thread_id = state["thread"]["id"]
        self.set_status(thread_id, {"type": "active", "activeFlags": [flag]})
        self.send({"id": request_id, "method": method, "params": params})
        while not slot[0].wait(0.05):
            if state["interrupted"]:
                break
        with self.lock:
            self.waiting.pop(request_id, None)
        self.notify("serverRequest/resolved", {"threadId": thread_id, "requestId": request_id})
        if not slot[0].is_set():
            return None
        self.set_status(thread_id, {"type": "active", "activeFlags": []})
        response = slot[1] or {}
        result = response.get("result")
        return result if isinstance(result, dict) else {}

    def set_status(self, thread_id, status):
        self.notify("thread/status/changed", {"threadId": thread_id, "status": status})

    def answer(self, message):
        with self.lock:
            slot = self.waiting.get(message.get("id"))
        if slot is not None:
            slot[1] = message
            slot[0].set()

    def save(self):
        with self.lock:
            write_json_atomic(self.path, {"threads": self.threads, "usage": self.usage})

    # -- shapes -----------------------------------------------------------

    def thread_view(self, thread, include_turns=False):
        view = {
            "id": thread["id"],
            "preview": thread.get("preview", ""),
            "cwd": thread.get("cwd", ""),
            "createdAt": thread.get("createdAt", 0),
            "updatedAt": thread.get("updatedAt", 0),
            "modelProvider": "simulated",
            "source": "appServer",
            "status": {"type": "active" if thread["id"] in self.running else "idle"},
            "turns": [dict(turn) for turn in thread.get("turns", [])] if include_turns else [],
        }
        if thread.get("name"):
            view["name"] = thread["name"]
        return view

    def rate_limits(self):
        used = min(100, self.usage["turns"] * 2)
        now = int(time.time())
        limit = {
            "limitId": "codex",
            "limitName": "Simulated plan",
            "primary": {"usedPercent": used, "windowDurationMins": 300, "resetsAt": now + 3600},
            "secondary": {"usedPercent": used // 4, "windowDurationMins": 10080, "resetsAt": now + 86400},
        }
        return {"rateLimits": limit, "rateLimitsByLimitId": {"codex": limit}}

    def thread_of(self, params):
        thread_id = params.get("threadId")
        thread = self.threads.get(thread_id) if isinstance(thread_id, str) else None
        if thread is None:
            raise RpcError(-32602, "No thread with this id.")
        return thread

    # -- methods ----------------------------------------------------------

    def handle(self, method, params):
        handler = getattr(self, "rpc_" + method.replace("/", "_"), None)
        if handler is None:
            raise RpcError(-32601, "Method not found: %s" % method)
        return handler(params)

    def rpc_initialize(self, params):
        return {"userAgent": "quillmar-simulated-agent/1"}

    def rpc_thread_list(self, params):
        with self.lock:
            threads = sorted(self.threads.values(), key=lambda t: (t.get("updatedAt", 0), t["id"]), reverse=True)
            cwd = params.get("cwd")
            if isinstance(cwd, str) and cwd:
                threads = [t for t in threads if t.get("cwd") == cwd]
            return self.page(params, [self.thread_view(t) for t in threads], default_limit=25)

    def page(self, params, items, default_limit):
        limit = params.get("limit")
        if not isinstance(limit, int) or isinstance(limit, bool) or limit <= 0:
            limit = default_limit
        cursor = params.get("cursor")
        start = int(cursor) if isinstance(cursor, str) and cursor.isdigit() else 0
        chunk = items[start:start + limit]
        more = start + limit < len(items)
        return {"data": chunk, "nextCursor": str(start + limit) if more else None}

    def rpc_thread_read(self, params):
        with self.lock:
            thread = self.thread_of(params)
            return {"thread": self.thread_view(thread, include_turns=bool(params.get("includeTurns")))}

    def rpc_thread_resume(self, params):
        """Every thread is always loaded here; resuming only reads it back."""
        with self.lock:
            thread = self.thread_of(params)
            view = self.thread_view(thread, include_turns=not params.get("excludeTurns"))
            status = view["status"]
        self.after_reply.append(lambda: self.set_status(thread["id"], status))
        return {"thread": view, "model": "simulated-fast", "cwd": thread.get("cwd", "")}

    def rpc_thread_turns_list(self, params):
        with self.lock:
            thread = self.thread_of(params)
            turns = [dict(turn) for turn in thread.get("turns", [])]
            if params.get("sortDirection") != "asc":
                turns.reverse()
            return self.page(params, turns, default_limit=25)

    def rpc_thread_start(self, params):
        cwd = params.get("cwd")
        if not isinstance(cwd, str) or not cwd:
            cwd = os.path.expanduser("~")
        now = time.time()
        thread = {"id": str(uuid.uuid4()), "cwd": cwd, "preview": "", "createdAt": now, "updatedAt": now, "turns": []}
        with self.lock:
            self.threads[thread["id"]] = thread
            self.save()
            view = self.thread_view(thread)
        self.after_reply.append(lambda: self.notify("thread/started", {"thread": view}))
        return {"thread": view, "model": "simulated-fast", "cwd": cwd}

    def rpc_thread_name_set(self, params):
        name = params.get("name")
        if not isinstance(name, str):
            raise RpcError(-32602, "The name must be text.")
        with self.lock:
            thread = self.thread_of(params)
            thread["name"] = name
            self.save()
        return {}

    def rpc_turn_start(self, params):
        inputs = params.get("input")
        if not isinstance(inputs, list):
            raise RpcError(-32602, "turn/start needs an input list.")
        text = "\n".join(
            part.get("text", "") for part in inputs if isinstance(part, dict) and isinstance(part.get("text"), str)
        ).strip()
        with self.lock:
            thread = self.thread_of(params)
            running = self.running.get(thread["id"])
            if running is not None:
                # Like the real agent: input sent during a turn joins that turn.
                running["added"].append((inputs, text))
                return {"turn": dict(running["turn"])}
            turn = {"id": str(uuid.uuid4()), "status": "inProgress", "items": [], "error": None}
            state = {"turn": turn, "thread": thread, "interrupted": False, "added": []}
            self.running[thread["id"]] = state
            thread["turns"].append(turn)
            if not thread.get("preview"):
                thread["preview"] = text[:200]
            thread["updatedAt"] = time.time()
            self.save()
        worker = threading.Thread(target=self.run_turn, args=(state, inputs, text), daemon=True)
        self.after_reply.append(worker.start)
        return {"turn": dict(turn)}

    def rpc_turn_steer(self, params):
        """Adds input to the running turn it names; the turn answers it after what it is saying."""
        inputs = params.get("input")
        if not isinstance(inputs, list):
            raise RpcError(-32602, "turn/steer needs an input list.")
        expected = params.get("expectedTurnId")
        text = "\n".join(
            part.get("text", "") for part in inputs if isinstance(part, dict) and isinstance(part.get("text"), str)
        ).strip()
        with self.lock:
            thread = self.thread_of(params)
            state = self.running.get(thread["id"])
            if state is None or not isinstance(expected, str) or expected != state["turn"]["id"]:
                raise RpcError(-32600, "No running turn with this id to steer.")
            state["added"].append((inputs, text))
            return {"turnId": state["turn"]["id"]}

    def rpc_turn_interrupt(self, params):
        with self.lock:
            thread = self.thread_of(params)
            state = self.running.get(thread["id"])
            turn_id = params.get("turnId")
            if state is None or (isinstance(turn_id, str) and turn_id and turn_id != state["turn"]["id"]):
                raise RpcError(-32600, "No running turn to interrupt.")
            state["interrupted"] = True
        return {}

    def rpc_model_list(self, params):
        models = [
            {
                "id": "simulated-fast",
                "model": "simulated-fast",
                "displayName": "Simulated (fast)",
                "description": "Answers at once; runs no tools.",
                "isDefault": True,
                "supportedReasoningEfforts": [{"reasoningEffort": "medium", "description": "Default"}],
                "defaultReasoningEffort": "medium",
            }
        ]
        return {"data": models, "nextCursor": None}

    def rpc_account_rateLimits_read(self, params):
        with self.lock:
            self._check_signed_in("rate limits")
            return self.rate_limits()

    def rpc_account_usage_read(self, params):
        with self.lock:
            self._check_signed_in("usage")
            total = self.usage["inputTokens"] + self.usage["outputTokens"]
            return {"source": "simulated", "totalTokens": total, **self.usage}

    def _check_signed_in(self, what):
        # The real agent's refusal while no account is signed in.
        if self.signed_out:
            raise RpcError(-32603, "codex account authentication required to read %s" % what)

    def rpc_account_read(self, params):
        with self.lock:
            account = None if self.signed_out else {"type": "apiKey"}
        return {"account": account, "requiresOpenaiAuth": True}

    def rpc_simulated_signOut(self, params):
        """Answers account reads as the real agent does while no account is signed in; tests use it."""
        with self.lock:
            self.signed_out = params.get("signedOut", True) is not False
        return {"signedOut": self.signed_out}

    def rpc_simulated_hold(self, params):
        """Answers only after a while; lets tests catch a call in flight."""
        seconds = params.get("seconds")
        seconds = min(float(seconds), 60.0) if isinstance(seconds, (int, float)) else 1.0
        self.notify("simulated/holding", {"seconds": seconds})
        time.sleep(seconds)
        return {"held": seconds}

    # -- a turn -------------------------------------------------------------

    def emit_item(self, state, item, deltas=()):
        """Streams one message item: started, its deltas, completed; keeps it in the turn."""
        thread_id = state["thread"]["id"]
        turn_id = state["turn"]["id"]
        started = dict(item, text="") if item["type"] == "agentMessage" else dict(item)
        self.notify("item/started", {"threadId": thread_id, "turnId": turn_id, "item": started})
        for delta in deltas:
            time.sleep(DELTA_PAUSE)
            self.notify("item/agentMessage/delta",
                        {"threadId": thread_id, "turnId": turn_id, "itemId": item["id"], "delta": delta})
        self.finish_item(state, item)

    def say(self, state, text):
        pieces = chunks(text)
        self.emit_item(state, {"type": "agentMessage", "id": new_id(), "text": text}, pieces)
        with self.lock:
            self.usage["outputTokens"] += max(1, len(text) // 4)

    def run_turn(self, state, inputs, text):
        thread = state["thread"]
        turn = state["turn"]
        error = None
        try:
            self.set_status(thread["id"], {"type": "active", "activeFlags": []})
            self.notify("turn/started", {"threadId": thread["id"], "turn": {"id": turn["id"], "status": "inProgress", "items": []}})
            self.answer_input(state, inputs, text)
            while not state["interrupted"]:
                with self.lock:
                    if not state["added"]:
                        break
                    inputs, text = state["added"].pop(0)
                self.answer_input(state, inputs, text)
            status = "interrupted" if state["interrupted"] else "completed"
        except ModelFailure as failure:
            error = {"message": str(failure), "codexErrorInfo": "internalServerError", "additionalDetails": None}
            status = "failed"
        except Exception as failure:  # a broken turn must not take the agent down
            sys.stderr.write("simulated agent: turn failed: %r\n" % (failure,))
            error = {"message": "The simulated agent failed: %s" % failure, "codexErrorInfo": None,
                     "additionalDetails": None}
            status = "failed"
        with self.lock:
            turn["status"] = status
            turn["error"] = error
            thread["updatedAt"] = time.time()
            self.usage["turns"] += 1
            self.running.pop(thread["id"], None)
            self.save()
            limits = self.rate_limits()
        if error is not None:
            self.set_status(thread["id"], {"type": "systemError"})
            self.notify("error", {"threadId": thread["id"], "turnId": turn["id"], "error": error, "willRetry": False})
        else:
            self.set_status(thread["id"], {"type": "idle"})
        self.notify("turn/completed", {"threadId": thread["id"], "turn": {"id": turn["id"], "status": status, "items": [], "error": error}})
        self.notify("account/rateLimits/updated", limits)

    def answer_input(self, state, inputs, text):
        content = [part for part in inputs if isinstance(part, dict)]
        self.emit_item(state, {"type": "userMessage", "id": new_id(), "content": content})
        with self.lock:
            self.usage["inputTokens"] += max(1, len(text) // 4)
        lowered = text.lower()
        if lowered.startswith("please fail"):  # a phrase nobody types by chance
            raise ModelFailure("The simulated model was asked to fail.")
        if lowered.startswith("run "):
            self.command_turn(state, text[4:].strip())
        elif lowered.startswith("edit "):
            self.file_change_turn(state, text[5:].strip())
        elif lowered.strip() == "form":
            self.form_turn(state)
        elif lowered.startswith("open chat "):
            self.navigation_turn(state, text[len("open chat "):].strip())
        elif "ask me" in lowered:
            self.question_turn(state)
        else:
            self.say(state, "Simulated agent here. You said: %s" % (text or "(nothing)"))

    def command_turn(self, state, command):
        cwd = state["thread"].get("cwd", "")
        item = {"type": "commandExecution", "id": new_id(), "command": command, "cwd": cwd, "status": "inProgress",
                "aggregatedOutput": None, "exitCode": None, "durationMs": None}
        self.notify("item/started", {"threadId": state["thread"]["id"], "turnId": state["turn"]["id"], "item": item})
        params = {
            "threadId": state["thread"]["id"],
            "turnId": state["turn"]["id"],
            "itemId": item["id"],
            "command": command,
            "cwd": cwd,
            "reason": "The simulated agent wants to run a command.",
            "availableDecisions": [
                "accept",
                {"acceptWithExecpolicyAmendment": {"execpolicy_amendment": command.split()[:1]}},
                "cancel",
            ],
        }
        result = self.ask("item/commandExecution/requestApproval", params, state, "waitingOnApproval")
        if result is None:
            return
        decision = result.get("decision")
        if decision in ("accept", "acceptForSession") or isinstance(decision, dict):
            # Nothing is executed: the output only describes the command.
            output = "(simulated) %s\n" % command
            done = dict(item, status="completed", exitCode=0, durationMs=1, aggregatedOutput=output)
            self.notify("item/commandExecution/outputDelta", {"threadId": state["thread"]["id"],
                        "turnId": state["turn"]["id"], "itemId": item["id"], "delta": output})
            self.finish_item(state, done)
            self.say(state, "I ran `%s`." % command)
        else:
            self.finish_item(state, dict(item, status="declined"))
            if decision == "cancel":
                state["interrupted"] = True
                return
            self.say(state, "I did not run `%s`." % command)

    def finish_item(self, state, item):
        self.notify("item/completed", {"threadId": state["thread"]["id"], "turnId": state["turn"]["id"], "item": item})
        with self.lock:
            state["turn"]["items"].append(item)

    def question_turn(self, state):
        params = {
            "threadId": state["thread"]["id"],
            "turnId": state["turn"]["id"],
            "itemId": new_id(),
            "questions": [
                {
                    "id": "colour",
                    "header": "Colour",
                    "question": "Which colour should the button be?",
                    "options": [
                        {"label": "Blue", "description": "Calm and familiar."},
                        {"label": "Amber", "description": "Stands out."},
                    ],
                }
            ],
        }
        result = self.ask("item/tool/requestUserInput", params, state, "waitingOnUserInput")
        if result is None:
            return
        answers = result.get("answers") if isinstance(result.get("answers"), dict) else {}
        entry = answers.get("colour") if isinstance(answers.get("colour"), dict) else {}
        chosen = entry.get("answers") if isinstance(entry.get("answers"), list) else []
        choice = ", ".join(str(value) for value in chosen) or "nothing"
        self.say(state, "You chose %s." % choice)


    def file_change_turn(self, state, path):
        thread_id = state["thread"]["id"]
        turn_id = state["turn"]["id"]
        change = {"path": path, "kind": {"type": "update", "move_path": None}, "diff": "@@ simulated change @@\n"}
        item = {"type": "fileChange", "id": new_id(), "changes": [change], "status": "inProgress"}
        self.notify("item/started", {"threadId": thread_id, "turnId": turn_id, "item": item})
        params = {
            "threadId": thread_id,
            "turnId": turn_id,
            "itemId": item["id"],
            "reason": "The simulated agent wants to change a file.",
        }
        result = self.ask("item/fileChange/requestApproval", params, state, "waitingOnApproval")
        if result is None:
            return
        decision = result.get("decision")
        if decision in ("accept", "acceptForSession"):
            # Nothing is written: the agent only says what it would have done.
            self.finish_item(state, dict(item, status="completed"))
            self.say(state, "I would have changed `%s`; nothing was written." % path)
        else:
            self.finish_item(state, dict(item, status="declined"))
            if decision == "cancel":
                state["interrupted"] = True
                return
            self.say(state, "I did not change `%s`." % path)

    def form_turn(self, state):
        params = {
            "threadId": state["thread"]["id"],
            "turnId": state["turn"]["id"],
            "serverName": "simulated-tools",
            "mode": "form",
            "message": "The simulated tool needs a few details to publish the build.",
            "requestedSchema": {
                "type": "object",
                "properties": {
                    "name": {"type": "string", "title": "Release name", "description": "Shown on the release page."},
                    "copies": {"type": "integer", "title": "Copies", "default": 1},
                    "channel": {"type": "string", "title": "Channel", "enum": ["stable", "beta"],
                                "enumNames": ["Stable", "Beta"]},
                    "notify": {"type": "boolean", "title": "Notify subscribers"},
                    "apiToken": {"type": "string", "title": "Access token"},
                },
                "required": ["name", "channel", "notify", "apiToken"],
            },
        }
        result = self.ask("mcpServer/elicitation/request", params, state, "waitingOnUserInput")
        if result is None:
            return
        action = result.get("action")
        content = result.get("content") if isinstance(result.get("content"), dict) else {}
        if action != "accept":
            self.say(state, "The form was answered with %s." % (action if isinstance(action, str) else "nothing"))
            return
        # The token is taken, never repeated.
        shown = ", ".join("%s=%s" % (key, json.dumps(content[key])) for key in sorted(content) if key != "apiToken")
        token = "a token" if isinstance(content.get("apiToken"), str) and content["apiToken"] else "no token"
        self.say(state, "The form sent %s and %s." % (shown or "nothing", token))

    def navigation_turn(self, state, target):
        params = {
            "threadId": state["thread"]["id"],
            "turnId": state["turn"]["id"],
            "callId": new_id(),
            "namespace": "codex_app",
            "tool": "navigate_to_codex_page",
            "arguments": {"threadId": target},
        }
        result = self.ask("item/tool/call", params, state, "waitingOnUserInput")
        if result is None:
            return
        action = result.get("action")
        self.say(state, "The app answered: %s." % (action if isinstance(action, str) else "nothing"))


def new_id():
    return str(uuid.uuid4())


def chunks(text, size=12):
    """Splits an answer into at least three pieces so that it streams."""
    size = max(1, min(size, len(text) // 3 or 1))
    return [text[i:i + size] for i in range(0, len(text), size)] or [""]


def serve(agent):
    for raw in sys.stdin:
        raw = raw.strip()
        if not raw:
            continue
        try:
            message = json.loads(raw)
        except ValueError:
            agent.send({"id": None, "error": {"code": -32700, "message": "Parse error"}})
            continue
        if not isinstance(message, dict):
            continue
        method = message.get("method")
        if not isinstance(method, str):
            agent.answer(message)  # a response to one of our requests
            continue
        if "id" not in message:
            continue  # notifications such as "initialized" need no answer
        params = message.get("params")
        params = params if isinstance(params, dict) else {}
        try:
            result = agent.handle(method, params)
            agent.send({"id": message["id"], "result": result})
        except RpcError as error:
            agent.send({"id": message["id"], "error": {"code": error.code, "message": error.message}})
        except Exception as error:
            agent.send({"id": message["id"], "error": {"code": -32603, "message": "Internal error: %s" % error}})
        while agent.after_reply:
            agent.after_reply.pop(0)()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Simulated coding agent (JSON-RPC on stdio).")
    parser.add_argument("--state-dir", required=True)
    args = parser.parse_args(argv)
    os.makedirs(args.state_dir, mode=0o700, exist_ok=True)
    if START_GATE:
        deadline = time.monotonic() + START_GATE_LIMIT
        while not os.path.exists(START_GATE) and time.monotonic() < deadline:
            time.sleep(0.05)
    serve(Agent(args.state_dir))


if __name__ == "__main__":
    main()

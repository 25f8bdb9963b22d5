#!/usr/bin/env python3
"""A local model server for tests: the Responses API that `codex` calls, scripted by the prompt.

Loopback only, standard library only. Codex sends POST /v1/responses and reads Server-Sent
Events; the last user message decides the answer:

- "run <command>": an `exec_command` tool call that asks for escalation, so that codex asks the
  user before it runs the command; once the tool output comes back, a final message about it;
- a message containing "fail": 500 with an error body, so that the turn fails;
- anything else: an assistant message streamed in several deltas.

    model_server.py [--port N] [--ready-file FILE] [--delay SECONDS] [--codex-home DIR]

Started as a program it writes DIR/config.toml for codex (when asked) and then {"port", "pid"} to
the ready file once it listens. Tests in Python may also use `ModelServer` in-process.
"""

import argparse
import json
import os
import sys
import tempfile
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 16 * 1024 * 1024
FAILURE_TEXT = "The test model was asked to fail."


def reply_text(prompt):
    return "Model server here. You said: %s" % prompt


def command_summary(command, output):
    return "The command `%s` ended: %s" % (command, output or "(no output)")


def chunks(text, pieces=4):
    """At least three pieces, so that the answer really streams."""
    size = max(1, -(-len(text) // pieces))
    return [text[i:i + size] for i in range(0, len(text), size)]


def _user_texts(item):
    if item.get("type", "message") != "message" or item.get("role") != "user":
        return []
    content = item.get("content")
    if isinstance(content, str):
        return [content]
    texts = []
    for part in content if isinstance(content, list) else []:
        if isinstance(part, dict) and part.get("type") == "input_text" and isinstance(part.get("text"), str):
            texts.append(part["text"])
    return texts


def read_conversation(body):
    """The last prompt the user typed, and the tool call and output that followed it, if any."""
    items = body.get("input") if isinstance(body.get("input"), list) else []
    prompt, call, output = "", None, None
    for item in items:
        if not isinstance(item, dict):
            continue
        # Codex adds its own context as user messages in angle brackets; those are not the prompt.
        typed = [text for text in _user_texts(item) if not text.lstrip().startswith("<")]
        if typed:
            prompt, call, output = typed[-1].strip(), None, None
        elif item.get("type") == "function_call":
            call = item
        elif item.get("type") == "function_call_output":
            output = item.get("output")
    if isinstance(output, dict):
        output = output.get("content") or output.get("text") or json.dumps(output)
    elif isinstance(output, list):
        output = " ".join(part.get("text", "") for part in output if isinstance(part, dict))
    return prompt, call, output


def _tool_output_text(output):
    text = output if isinstance(output, str) else ""
    # The unified exec output ends with the command's own output after an "Output:" line.
    marker = "Output:\n"
    if marker in text:
        text = text.split(marker, 1)[1]
    return " ".join(text.split())[:200]


class ModelServer:
    """Serves the scripted model on 127.0.0.1; `requests` records every body it received."""

    def __init__(self, port=0, delay=0.02):
        self.delay = delay
        self.requests = []
        self._lock = threading.Lock()
        handler = type("Handler", (_Handler,), {"model": self})
        self.httpd = ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self._thread = None

    @property
    def base_url(self):
        return "http://127.0.0.1:%d/v1" % self.port

    def start(self):
        self._thread = threading.Thread(target=self.httpd.serve_forever, name="model-server", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def record(self, body):
        with self._lock:
            self.requests.append(body)

    def prompts(self):
        with self._lock:
            return [read_conversation(body)[0] for body in self.requests]


def codex_config(base_url):
    """The config.toml that points codex at this server, asks before escalating and never retries."""
    return (
        'model = "quillmar-test-model"\n'
        'model_provider = "quillmar-test"\n'
        'approval_policy = "on-request"\n'
        'sandbox_mode = "read-only"\n'
        "\n"
        "[model_providers.quillmar-test]\n"
        'name = "Quillmar test model"\n'
        'base_url = "%s"\n'
        'wire_api = "responses"\n'
        "request_max_retries = 0\n"
        "stream_max_retries = 0\n"
        "stream_idle_timeout_ms = 60000\n" % base_url
    )


def write_codex_home(folder, base_url):
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "config.toml"), "w", encoding="utf-8") as handle:
        handle.write(codex_config(base_url))
    return folder


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    model = None  # set on the subclass made for each server

    def log_message(self, format, *args):
        if os.environ.get("QUILLMAR_MODEL_VERBOSE"):
            sys.stderr.write("model: %s\n" % (format % args))

    def do_GET(self):
        self._plain(404, {"error": {"message": "Only POST /v1/responses is served here."}})

    def do_POST(self):
        if self.path.split("?", 1)[0].rstrip("/") != "/v1/responses":
            self._plain(404, {"error": {"message": "Only POST /v1/responses is served here."}})
            return
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self._plain(413, {"error": {"message": "The request body is too large."}})
            return
        try:
            body = json.loads(self.rfile.read(length).decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            self._plain(400, {"error": {"message": "The request body is not JSON."}})
            return
        if not isinstance(body, dict):
            self._plain(400, {"error": {"message": "The request body is not a JSON object."}})
            return
        self.model.record(body)
        prompt, call, output = read_conversation(body)
        if "fail" in prompt.lower():
            self._plain(500, {"error": {"message": FAILURE_TEXT, "type": "server_error"}})
            return
        if prompt.lower().startswith("run ") and call is None:
            self._stream_tool_call(prompt[4:].strip())
        elif call is not None:
            arguments = _json_object(call.get("arguments"))
            self._stream_message(command_summary(arguments.get("cmd", ""), _tool_output_text(output)))
        else:
            self._stream_message(reply_text(prompt))

    # replies -------------------------------------------------------------------------------------

    def _plain(self, status, value):
        data = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _begin_stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        response_id = "resp_" + uuid.uuid4().hex
        self._event("response.created", {"response": {"id": response_id}})
        return response_id

    def _event(self, kind, fields):
        payload = dict(fields, type=kind)
        self.wfile.write(("event: %s\ndata: %s\n\n" % (kind, json.dumps(payload))).encode("utf-8"))
        self.wfile.flush()

    def _complete(self, response_id):
        usage = {"input_tokens": 10, "input_tokens_details": None, "output_tokens": 10,
                 "output_tokens_details": None, "total_tokens": 20}
        self._event("response.completed", {"response": {"id": response_id, "usage": usage}})

    def _stream_message(self, text):
        response_id = self._begin_stream()
        item_id = "msg_" + uuid.uuid4().hex
        self._event("response.output_item.added", {
            "output_index": 0,
            "item": {"type": "message", "id": item_id, "role": "assistant", "content": []},
        })
        for piece in chunks(text):
            time.sleep(self.model.delay)
            self._event("response.output_text.delta",
                        {"item_id": item_id, "output_index": 0, "content_index": 0, "delta": piece})
        self._event("response.output_item.done", {
            "output_index": 0,
            "item": {"type": "message", "id": item_id, "role": "assistant",
                     "content": [{"type": "output_text", "text": text, "annotations": []}]},
        })
        self._complete(response_id)

    def _stream_tool_call(self, command):
        response_id = self._begin_stream()
        arguments = {
            "cmd": command,
            "sandbox_permissions": "require_escalated",
            "justification": "The test asks to run %s." % command,
        }
        item = {"type": "function_call", "id": "fc_" + uuid.uuid4().hex, "call_id": "call_" + uuid.uuid4().hex,
                "name": "exec_command", "arguments": json.dumps(arguments)}
        self._event("response.output_item.added", {"output_index": 0, "item": dict(item, arguments="")})
        self._event("response.output_item.done", {"output_index": 0, "item": item})
        self._complete(response_id)


def _json_object(text):
    try:
        value = json.loads(text) if isinstance(text, str) else text
    except ValueError:
        return {}
    return value if isinstance(value, dict) else {}


def main(argv=None):
    parser = argparse.ArgumentParser(description="A scripted Responses API model on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--ready-file", default=None)
    parser.add_argument("--delay", type=float, default=0.02, help="seconds between streamed deltas")
    parser.add_argument("--codex-home", default=None, help="folder for a config.toml pointing codex here")
    args = parser.parse_args(argv)
    server = ModelServer(args.port, args.delay)
    if args.codex_home:
        write_codex_home(args.codex_home, server.base_url)
    if args.ready_file:
        folder = os.path.dirname(os.path.abspath(args.ready_file))
        handle, temporary = tempfile.mkstemp(prefix=".ready-", dir=folder)
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            json.dump({"port": server.port, "pid": os.getpid()}, stream)
        os.replace(temporary, args.ready_file)
    sys.stderr.write("model: listening on 127.0.0.1:%d\n" % server.port)
    try:
        server.httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

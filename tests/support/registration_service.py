"""A stand-in registration service for the tests: HTTPS on 127.0.0.1 with a per-run certificate authority.

Run as: registration_service.py FOLDER PUBLISHER-CREDENTIAL
Prints one JSON line {"port": N, "ca": PATH} once it listens. Then reads commands from standard input,
one JSON object a line, and answers each with one JSON line:
  {"mode": M, "status": S}  how to answer from now on: "normal", "html", "numeric-error", "bad-protocol",
                            "no-protocol", "no-revision", "error-text", "other-id" (S is the HTTP status where it applies)
  {"seed": RECORD}          puts a record into the store as it stands
  {"log": true}             the requests received so far: method, path with query, authorization, body
  {"record": ID}            one stored record
Tokens are bound to the first id they ask about; revisions count each change; an upload is accepted
only when its parts add up to the announced "size" and "sha256".
"""

import base64
import hashlib
import json
import os
import ssl
import subprocess
import sys
import threading
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

PROTOCOL = "quillmar-registration-v1"
PATH = "/quillmar/registration.php"


def make_certificates(folder):
    os.makedirs(folder, exist_ok=True)
    ca, ca_key = os.path.join(folder, "service-ca.pem"), os.path.join(folder, "service-ca.key")
    key, request, certificate = (os.path.join(folder, name) for name in ("service.key", "service.csr", "service.pem"))
    extensions = os.path.join(folder, "service.ext")
    quiet = {"check": True, "stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL, "timeout": 120}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                    "-days", "2", "-subj", "/CN=Registration Test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
                   **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
                    "-subj", "/CN=127.0.0.1"], **quiet)
    with open(extensions, "w", encoding="utf-8") as handle:
        handle.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n")
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", certificate, "-days", "2", "-extfile", extensions], **quiet)
    return ca, certificate, key


class Store:
    def __init__(self, publisher):
        self.publisher = publisher
        self.lock = threading.Lock()
        self.records = {}
        self.order = []
        self.tokens = {}
        self.uploads = {}
        self.log = []
        self.mode = "normal"
        self.status = 200

    def put(self, record):
        if record["id"] not in self.records:
            self.order.append(record["id"])
        self.records[record["id"]] = record


class Refused(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def now():
    import datetime
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def handle(store, method, query, token, body):
    action = query.get("action", "")
    publisher_actions = {"inbox", "decision", "upload-begin", "upload-part", "upload-finish"}
    if action in publisher_actions:
        if token != store.publisher:
            raise Refused(403, "The publisher credential was not accepted.")
    if action == "request":
        if method != "POST":
            raise Refused(405, "Use POST.")
        if body.get("consent") is not True:
            raise Refused(400, "Consent is required.")
        identifier = body.get("id", "")
        bound = store.tokens.setdefault(token, identifier)
        if bound != identifier or store.tokens.get(token) != identifier:
            raise Refused(403, "This token belongs to another request.")
        if identifier not in store.records:
            store.put({"id": identifier, "deviceName": body["deviceName"], "udid": body["udid"],
                       "replyEmail": body["replyEmail"], "requestedBuild": body["requestedBuild"],
                       "status": "pending", "message": "Waiting for the publisher\u2019s decision.",
                       "revision": 1, "createdAt": now(), "updatedAt": now()})
        return {"request": store.records[identifier]}
    if action == "status":
        identifier = query.get("id", "")
        if store.tokens.get(token) != identifier or identifier not in store.records:
            raise Refused(404, "This registration request is not known.")
        return {"request": store.records[identifier]}
    if action == "inbox":
        return {"requests": [store.records[i] for i in store.order]}
    record = store.records.get(body.get("id", ""))
    if record is None:
        raise Refused(404, "This registration request is not known.")
    if body.get("revision") != record["revision"]:
        raise Refused(409, "This request changed since you saw it. Refresh requests before retrying.")
    if action == "decision":
        if body.get("decision") != "declined" or body.get("downloadURL") != "":
            raise Refused(400, "Only a decline is decided here.")
        record.update(status="declined", message="The publisher declined this request.",
                      revision=record["revision"] + 1, updatedAt=now())
        return {"request": record}
    if action == "upload-begin":
        upload = uuid.uuid4().hex
        store.uploads[upload] = {"id": record["id"], "size": body["size"], "sha256": body["sha256"],
                                 "build": body["build"], "parts": [], "ota": body["ota"],
                                 "releaseNotes": body["releaseNotes"]}
        return {"uploadID": upload}
    upload = store.uploads.get(body.get("uploadID", ""))
    if upload is None or upload["id"] != record["id"]:
        raise Refused(404, "This upload is not known.")
    if action == "upload-part":
        if body.get("index") != len(upload["parts"]):
            raise Refused(400, "Parts must arrive in order.")
        upload["parts"].append(base64.b64decode(body["data"], validate=True))
        return {}
    if action == "upload-finish":
        data = b"".join(upload["parts"])
        if len(data) != upload["size"] or hashlib.sha256(data).hexdigest() != upload["sha256"]:
            raise Refused(400, "The upload does not match its size and digest.")
        record.update(status="approved", message="Approved. Open the installation page on your iPhone.",
                      downloadURL="https://downloads.example.com/quillmar/install/" + record["id"],
                      availableBuild=upload["build"], revision=record["revision"] + 1, updatedAt=now())
        return {"request": record}
    raise Refused(400, "Unknown action.")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def answer(self, status, payload, content_type="application/json"):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def serve(self, method):
        store = self.server.store
        parts = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        authorization = self.headers.get("Authorization", "")
        with store.lock:
            store.log.append({"method": method, "path": parts.path, "query": parse_qsl(parts.query),
                              "authorization": authorization, "contentType": self.headers.get("Content-Type", ""),
                              "body": raw.decode("utf-8", "replace")})
            if parts.path != PATH:
                return self.answer(404, b"<html>not here</html>", "text/html")
            mode, status = store.mode, store.status
            if mode == "html":
                return self.answer(status, b"<html><body>Service down</body></html>", "text/html")
            if mode == "numeric-error":
                return self.answer(status, {"error": 42})
            if mode == "error-text":
                return self.answer(status, {"error": "The service is closed for maintenance."})
            token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else ""
            try:
                body = json.loads(raw) if raw else {}
                reply = handle(store, method, dict(parse_qsl(parts.query)), token, body)
            except Refused as refusal:
                return self.answer(refusal.status, {"error": refusal.message})
            except (ValueError, KeyError, TypeError):
                return self.answer(400, {"error": "The request could not be read."})
            reply = json.loads(json.dumps(reply))
            if mode == "bad-protocol":
                reply["protocol"] = "Quillmar-Registration-V1"
            elif mode != "no-protocol":
                reply["protocol"] = PROTOCOL
            if mode == "other-id" and "request" in reply:
                reply["request"]["id"] = "99999999-8888-7777-6666-555555555555"
                reply["request"]["revision"] = 99
                reply["request"]["status"] = "approved"
            if mode == "no-revision" and "request" in reply:
                reply["request"].pop("revision", None)
            return self.answer(200, reply)

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")


def main(argv):
    folder, publisher = argv[1], argv[2]
    ca, certificate, key = make_certificates(folder)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.store = Store(publisher)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1], "ca": ca}), flush=True)
    for line in sys.stdin:
        command = json.loads(line)
        store = server.store
        with store.lock:
            if "mode" in command:
                store.mode, store.status = command["mode"], command.get("status", 200)
                answer = {"ok": True}
            elif "seed" in command:
                store.put(command["seed"])
                answer = {"ok": True}
            elif "log" in command:
                answer = {"log": store.log}
            elif "record" in command:
                answer = {"record": store.records.get(command["record"])}
            else:
                answer = {"error": "unknown command"}
        print(json.dumps(answer), flush=True)
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

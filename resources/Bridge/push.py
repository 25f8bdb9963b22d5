"""Background push: the devices registered with this bridge, the routes to a primary bridge, and the
Apple signing keys that a primary would send with.

This bridge sends no Apple pushes. APNs needs HTTP/2 and ES256 signing, which Python's standard
library does not have, and nothing here reaches Apple. Every push it would send (a test, or one per
registered device when a request starts waiting) is recorded in "recentErrors" with that reason, so
that the delivery status tells the truth.

The signing keys are stored with mode 0600 in the state folder and are never echoed, logged or put
in an event.
"""

import hashlib
import os
import re
import secrets
import threading
import time
import uuid

from security import Refusal
from store import ensure_private_dir, read_json_object, write_json_atomic

PUSH_BUILD = 55
ENVIRONMENTS = ("development", "production")
MAX_DEVICES = 50
MAX_BRIDGES = 5
MAX_TEXT = 1024
MAX_TOKEN = 512
MAX_KEY_BYTES = 4096
RECENT_ERRORS = 20
APPLE_ID = re.compile(r"\A[A-Z0-9]{10}\Z")
TOKEN = re.compile(r"\A[A-Za-z0-9._:+/=-]+\Z")
PEM = re.compile(r"\A\s*-----BEGIN PRIVATE KEY-----\s*[A-Za-z0-9+/=\s]+-----END PRIVATE KEY-----\s*\Z")
NOT_SENT = ("This bridge sends no Apple pushes: APNs needs HTTP/2 and ES256 signing, which it does not have. "
            "Alerts reach Quillmar through its open connections.")


def _text(body, key, limit=MAX_TEXT, required=True):
    value = body.get(key)
    if not isinstance(value, str) or (required and not value) or len(value) > limit:
        raise Refusal(400, 'Send "%s" as text of at most %d characters.' % (key, limit))
    return value


def _installation_id(body):
    value = body.get("installationID")
    try:
        if isinstance(value, str) and len(value) == 36 and str(uuid.UUID(value)).upper() == value:
            return value
    except ValueError:
        pass
    raise Refusal(400, 'Send "installationID" as an upper-case UUID.')


def _environment(body):
    value = body.get("environment")
    if value not in ENVIRONMENTS:
        raise Refusal(400, 'Send "environment" as "development" or "production".')
    return value


def _is_direct_endpoint(endpoint):
    """HTTPS anywhere, or plain HTTP on the loopback address only."""
    lowered = endpoint.lower()
    if lowered.startswith("https://") and len(endpoint) > len("https://"):
        return True
    for loopback in ("http://127.0.0.1", "http://localhost", "http://[::1]"):
        if lowered.startswith(loopback) and lowered[len(loopback):len(loopback) + 1] in ("", ":", "/"):
            return True
    return False


def _digest(token):
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


class Push:
    def __init__(self, bridge):
        self.bridge = bridge
        self.lock = threading.Lock()
        self.folder = os.path.join(bridge.state_dir, "push")
        self._state_path = os.path.join(self.folder, "push.json")
        self._keys_path = os.path.join(self.folder, "apns-keys.json")
        saved = read_json_object(self._state_path)
        self.devices = [d for d in saved.get("devices", []) if isinstance(d, dict)] \
            if isinstance(saved.get("devices"), list) else []
        self.routes = saved.get("routes") if isinstance(saved.get("routes"), dict) else {}
        self.counts = {name: count for name, count in (saved.get("deliveryCounts") or {}).items()
                       if isinstance(count, int)} if isinstance(saved.get("deliveryCounts"), dict) else {}
        self.errors = [e for e in saved.get("recentErrors", []) if isinstance(e, dict)] \
            if isinstance(saved.get("recentErrors"), list) else []

    # -- the route ------------------------------------------------------------

    def _require_build(self):
        if self.bridge.config.build < PUSH_BUILD:
            raise Refusal(404, "The bridge has no request at /push.")

    def status(self):
        self._require_build()
        with self.lock:
            return {
                # Device tokens stay here: the status is shown on any paired device.
                "devices": [{key: device.get(key) for key in
                             ("installationID", "environment", "topic", "includeQuestionText", "bridges", "registered")}
                            for device in self.devices],
                "deliveryCounts": dict(self.counts),
                "recentErrors": [dict(entry) for entry in self.errors],
                "configuredEnvironments": self._configured(),
                "routes": len(self.routes),
            }

    def action(self, body):
        self._require_build()
        action = body.get("action")
        if action == "register-device":
            return self._register(body)
        if action == "set-route":
            return self._set_route(body)
        if action == "import-key":
            return self._import_key(body)
        if action == "test":
            return self._test()
        raise Refusal(400, 'Send "action" as "register-device", "set-route", "import-key" or "test".')

    # -- actions ------------------------------------------------------------------

    def _register(self, body):
        installation = _installation_id(body)
        token = _text(body, "deviceToken", MAX_TOKEN)
        if not TOKEN.match(token):
            raise Refusal(400, 'Send "deviceToken" as the token text the push service gave.')
        environment = _environment(body)
        topic = _text(body, "topic", 255, required=False)
        preview = body.get("includeQuestionText")
        if not isinstance(preview, bool):
            raise Refusal(400, 'Send "includeQuestionText" as true or false.')
        bridges = body.get("bridges")
        if not isinstance(bridges, list) or len(bridges) > MAX_BRIDGES:
            raise Refusal(400, 'Send "bridges" as a list of at most %d bridges.' % MAX_BRIDGES)
        listed = []
        for entry in bridges:
            if not isinstance(entry, dict):
                raise Refusal(400, 'Each entry of "bridges" must be an object.')
            listed.append({key: _text(entry, key, required=key in ("bridgeID", "profileID"))
                           for key in ("bridgeID", "profileID", "name", "endpoint")})
        relays = [{"originBridgeID": entry["bridgeID"], "relayToken": secrets.token_urlsafe(32)} for entry in listed]
        device = {
            "installationID": installation,
            "deviceToken": token,
            "environment": environment,
            "topic": topic,
            "includeQuestionText": preview,
            "bridges": len(listed),
            "relayTokens": {relay["originBridgeID"]: _digest(relay["relayToken"]) for relay in relays},
            "registered": time.time(),
        }
        with self.lock:
            # One device per installation: a new registration replaces the old one.
            self.devices = [d for d in self.devices if d.get("installationID") != installation]
            if len(self.devices) >= MAX_DEVICES:
                raise Refusal(409, "This bridge already has %d devices registered for push." % MAX_DEVICES)
            self.devices.append(device)
            self._save()
            configured = self._configured()
        return {"relays": relays, "configuredEnvironments": configured}

    def _set_route(self, body):
        installation = _installation_id(body)
        primary = _text(body, "primaryBridgeID", 200)
        endpoint = _text(body, "primaryEndpoint")
        if not _is_direct_endpoint(endpoint):
            raise Refusal(400, 'Send "primaryEndpoint" as an HTTPS address or a loopback HTTP address.')
        relay_token = _text(body, "relayToken", MAX_TOKEN)
        with self.lock:
            self.routes[installation] = {"primaryBridgeID": primary, "primaryEndpoint": endpoint,
                                         "relayToken": relay_token, "updated": time.time()}
            while len(self.routes) > MAX_DEVICES:
                self.routes.pop(next(iter(self.routes)))
            self._save()
        return {"routed": True}

    def _import_key(self, body):
        environment = _environment(body)
        team = body.get("teamID")
        key_id = body.get("keyID")
        if not isinstance(team, str) or not APPLE_ID.match(team):
            raise Refusal(400, 'Send "teamID" as the 10 upper-case letters and digits of the Apple Team ID.')
        if not isinstance(key_id, str) or not APPLE_ID.match(key_id):
            raise Refusal(400, 'Send "keyID" as the 10 upper-case letters and digits of the Apple Key ID.')
        key = body.get("privateKey")
        if not isinstance(key, str) or len(key.encode("utf-8")) > MAX_KEY_BYTES or not PEM.match(key):
            raise Refusal(400, "Send the contents of Apple's .p8 file (a PEM private key of at most 4096 bytes).")
        with self.lock:
            keys = read_json_object(self._keys_path)
            keys[environment] = {"teamID": team, "keyID": key_id, "privateKey": key, "imported": time.time()}
            ensure_private_dir(self.folder)
            write_json_atomic(self._keys_path, keys, mode=0o600)
            configured = self._configured()
        return {"configuredEnvironments": configured}

    def _test(self):
        with self.lock:
            self._record("Test not sent")
            self._save()
        return {"queued": True}

    def request_waiting(self):
        """A request started waiting: each registered device would get a push."""
        if self.bridge.config.build < PUSH_BUILD:
            return
        with self.lock:
            if not self.devices:
                return
            for _ in self.devices:
                self._record("Not sent")
            self._save()

    # -- storage --------------------------------------------------------------------

    def _configured(self):
        keys = read_json_object(self._keys_path)
        return [name for name in ENVIRONMENTS if isinstance(keys.get(name), dict)]

    def _record(self, status):
        self.counts["notSent"] = self.counts.get("notSent", 0) + 1
        self.errors.insert(0, {"status": status, "reason": NOT_SENT, "at": time.time()})
        del self.errors[RECENT_ERRORS:]

    def _save(self):
        ensure_private_dir(self.folder)
        write_json_atomic(self._state_path, {"devices": self.devices, "routes": self.routes,
                                             "deliveryCounts": self.counts, "recentErrors": self.errors})

"""Background push: device registration, routes to a primary, signing key import, test and status."""

import json
import os
import stat
import unittest
import uuid

from tests.Bridge.bridge_fixture import Bridge, EventReader, start_turn, wait_until

INSTALLATION = str(uuid.uuid4()).upper()
KEY = "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQg\n-----END PRIVATE KEY-----\n"


def register(**changes):
    body = {"action": "register-device", "installationID": INSTALLATION, "deviceToken": "a1b2c3d4",
            "topic": "com.brennock.Quillmar", "environment": "production", "includeQuestionText": False,
            "bridges": [{"bridgeID": "primary-id", "profileID": "pairing", "name": "Desk", "endpoint": "https://desk"},
                        {"bridgeID": "other-id", "profileID": "p2", "name": "Lab", "endpoint": "https://lab"}]}
    body.update(changes)
    return body


def import_key(**changes):
    body = {"action": "import-key", "environment": "production", "teamID": "ABCDE12345", "keyID": "KEY1234567",
            "privateKey": KEY}
    body.update(changes)
    return body


class PushRouteTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().start()
        self.addCleanup(self.bridge.cleanup)

    def test_register_answers_a_relay_per_listed_bridge_and_keeps_one_device_per_installation(self):
        reply = self.bridge.ok("POST", "/push", register())
        self.assertEqual([relay["originBridgeID"] for relay in reply["relays"]], ["primary-id", "other-id"])
        tokens = [relay["relayToken"] for relay in reply["relays"]]
        self.assertEqual(len(set(tokens)), 2)
        self.assertTrue(all(len(token) >= 32 for token in tokens))
        self.assertEqual(reply["configuredEnvironments"], [])
        self.bridge.ok("POST", "/push", register(deviceToken="ffff0000"))
        status = self.bridge.ok("GET", "/push")
        self.assertEqual([device["installationID"] for device in status["devices"]], [INSTALLATION])
        # The status is shown on every paired device: tokens stay on the bridge.
        text = json.dumps(status)
        self.assertNotIn("ffff0000", text)
        self.assertNotIn(tokens[0], text)

    def test_register_refuses_malformed_fields(self):
        cases = {
            "lower-case installation id": register(installationID=INSTALLATION.lower()),
            "installation id not a UUID": register(installationID="X" * 36),
            "empty token": register(deviceToken=""),
            "token with spaces": register(deviceToken="a b"),
            "unknown environment": register(environment="staging"),
            "question switch not a Boolean": register(includeQuestionText="yes"),
            "bridges not a list": register(bridges={}),
            "bridge without identity": register(bridges=[{"profileID": "p", "name": "", "endpoint": ""}]),
            "six bridges": register(bridges=[{"bridgeID": str(n), "profileID": str(n), "name": "", "endpoint": ""}
                                             for n in range(6)]),
        }
        for name, body in cases.items():
            with self.subTest(name):
                reply = self.bridge.post("/push", body)
                self.assertEqual(reply.status, 400, reply)
                self.assertTrue(reply.json["error"].endswith("."))
        self.assertEqual(self.bridge.ok("GET", "/push")["devices"], [])

    def test_set_route_needs_a_direct_primary_endpoint(self):
        route = {"action": "set-route", "installationID": INSTALLATION, "primaryBridgeID": "primary-id",
                 "relayToken": "t" * 43}
        for endpoint, status in (("https://desk.example.ts.net:8443", 200), ("http://127.0.0.1:19876", 200),
                                 ("http://localhost", 200), ("http://desk.example", 400),
                                 ("http://127.0.0.1.example", 400), ("icloud://HOST", 400), ("https://", 400)):
            with self.subTest(endpoint):
                reply = self.bridge.post("/push", dict(route, primaryEndpoint=endpoint))
                self.assertEqual(reply.status, status, reply)
        self.assertEqual(self.bridge.ok("GET", "/push")["routes"], 1)

    def test_import_key_checks_the_identity_and_keeps_the_key_private(self):
        cases = {
            "nine-letter team": import_key(teamID="ABCDE1234"),
            "lower-case key id": import_key(keyID="key1234567"),
            "not a PEM key": import_key(privateKey="hello"),
            "key over 4096 bytes": import_key(privateKey=KEY.replace("MIG", "M" * 4100)),
            "unknown environment": import_key(environment="sandbox"),
        }
        for name, body in cases.items():
            with self.subTest(name):
                self.assertEqual(self.bridge.post("/push", body).status, 400)
        self.assertEqual(self.bridge.ok("GET", "/push")["configuredEnvironments"], [])

        reply = self.bridge.ok("POST", "/push", import_key())
        self.assertEqual(reply, {"configuredEnvironments": ["production"]})
        status = self.bridge.ok("GET", "/push")
        self.assertEqual(status["configuredEnvironments"], ["production"])
        self.assertNotIn("MIGTAgEA", json.dumps(status))
        stored = os.path.join(self.bridge.state_dir, "push", "apns-keys.json")
        self.assertEqual(stat.S_IMODE(os.stat(stored).st_mode), 0o600)
        events = self.bridge.ok("GET", "/events?after=0&compact=1")
        self.assertNotIn("MIGTAgEA", json.dumps(events))
        self.assertNotIn("MIGTAgEA", self.bridge.log())
        # A new registration reports the environment that has a key.
        self.assertEqual(self.bridge.ok("POST", "/push", register())["configuredEnvironments"], ["production"])

    def test_a_test_push_is_recorded_with_why_it_was_not_sent(self):
        self.bridge.ok("POST", "/push", {"action": "test"})
        self.bridge.ok("POST", "/push", {"action": "test"})
        status = self.bridge.ok("GET", "/push")
        self.assertEqual(status["deliveryCounts"], {"notSent": 2})
        self.assertEqual([entry["status"] for entry in status["recentErrors"]], ["Test not sent"] * 2)
        self.assertIn("sends no Apple pushes", status["recentErrors"][0]["reason"])

    def test_a_waiting_request_is_recorded_once_per_registered_device(self):
        reader = EventReader(self.bridge)
        start_turn(self.bridge, "run make test")
        reader.wait_for(lambda r: r.last.get("pending"), message="a pending request")
        # Nobody registered yet: nothing would have been sent.
        self.assertEqual(self.bridge.ok("GET", "/push")["recentErrors"], [])
        self.bridge.ok("POST", "/push", register())
        self.bridge.ok("POST", "/push", register(installationID=str(uuid.uuid4()).upper()))
        start_turn(self.bridge, "run make lint")
        status = wait_until(lambda: (lambda s: s if len(s["recentErrors"]) == 2 else None)(
            self.bridge.ok("GET", "/push")), message="two unsent pushes")
        self.assertEqual([entry["status"] for entry in status["recentErrors"]], ["Not sent", "Not sent"])
        self.assertEqual(status["deliveryCounts"], {"notSent": 2})

    def test_unknown_action_is_refused(self):
        self.assertEqual(self.bridge.post("/push", {"action": "send"}).status, 400)


class OldBridgePushTest(unittest.TestCase):
    def test_bridges_below_build_55_have_no_push_route(self):
        bridge = Bridge(args=["--build", "54"]).start()
        self.addCleanup(bridge.cleanup)
        self.assertEqual(bridge.get("/push").status, 404)
        self.assertEqual(bridge.post("/push", {"action": "test"}).status, 404)


if __name__ == "__main__":
    unittest.main()

"""Pairing codes: who may make them, one use, expiry and the lockout."""

import json
import os
import stat
import unittest

from tests.Bridge.bridge_fixture import Bridge, wait_until


class PairingTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().start(wait_online=False)
        self.addCleanup(self.bridge.cleanup)

    def start_code(self):
        reply = self.bridge.ok("POST", "/pair/start", {})
        return reply["code"], reply["expiresIn"]

    def test_a_code_is_redeemed_once_for_a_working_token(self):
        code, expires = self.start_code()
        self.assertRegex(code, r"^[0-9]{6}$")
        self.assertEqual(expires, 180)

        redeemed = self.bridge.request("POST", "/pair/redeem", {"code": code}, token=None)
        self.assertEqual(redeemed.status, 200, redeemed)
        token = redeemed.json["token"]
        self.assertNotEqual(token, self.bridge.token)
        self.assertEqual(self.bridge.get("/health", token=token).status, 200)
        self.assertEqual(self.bridge.get("/events?after=0", token=token).status, 200)

        again = self.bridge.request("POST", "/pair/redeem", {"code": code}, token=None)
        self.assertEqual(again.status, 403)
        self.assertIn("pairing code", again.json["error"])

    def test_a_used_code_is_reported_by_event_and_snapshot(self):
        before = self.bridge.ok("GET", "/events?after=0&snapshot=1")
        self.assertEqual(before["redeemedPairingCodes"], [])
        code, _ = self.start_code()
        unused, _ = self.start_code()
        self.bridge.ok("POST", "/pair/redeem", {"code": code}, token=None)
        reply = self.bridge.ok("GET", "/events?after=%d&snapshot=1" % before["cursor"])
        used = [event["message"] for event in reply["events"]
                if event["message"].get("method") == "bridge/pairing/redeemed"]
        self.assertEqual(len(used), 1)
        self.assertEqual(used[0]["params"], {"code": code})
        self.assertEqual(reply["redeemedPairingCodes"], [code])
        self.assertNotIn(unused, json.dumps(reply))

    def test_issued_tokens_are_stored_hashed_and_private(self):
        code, _ = self.start_code()
        token = self.bridge.ok("POST", "/pair/redeem", {"code": code}, token=None)["token"]
        path = os.path.join(self.bridge.state_dir, "paired-tokens.json")
        with open(path, "r", encoding="utf-8") as handle:
            stored = handle.read()
        self.assertNotIn(token, stored)
        self.assertEqual(len(json.loads(stored)["tokens"]), 1)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.bridge.state_dir).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.bridge.state_dir, "pairing-token")).st_mode), 0o600)
        self.assertNotIn(token, self.bridge.log())
        self.assertNotIn(self.bridge.token, self.bridge.log())

    def test_only_this_computers_token_from_loopback_may_make_codes(self):
        code, _ = self.start_code()
        paired = self.bridge.ok("POST", "/pair/redeem", {"code": code}, token=None)["token"]
        cases = [
            ("paired device token", paired, {}),
            ("no token", None, {}),
            ("forwarded from another machine", self.bridge.token, {"X-Forwarded-For": "100.64.0.7"}),
            ("forwarded header", self.bridge.token, {"Forwarded": "for=100.64.0.7"}),
        ]
        for name, token, headers in cases:
            with self.subTest(name):
                reply = self.bridge.request("POST", "/pair/start", {}, token=token, headers=headers)
                self.assertIn(reply.status, (401, 403))
                self.assertTrue(reply.json["error"])

    def test_codes_that_are_not_six_ascii_digits_are_counted_refusals(self):
        code, _ = self.start_code()
        cases = [
            ("no code", b'{}'),
            ("code as a number", b'{"code": 123456}'),
            ("code with spaces", b'{"code": " 12345 "}'),
            ("a lone surrogate", b'{"code": "12345\\ud800"}'),
        ]
        for name, raw in cases:
            with self.subTest(name):
                reply = self.bridge.request("POST", "/pair/redeem", raw=raw, token=None)
                self.assertEqual(reply.status, 400, reply)
                self.assertTrue(reply.json["error"])
        # Each counted as a guess: one more makes five, and even the right code is locked out.
        self.assertEqual(self.bridge.request("POST", "/pair/redeem", {"code": "Arabic \u0661"}, token=None).status, 400)
        self.assertEqual(self.bridge.request("POST", "/pair/redeem", {"code": code}, token=None).status, 429)

    def test_requests_a_web_page_could_send_are_refused_without_counting(self):
        code, _ = self.start_code()
        cases = [
            ("from a page", {"Origin": "https://example.com"}, b'{"code": "000000"}'),
            ("as plain text", {"Content-Type": "text/plain"}, b'{"code": "000000"}'),
            ("as a form", {"Content-Type": "application/x-www-form-urlencoded"}, b"code=000000"),
            ("without a type", {"Content-Type": ""}, b'{"code": "000000"}'),
        ]
        for _ in range(3):  # far more than the lockout allows
            for name, headers, raw in cases:
                with self.subTest(name):
                    reply = self.bridge.request("POST", "/pair/redeem", raw=raw, token=None, headers=headers)
                    self.assertIn(reply.status, (403, 415), reply)
                    self.assertTrue(reply.json["error"])
        self.assertEqual(self.bridge.request("POST", "/pair/redeem", {"code": code}, token=None).status, 200)

    def test_five_wrong_codes_lock_redemption_even_for_the_right_code(self):
        code, _ = self.start_code()
        wrong = "%06d" % ((int(code) + 1) % 1000000)
        for attempt in range(5):
            reply = self.bridge.request("POST", "/pair/redeem", {"code": wrong}, token=None)
            self.assertEqual(reply.status, 403, "attempt %d" % attempt)
        locked = self.bridge.request("POST", "/pair/redeem", {"code": code}, token=None)
        self.assertEqual(locked.status, 429)
        self.assertTrue(locked.json["error"])
        fresh, _ = self.start_code()
        self.assertEqual(self.bridge.request("POST", "/pair/redeem", {"code": fresh}, token=None).status, 429)


class PairingTimingTest(unittest.TestCase):
    def test_an_expired_code_is_refused(self):
        bridge = Bridge(args=["--pairing-ttl", "0"]).start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        reply = bridge.ok("POST", "/pair/start", {})
        self.assertEqual(reply["expiresIn"], 0)
        refused = bridge.request("POST", "/pair/redeem", {"code": reply["code"]}, token=None)
        self.assertEqual(refused.status, 403)

    def test_the_lockout_ends(self):
        bridge = Bridge(args=["--pairing-lockout", "0.2"]).start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        for _ in range(5):
            bridge.request("POST", "/pair/redeem", {"code": "000000x"}, token=None)
        def redeems():
            code = bridge.ok("POST", "/pair/start", {})["code"]
            return bridge.request("POST", "/pair/redeem", {"code": code}, token=None).status == 200

        wait_until(redeems, timeout=10, interval=0.1, message="the lockout to end")


class PairingUnitTest(unittest.TestCase):
    """The rules of the code store with a clock the test controls."""

    def setUp(self):
        from security import Pairing

        self.now = [1000.0]
        self.pairing = Pairing(ttl=180, lockout=300, clock=lambda: self.now[0])

    def refused_with(self, code):
        from security import Refusal

        with self.assertRaises(Refusal) as caught:
            self.pairing.redeem(code)
        return caught.exception.status

    def test_expiry_is_exact(self):
        code, _ = self.pairing.start()
        self.now[0] += 179.9
        self.pairing.redeem(code)
        second, _ = self.pairing.start()
        self.now[0] += 180.0
        self.assertEqual(self.refused_with(second), 403)

    def test_failures_older_than_a_minute_do_not_count(self):
        code, _ = self.pairing.start()
        for _ in range(4):
            self.refused_with("999999x")
        self.now[0] += 61
        self.refused_with("999999x")  # only one failure within the last minute now
        self.pairing.redeem(code)

    def test_malformed_codes_count_like_wrong_ones(self):
        code, _ = self.pairing.start()
        malformed = (None, "", "12345", "1234567", "12345a", "\u0661\u0662\u0663\u0664\u0665\u0666", "12\ud80034")
        statuses = [self.refused_with(value) for value in malformed]
        # Five make the lockout, as five wrong codes would.
        self.assertEqual(statuses, [400] * 5 + [429] * 2)
        self.assertEqual(self.refused_with(code), 429)

    def test_lockout_lasts_its_time_and_drops_open_codes(self):
        code, _ = self.pairing.start()
        for _ in range(5):
            self.refused_with("x")
        self.now[0] += 299
        self.assertEqual(self.refused_with(code), 429)
        self.now[0] += 2
        self.assertEqual(self.refused_with(code), 403)  # the code was dropped by the lockout
        fresh, _ = self.pairing.start()
        self.pairing.redeem(fresh)


if __name__ == "__main__":
    unittest.main()

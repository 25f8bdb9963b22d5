"""POST "/shutdown": the busy refusal, the forced stop and the closed port."""

import threading
import unittest

from tests.Bridge.bridge_fixture import Bridge, EventReader, start_turn


class ShutdownTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().start()
        self.addCleanup(self.bridge.cleanup)

    def test_a_busy_bridge_refuses_until_forced_then_stops_listening_and_exits(self):
        reader = EventReader(self.bridge)
        thread, turn = start_turn(self.bridge, "run deploy")
        reader.wait_for(lambda r: r.last.get("pending"), message="a pending approval")

        # What a stop's busy check reads: a running turn and a waiting request.
        snapshot = self.bridge.ok("GET", "/events?snapshot=1")
        self.assertEqual(snapshot["activeTurns"], {thread: turn})
        self.assertEqual(len(snapshot["pending"]), 1)

        for body in ({}, {"force": False}):
            with self.subTest(body=body):
                refused = self.bridge.post("/shutdown", body)
                self.assertEqual(refused.status, 409)
                self.assertIn("pending requests", refused.json["error"])
        self.assertEqual(self.bridge.post("/shutdown", {"force": "yes"}).status, 400)
        self.assertEqual(self.bridge.get("/health").status, 200)

        stopped = self.bridge.post("/shutdown", {"force": True})
        self.assertEqual(stopped.status, 200)
        # The listening socket is closed before the process is gone.
        self.assertTrue(self.bridge.refuses_connections())
        self.assertEqual(self.bridge.wait_exit(), 0)

    def test_an_idle_bridge_stops_without_force(self):
        self.assertEqual(self.bridge.post("/shutdown", {"force": False}).status, 200)
        self.assertTrue(self.bridge.refuses_connections())
        self.assertEqual(self.bridge.wait_exit(), 0)

    def test_a_paired_device_cannot_stop_the_bridge(self):
        code = self.bridge.ok("POST", "/pair/start", {})["code"]
        paired = self.bridge.ok("POST", "/pair/redeem", {"code": code}, token=None)["token"]
        refused = self.bridge.post("/shutdown", {"force": True}, token=paired)
        self.assertEqual(refused.status, 403)
        self.assertEqual(self.bridge.get("/health").status, 200)

    def test_a_held_poll_is_released_by_the_shutdown(self):
        result = {}
        sequence = self.bridge.ok("GET", "/health")["sequence"]

        def poll():
            try:
                result["status"] = self.bridge.get("/events?after=%d&wait=20" % sequence, timeout=30).status
            except OSError as error:
                result["status"] = error

        thread = threading.Thread(target=poll)
        thread.start()
        self.assertEqual(self.bridge.post("/shutdown", {}).status, 200)
        self.bridge.wait_exit()
        thread.join(10)
        self.assertFalse(thread.is_alive())


if __name__ == "__main__":
    unittest.main()

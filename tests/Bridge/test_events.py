"""The event stream: long poll, cursor, snapshot keys, gap and epoch."""

import threading
import unittest

from tests.Bridge.bridge_fixture import Bridge

from events import EventLog  # noqa: E402  (found through the fixture's path)

SNAPSHOT_KEYS = {
    "projects": list,
    "chatTitles": dict,
    "hiddenChats": list,
    "releasedChats": dict,
    "workspaceRevisions": dict,
    "pendingWorkspaces": dict,
    "threadWorkspaces": dict,
    "approvedApplications": list,
    "chatActivity": dict,
    "bridgeBuild": str,
    "unreadCompletions": dict,
    "completionRevision": int,
    "activeTurns": dict,
    "pending": list,
    "outgoingProjectRequests": list,
}


class EventStreamTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge().start()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.cleanup()

    def sequence(self):
        return self.bridge.ok("GET", "/health")["sequence"]

    def test_a_held_poll_answers_as_soon_as_something_changes(self):
        cursor = self.sequence()
        result = {}

        def poll():
            # The longest hold the bridge grants: only the change can end it within the bound below.
            result["reply"] = self.bridge.ok("GET", "/events?after=%d&compact=1&wait=25" % cursor, timeout=40)

        thread = threading.Thread(target=poll)
        thread.start()
        # Whether the change lands before or during the hold, the poll must not run to its end.
        self.bridge.ok("POST", "/settings", {"name": "Studio"})
        thread.join(20)
        self.assertFalse(thread.is_alive())
        reply = result["reply"]
        self.assertEqual([e["message"]["method"] for e in reply["events"]], ["bridge/settings/changed"])
        event = reply["events"][0]
        self.assertEqual(event["sequence"], cursor + 1)
        self.assertIsInstance(event["at"], float)
        self.assertIsInstance(event["message"]["params"], dict)
        self.assertEqual(reply["cursor"], cursor + 1)
        self.assertIs(reply["gap"], False)

    def test_an_idle_poll_waits_then_answers_with_the_same_cursor(self):
        cursor = self.sequence()
        order = []

        def poll():
            order.append(("poll", self.bridge.ok("GET", "/events?after=%d&compact=1&wait=1" % cursor)))

        thread = threading.Thread(target=poll)
        thread.start()
        # A request made after the poll began is answered first: the poll is still waiting.
        order.append(("health", self.bridge.ok("GET", "/health")))
        thread.join(15)
        self.assertEqual([name for name, _ in order], ["health", "poll"])
        reply = order[1][1]
        self.assertEqual(reply["events"], [])
        self.assertEqual(reply["cursor"], cursor)
        self.assertEqual(reply["pending"], [])

    def test_events_come_in_order_with_increasing_sequences(self):
        cursor = self.sequence()
        for name in ("A", "B", "C"):
            self.bridge.ok("POST", "/settings", {"name": name})
        reply = self.bridge.ok("GET", "/events?after=%d" % cursor)
        sequences = [event["sequence"] for event in reply["events"]]
        self.assertEqual(sequences, [cursor + 1, cursor + 2, cursor + 3])
        later = self.bridge.ok("GET", "/events?after=%d" % (cursor + 2))
        self.assertEqual([event["sequence"] for event in later["events"]], [cursor + 3])

    def test_snapshot_and_compact_replies_carry_the_keys_clients_read(self):
        full = self.bridge.ok("GET", "/events?after=0&snapshot=1&compact=1&wait=0")
        for key, kind in SNAPSHOT_KEYS.items():
            with self.subTest(key):
                self.assertIsInstance(full[key], kind)
        self.assertEqual(full["bridgeBuild"], self.bridge.ok("GET", "/health")["build"])
        compact = self.bridge.ok("GET", "/events?after=%d&compact=1&wait=0" % self.sequence())
        for key in ("cursor", "pending", "activeTurns", "outgoingProjectRequests"):
            self.assertIn(key, compact)
        self.assertNotIn("projects", compact)
        plain = self.bridge.ok("GET", "/events?after=%d" % self.sequence())
        self.assertIn("projects", plain)

    def test_a_cursor_ahead_of_the_log_is_a_gap_and_restarts_at_the_current_position(self):
        sequence = self.sequence()
        reply = self.bridge.ok("GET", "/events?after=%d&wait=5" % (sequence + 100))
        self.assertIs(reply["gap"], True)
        self.assertEqual(reply["cursor"], sequence)
        self.assertEqual(reply["events"], [])


class GapAndEpochTest(unittest.TestCase):
    def test_a_cursor_older_than_the_kept_log_gets_a_gap(self):
        bridge = Bridge(args=["--event-capacity", "3"]).start()
        self.addCleanup(bridge.cleanup)
        start = bridge.ok("GET", "/health")["sequence"]
        for index in range(6):
            bridge.ok("POST", "/settings", {"name": "n%d" % index})
        reply = bridge.ok("GET", "/events?after=%d" % start)
        self.assertIs(reply["gap"], True)
        self.assertEqual(len(reply["events"]), 3)
        self.assertEqual(reply["cursor"], start + 6)
        caught_up = bridge.ok("GET", "/events?after=%d" % (start + 3))
        self.assertIs(caught_up["gap"], False)

    def test_the_epoch_changes_when_the_bridge_starts_again(self):
        bridge = Bridge().start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        first = bridge.ok("GET", "/health")
        bridge.stop()
        bridge.start(wait_online=False)
        second = bridge.ok("GET", "/health")
        self.assertNotEqual(first["eventEpoch"], second["eventEpoch"])
        self.assertEqual(first["bridgeID"], second["bridgeID"])


class EventLogTest(unittest.TestCase):
    """The log's cursor rules on their own."""

    def test_cursor_rules(self):
        log = EventLog(capacity=2)
        for index in range(4):
            log.append("m", {"i": index})
        cases = [
            # after, expected sequences, gap
            (0, [3, 4], True),
            (1, [3, 4], True),
            (2, [3, 4], False),
            (3, [4], False),
            (4, [], False),
            (9, [], True),
        ]
        for after, sequences, gap in cases:
            with self.subTest(after=after):
                events, cursor, found_gap = log.read(after)
                self.assertEqual([e["sequence"] for e in events], sequences)
                self.assertEqual(found_gap, gap)
                self.assertEqual(cursor, 4)

    def test_a_closed_log_releases_waiting_polls(self):
        log = EventLog()
        done = threading.Event()

        def wait():
            log.read(0, wait=30)
            done.set()

        threading.Thread(target=wait, daemon=True).start()
        log.close()
        self.assertTrue(done.wait(5))


if __name__ == "__main__":
    unittest.main()

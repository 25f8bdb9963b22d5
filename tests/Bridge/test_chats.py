"""A chat's preferences (rename, hide, restore) and its hand-off to the desktop application."""

import json
import os
import unittest

from tests.Bridge.bridge_fixture import Bridge, EventReader, start_turn, wait_until


def snapshot(bridge):
    return bridge.ok("GET", "/events?after=0&snapshot=1")


def followed(reader, key):
    """The value of a snapshot key that a compact poll brought along with an event."""
    reader.wait_for(lambda r: key in r.last, message=key)
    return reader.last[key]


class ChatPreferencesTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().start()
        self.addCleanup(self.bridge.cleanup)
        self.thread = self.bridge.rpc("thread/start", {"cwd": self.bridge.home})["thread"]["id"]

    def prefer(self, action, name="", thread=None):
        body = {"threadId": thread or self.thread, "action": action, "name": name}
        return self.bridge.post("/chats/preferences", body)

    def test_rename_hide_and_restore_reach_every_client(self):
        other = EventReader(self.bridge)

        renamed = self.prefer("rename", "  Launch plan  ")
        self.assertEqual(renamed.status, 200, renamed)
        self.assertEqual(renamed.json, {"chatTitles": {self.thread: "  Launch plan  "}, "hiddenChats": []})
        # The agent has the name too, so the desktop application shows it.
        listed = self.bridge.rpc("thread/list", {})["data"]
        self.assertEqual([t.get("name") for t in listed if t["id"] == self.thread], ["  Launch plan  "])
        # Another client's compact poll brings the changed keys with the event.
        other.wait_method("bridge/chatPreferences/changed", threadId=self.thread, action="rename")
        self.assertEqual(followed(other, "chatTitles"), {self.thread: "  Launch plan  "})

        hidden = self.prefer("hide")
        self.assertEqual(hidden.json["hiddenChats"], [self.thread])
        self.assertEqual(hidden.json["chatTitles"], {self.thread: "  Launch plan  "})
        self.assertEqual(self.prefer("hide").json["hiddenChats"], [self.thread])
        other.wait_method("bridge/chatPreferences/changed", threadId=self.thread, action="hide")
        self.assertEqual(followed(other, "hiddenChats"), [self.thread])

        restored = self.prefer("restore")
        self.assertEqual(restored.json["hiddenChats"], [])
        self.assertEqual(self.prefer("restore").json["hiddenChats"], [])
        other.wait_method("bridge/chatPreferences/changed", threadId=self.thread, action="restore")

        # Polls without such an event stay compact.
        other.events.clear()
        self.bridge.ok("POST", "/settings", {"name": "Studio"})
        other.wait_method("bridge/settings/changed")
        self.assertNotIn("chatTitles", other.last)

    def test_preferences_outlive_the_process(self):
        self.prefer("rename", "Kept")
        self.prefer("hide")
        self.bridge.stop()
        self.bridge.start()
        kept = snapshot(self.bridge)
        self.assertEqual((kept["chatTitles"], kept["hiddenChats"]), ({self.thread: "Kept"}, [self.thread]))

    def test_refused_changes_leave_the_preferences_alone(self):
        self.prefer("rename", "Before")
        cases = (
            ("no chat", {"action": "hide", "name": ""}, 400),
            ("empty chat", {"threadId": "", "action": "hide", "name": ""}, 400),
            ("chat as a number", {"threadId": 7, "action": "hide", "name": ""}, 400),
            ("unknown action", {"threadId": self.thread, "action": "delete", "name": ""}, 400),
            ("no action", {"threadId": self.thread, "name": "x"}, 400),
            ("rename without a name", {"threadId": self.thread, "action": "rename"}, 400),
            ("blank name", {"threadId": self.thread, "action": "rename", "name": " \n "}, 400),
            ("name as a number", {"threadId": self.thread, "action": "rename", "name": 5}, 400),
            ("name too long", {"threadId": self.thread, "action": "rename", "name": "x" * 1001}, 400),
            ("a chat the agent does not know", {"threadId": "missing", "action": "rename", "name": "x"}, 400),
        )
        for name, body, status in cases:
            with self.subTest(name):
                reply = self.bridge.post("/chats/preferences", body)
                self.assertEqual(reply.status, status, reply)
                self.assertTrue(reply.json["error"].strip())
        kept = snapshot(self.bridge)
        self.assertEqual((kept["chatTitles"], kept["hiddenChats"]), ({self.thread: "Before"}, []))


class HandOffTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().start()
        self.addCleanup(self.bridge.cleanup)
        self.thread = self.bridge.rpc("thread/start", {"cwd": self.bridge.home})["thread"]["id"]

    def hand_off(self, action, thread=None):
        return self.bridge.post("/chats/handoff", {"threadId": thread or self.thread, "action": action})

    def test_release_settles_and_reclaim_takes_the_chat_back(self):
        reader = EventReader(self.bridge)
        released = self.hand_off("release")
        self.assertEqual(released.status, 200, released)
        self.assertEqual(released.json, {"releasedChats": {self.thread: "unloading"}})

        reader.wait_method("bridge/releasedChats/changed", threadId=self.thread, state="released")
        self.assertEqual(followed(reader, "releasedChats"), {self.thread: "released"})
        self.assertEqual(snapshot(self.bridge)["releasedChats"], {self.thread: "released"})
        # Releasing a released chat again keeps it released.
        self.assertEqual(self.hand_off("release").json["releasedChats"], {self.thread: "released"})

        reclaimed = self.hand_off("reclaim")
        self.assertEqual(reclaimed.json, {"releasedChats": {}})
        reader.wait_method("bridge/releasedChats/changed", threadId=self.thread, state="")
        self.assertEqual(followed(reader, "releasedChats"), {})
        self.assertEqual(self.hand_off("reclaim").json, {"releasedChats": {}})

    def test_a_running_turn_is_not_handed_over(self):
        reader = EventReader(self.bridge)
        start_turn(self.bridge, "run make", thread_id=self.thread)
        reader.wait_for(lambda r: r.last.get("activeTurns", {}).get(self.thread), message="the running turn")
        busy = self.hand_off("release")
        self.assertEqual(busy.status, 409, busy)
        self.assertIn("running turn", busy.json["error"])
        self.assertEqual(snapshot(self.bridge)["releasedChats"], {})

    def test_malformed_hand_offs_are_refused(self):
        for name, body in (("no chat", {"action": "release"}), ("empty chat", {"threadId": "", "action": "release"}),
                           ("unknown action", {"threadId": self.thread, "action": "give"}),
                           ("action as a flag", {"threadId": self.thread, "action": True})):
            with self.subTest(name):
                reply = self.bridge.post("/chats/handoff", body)
                self.assertEqual(reply.status, 400, reply)
                self.assertTrue(reply.json["error"].strip())
        self.assertEqual(snapshot(self.bridge)["releasedChats"], {})


class HandOffWithoutAgentTest(unittest.TestCase):
    def test_a_release_is_uncertain_while_the_agent_is_down(self):
        bridge = Bridge(agent="codex", env={"PATH": "/nonexistent"}).start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        thread = "t-1"
        for attempt in ("first", "checked again"):
            with self.subTest(attempt):
                self.assertEqual(bridge.ok("POST", "/chats/handoff", {"threadId": thread, "action": "release"}),
                                 {"releasedChats": {thread: "unloading"}})
                wait_until(lambda: snapshot(bridge)["releasedChats"] == {thread: "uncertain"},
                           message="the unconfirmed release")

    def test_a_release_cut_short_by_a_restart_is_uncertain(self):
        bridge = Bridge()
        self.addCleanup(bridge.cleanup)
        os.makedirs(bridge.state_dir, mode=0o700)
        with open(os.path.join(bridge.state_dir, "bridge-state.json"), "w", encoding="utf-8") as handle:
            json.dump({"releasedChats": {"a": "unloading", "b": "released", "c": 3}}, handle)
        bridge.start(wait_online=False)
        self.assertEqual(snapshot(bridge)["releasedChats"], {"a": "uncertain", "b": "released"})


class OlderBuildsTest(unittest.TestCase):
    def test_routes_appear_with_their_builds(self):
        # preferences from build 49, hand-off from build 40
        for build, preferences, handoff in ((39, 404, 404), (40, 404, 200), (48, 404, 200), (49, 200, 200)):
            with self.subTest(build=build):
                bridge = Bridge(args=["--build", str(build)]).start(wait_online=False)
                self.addCleanup(bridge.cleanup)
                hide = bridge.post("/chats/preferences", {"threadId": "t", "action": "hide", "name": ""})
                self.assertEqual(hide.status, preferences, hide)
                release = bridge.post("/chats/handoff", {"threadId": "t", "action": "release"})
                self.assertEqual(release.status, handoff, release)
                for refused, path in ((hide, "/chats/preferences"), (release, "/chats/handoff")):
                    if refused.status == 404:
                        self.assertEqual(refused.json["error"], "The bridge has no request at %s." % path)
                state = snapshot(bridge)
                self.assertEqual(state["hiddenChats"], ["t"] if preferences == 200 else [])
                self.assertEqual(list(state["releasedChats"]), ["t"] if handoff == 200 else [])


if __name__ == "__main__":
    unittest.main()

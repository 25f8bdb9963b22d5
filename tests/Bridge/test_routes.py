"""Settings, projects, workspaces, read marks, files, desktop and collaboration."""

import base64
import hashlib
import os
import stat
import struct
import unittest
import zlib

from tests.Bridge.bridge_fixture import Bridge, EventReader, start_turn


class SettingsAndProjectsTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().start()
        self.addCleanup(self.bridge.cleanup)

    def test_settings_are_read_and_saved(self):
        initial = self.bridge.ok("GET", "/settings")
        self.assertIsInstance(initial["name"], str)
        self.assertIs(initial["closeCodexWhenIdle"], True)
        saved = self.bridge.ok("POST", "/settings", {"name": "  Studio  ", "closeCodexWhenIdle": False})
        self.assertEqual((saved["name"], saved["closeCodexWhenIdle"]), ("Studio", False))
        self.assertEqual(self.bridge.ok("GET", "/settings")["name"], "Studio")
        self.assertEqual(self.bridge.post("/settings", {"publicEndpoint": "http://100.64.0.1"}).status, 400)

    def test_projects_are_made_as_folders_and_listed(self):
        created = self.bridge.ok("POST", "/projects", {"name": "Widget", "group": ""})
        self.assertTrue(os.path.isdir(created["path"]))
        self.assertEqual(os.path.basename(created["path"]), "Widget")
        self.assertEqual(created["originBridgeID"], self.bridge.ok("GET", "/health")["bridgeID"])
        for key in ("id", "name", "path", "kind", "originBridgeID", "group"):
            self.assertIsInstance(created["project"][key], str)
        self.assertEqual(self.bridge.ok("GET", "/projects")["projects"], [created["project"]])
        self.assertEqual(self.bridge.post("/projects", {"name": "Widget", "group": ""}).status, 409)

        for name, body in (("no name", {"group": ""}), ("blank name", {"name": "  ", "group": ""}),
                           ("slash", {"name": "a/b", "group": ""}), ("parent", {"name": "..", "group": ""}),
                           ("name as a number", {"name": 3, "group": ""}),
                           ("group as a list", {"name": "x", "group": []})):
            with self.subTest(name):
                reply = self.bridge.post("/projects", body)
                self.assertEqual(reply.status, 400)
                self.assertTrue(reply.json["error"])
        self.assertEqual(len(self.bridge.ok("GET", "/projects")["projects"]), 1)

    def test_project_threads_list_the_chats_working_in_the_project(self):
        project = self.bridge.ok("POST", "/projects", {"name": "Widget", "group": "Apps"})
        inside = self.bridge.rpc("thread/start", {"cwd": project["path"]})["thread"]["id"]
        nested = self.bridge.rpc("thread/start", {"cwd": os.path.join(project["path"], "src")})["thread"]["id"]
        sibling = self.bridge.rpc("thread/start", {"cwd": project["path"] + "-old"})["thread"]["id"]
        page = self.bridge.ok("GET", "/project-threads?project=%s" % project["id"])
        listed = {item["id"] for item in page["data"]}
        self.assertEqual(listed, {inside, nested})
        self.assertNotIn(sibling, listed)
        self.assertNotIn("nextCursor", page)
        for item in page["data"]:
            self.assertIsInstance(item["updatedAt"], (int, float))

    def test_a_chat_moves_folder_now_or_after_its_turn(self):
        reader = EventReader(self.bridge)
        first = self.bridge.ok("POST", "/projects", {"name": "One", "group": ""})["path"]
        second = self.bridge.ok("POST", "/projects", {"name": "Two", "group": ""})["path"]
        offered = self.bridge.ok("GET", "/workspaces")
        self.assertEqual([w["path"] for w in offered["workspaces"]], [first, second])
        self.assertTrue(all(isinstance(w["group"], str) and w["name"] for w in offered["workspaces"]))

        thread = self.bridge.rpc("thread/start", {"cwd": first})["thread"]["id"]
        moved = self.bridge.ok("POST", "/workspaces/thread", {"threadId": thread, "workspace": second, "revision": 0})
        self.assertEqual(moved["threadWorkspaces"], {thread: second})
        self.assertEqual(moved["workspaceRevisions"], {thread: 1})

        stale = self.bridge.post("/workspaces/thread", {"threadId": thread, "workspace": first, "revision": 0})
        self.assertEqual(stale.status, 409)
        foreign = self.bridge.post("/workspaces/thread", {"threadId": thread, "workspace": "/etc", "revision": 1})
        self.assertEqual(foreign.status, 400)

        # While a turn runs the choice waits, and applies when the turn ends.
        start_turn(self.bridge, "run build", thread_id=thread)
        reader.wait_for(lambda r: r.last.get("pending"), message="the running turn")
        waiting = self.bridge.ok("POST", "/workspaces/thread", {"threadId": thread, "workspace": first, "revision": 1})
        self.assertEqual(waiting["pendingWorkspaces"], {thread: first})
        self.assertEqual(waiting["threadWorkspaces"], {thread: second})
        self.bridge.rpc("turn/interrupt", {"threadId": thread})
        reader.wait_method("turn/completed", threadId=thread)
        snapshot = self.bridge.ok("GET", "/events?after=0&snapshot=1")
        self.assertEqual(snapshot["threadWorkspaces"], {thread: first})
        self.assertEqual(snapshot["pendingWorkspaces"], {})

    def test_read_marks_clear_unread_completions_by_revision(self):
        reader = EventReader(self.bridge)
        thread, turn = start_turn(self.bridge, "hello")
        reader.wait_method("turn/completed", threadId=thread)
        before = self.bridge.ok("GET", "/events?after=0&snapshot=1")
        self.assertEqual(before["unreadCompletions"][thread], turn)

        other = self.bridge.ok("POST", "/chats/read", {"threadId": thread, "turnId": "older-turn"})
        self.assertEqual(other["unreadCompletions"][thread], turn)
        self.assertEqual(other["completionRevision"], before["completionRevision"])

        read = self.bridge.ok("POST", "/chats/read", {"threadId": thread, "turnId": turn})
        self.assertNotIn(thread, read["unreadCompletions"])
        self.assertGreater(read["completionRevision"], before["completionRevision"])
        self.assertEqual(self.bridge.post("/chats/read", {"threadId": thread}).status, 400)


class FilesAndDesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge().start(wait_online=False)

    @classmethod
    def tearDownClass(cls):
        cls.bridge.cleanup()

    def test_attachments_are_served_by_their_digest(self):
        data = os.urandom(3000)
        digest = hashlib.sha256(data).hexdigest()
        folder = os.path.join(self.bridge.state_dir, "attachments")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, digest), "wb") as handle:
            handle.write(data)
        reply = self.bridge.get("/attachments/" + digest)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.data, data)
        for name, path in (("unknown", "/attachments/" + "0" * 64), ("upper case", "/attachments/" + digest.upper()),
                           ("escape", "/attachments/..%2Fpairing-token"), ("short", "/attachments/abc")):
            with self.subTest(name):
                refused = self.bridge.get(path)
                self.assertEqual(refused.status, 404)
                self.assertTrue(refused.json["error"])

    def test_prepared_downloads_are_served_as_bytes(self):
        folder = os.path.join(self.bridge.state_dir, "downloads", "build-7")
        os.makedirs(folder, exist_ok=True)
        data = b"\x00zip bytes\xff" * 10000
        with open(os.path.join(folder, "Widget.zip"), "wb") as handle:
            handle.write(data)
        reply = self.bridge.get("/downloads/file/build-7")
        self.assertEqual((reply.status, reply.data), (200, data))
        self.assertEqual(reply.headers["Content-Length"], str(len(data)))
        for path in ("/downloads/file/missing", "/downloads/file/..%2F..%2Fetc", "/downloads/file/a%00b"):
            with self.subTest(path):
                self.assertEqual(self.bridge.get(path).status, 404)

    def test_a_screenshot_is_a_png_with_its_frame(self):
        shot = self.bridge.ok("POST", "/desktop", {"action": "screenshot"})
        image = base64.b64decode(shot["image"])
        self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", image[16:24])
        self.assertEqual((width, height), (shot["width"], shot["height"]))
        self.assertEqual(zlib.crc32(image[12:29]) & 0xFFFFFFFF, struct.unpack(">I", image[29:33])[0])
        for key in ("windowId", "x", "y"):
            self.assertIn(key, shot)
        refused = self.bridge.post("/desktop", {"action": "click", "x": 1, "y": 2})
        self.assertEqual(refused.status, 501)
        self.assertTrue(refused.json["error"])


class DesktopDelegationTest(unittest.TestCase):
    def test_actions_run_through_the_applications_desktop_mode(self):
        bridge = Bridge()
        self.addCleanup(bridge.cleanup)
        fake = os.path.join(bridge.home, "fake-app")
        with open(fake, "w", encoding="utf-8") as handle:
            handle.write("#!/bin/sh\n"
                         "[ \"$1\" = --codex-ui ] || exit 3\n"
                         "read request\n"
                         "printf '{\"ok\": true, \"echo\": %s}' \"$request\"\n")
        os.chmod(fake, stat.S_IRWXU)
        bridge.extra_env = {"QUILLMAR_APP_EXECUTABLE": fake}
        bridge.start(wait_online=False)
        reply = bridge.ok("POST", "/desktop", {"action": "click", "x": 4})
        self.assertEqual(reply["echo"], {"action": "click", "x": 4})


class CollaborationTest(unittest.TestCase):
    def test_grant_then_link(self):
        bridge = Bridge().start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        project = bridge.ok("POST", "/projects", {"name": "Shared", "group": ""})
        body = {"sourceBridge": "b-1", "sourceThread": "t-1", "sourceName": "Studio / App", "project": project["id"]}
        grant = bridge.ok("POST", "/collaboration/grant", body)
        self.assertEqual(grant["bridgeID"], bridge.ok("GET", "/health")["bridgeID"])
        self.assertGreaterEqual(len(grant["token"]), 32)
        self.assertNotIn("endpoint", grant)  # no shared address is set

        bridge.ok("POST", "/settings", {"publicEndpoint": "https://studio.example.ts.net"})
        self.assertEqual(bridge.ok("POST", "/collaboration/grant", body)["endpoint"], "https://studio.example.ts.net")
        self.assertEqual(bridge.post("/collaboration/grant", dict(body, project="missing")).status, 404)
        self.assertEqual(bridge.post("/collaboration/grant", dict(body, sourceThread=7)).status, 400)
        with open(os.path.join(bridge.state_dir, "collaboration.json"), "r", encoding="utf-8") as handle:
            self.assertNotIn(grant["token"], handle.read())

        link = {"sourceThread": "t-1", "bridgeID": "ABC", "project": "p-1", "endpoint": "https://x.ts.net",
                "token": grant["token"], "name": "Shared"}
        self.assertEqual(bridge.ok("POST", "/collaboration/link", link), {"ok": True})
        self.assertEqual(bridge.post("/collaboration/link", dict(link, name=None)).status, 400)
        cleared = bridge.ok("POST", "/collaboration/link", {"action": "clear", "sourceThread": "t-1"})
        self.assertEqual(cleared["removed"], 1)

    def test_retrying_a_forwarded_request_it_does_not_hold_changes_nothing(self):
        bridge = Bridge().start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        link = {"sourceThread": "t-1", "bridgeID": "abc", "project": "p-1", "endpoint": "https://x.ts.net",
                "token": "t", "name": "Shared"}
        bridge.ok("POST", "/collaboration/link", link)
        path = os.path.join(bridge.state_dir, "collaboration.json")
        with open(path, "r", encoding="utf-8") as handle:
            before = handle.read()

        for request in ("unknown", ""):
            reply = bridge.ok("POST", "/collaboration/link", {"action": "retry-outbound", "id": request})
            self.assertEqual(reply, {"ok": True, "retried": False})
        self.assertEqual(bridge.post("/collaboration/link", {"action": "retry-outbound", "id": 7}).status, 400)
        self.assertEqual(bridge.post("/collaboration/link", {"action": "forget"}).status, 400)
        with open(path, "r", encoding="utf-8") as handle:
            self.assertEqual(handle.read(), before)
        self.assertEqual(bridge.ok("GET", "/events?after=0&wait=0")["outgoingProjectRequests"], [])


if __name__ == "__main__":
    unittest.main()

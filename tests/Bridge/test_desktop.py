"""Desktop actions through a stand-in for the application's "--codex-ui" mode."""

import json
import os
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

from tests.Bridge.bridge_fixture import BRIDGE_DIR, Bridge, wait_until

if BRIDGE_DIR not in sys.path:
    sys.path.insert(0, BRIDGE_DIR)

import desktop  # noqa: E402

# The stand-in reads the request, keeps a copy where the test says, and answers what the request's
# "answer" asks for: after "sleep" seconds, and with a child of its own when "child" is set.
STAND_IN = r'''#!/usr/bin/env python3
import json, os, subprocess, sys, time
request = json.loads(sys.stdin.read())
folder = os.environ["STAND_IN_FOLDER"]
marker = os.path.join(folder, "running")
try:
    os.close(os.open(marker, os.O_CREAT | os.O_EXCL))
except FileExistsError:
    print(json.dumps({"error": "two actions at once"}))
    sys.exit(0)
with open(os.path.join(folder, "requests"), "a") as handle:
    handle.write(json.dumps(request) + "\n")
if request.get("child"):
    child = subprocess.Popen(["sleep", "300"])
    with open(os.path.join(folder, "child"), "w") as handle:
        handle.write(str(child.pid))
time.sleep(request.get("sleep", 0))
os.unlink(marker)
answer = request.get("answer")
if answer == "handoff":
    answer = {"sent": True, "manual": False, "message": "Resume command sent to the verified ChatGPT chat."}
print(json.dumps(answer if answer is not None else {"ok": True}))
'''


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as handle:
            state = handle.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


class StandInTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="desktop-stand-in-")
        self.executable = os.path.join(self.folder, "quillmar")
        with open(self.executable, "w") as handle:
            handle.write(STAND_IN)
        os.chmod(self.executable, stat.S_IRWXU)
        self.environ = {"QUILLMAR_APP_EXECUTABLE": self.executable}
        os.environ["STAND_IN_FOLDER"] = self.folder
        self.addCleanup(os.environ.pop, "STAND_IN_FOLDER", None)

    def requests(self):
        with open(os.path.join(self.folder, "requests")) as handle:
            return [json.loads(line) for line in handle]


class DelegationTest(StandInTest):
    def test_the_modes_answer_is_the_reply_for_every_action(self):
        cases = (
            ("screenshot answered", {"action": "screenshot", "answer": {"image": "AAAA", "width": 2}}, None, {"image": "AAAA", "width": 2}),
            ("a refused screenshot is no picture", {"action": "screenshot", "answer": {"error": "No window."}}, 409, None),
            ("a refused click", {"action": "click", "answer": {"error": "Allow desktop control."}}, 409, None),
            ("a typed text", {"action": "type", "text": "hello"}, None, {"ok": True}),
        )
        for name, request, status, reply in cases:
            with self.subTest(name):
                if status is None:
                    self.assertEqual(desktop.perform(request, self.environ), reply)
                else:
                    with self.assertRaises(desktop.DesktopError) as raised:
                        desktop.perform(request, self.environ)
                    self.assertEqual(raised.exception.status, status)
                    self.assertEqual(raised.exception.message, request["answer"]["error"])

    def test_without_the_mode_only_a_screenshot_has_a_picture(self):
        self.assertIn("image", desktop.perform({"action": "screenshot"}, {}))
        with self.assertRaises(desktop.DesktopError) as raised:
            desktop.perform({"action": "click", "nx": 0.5, "ny": 0.5}, {})
        self.assertEqual(raised.exception.status, 501)

    def test_one_action_runs_at_a_time(self):
        results = []

        def act(index):
            try:
                results.append(desktop.perform({"action": "type", "text": str(index), "sleep": 0.2}, self.environ))
            except desktop.DesktopError as error:
                results.append(error.message)

        threads = [threading.Thread(target=act, args=(index,)) for index in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        self.assertEqual(results, [{"ok": True}] * 4)
        self.assertEqual(sorted(request["text"] for request in self.requests()), ["0", "1", "2", "3"])

    def test_a_run_past_its_time_is_ended_with_everything_it_started(self):
        child_file = os.path.join(self.folder, "child")

        def child_started():
            try:
                with open(child_file) as handle:
                    return handle.read().isdigit()
            except OSError:
                return False

        class PastItsTime(subprocess.Popen):
            """A run whose time is up as soon as the stand-in has started its child, however slow the machine."""

            timed_out = False

            def communicate(self, input=None, timeout=None):
                if self.timed_out:
                    return super().communicate(input, timeout)
                self.timed_out = True
                deadline = time.monotonic() + 60
                while not child_started() and time.monotonic() < deadline:
                    try:
                        return super().communicate(input, 0.05)
                    except subprocess.TimeoutExpired:
                        input = None  # sent already; a retry takes none
                raise subprocess.TimeoutExpired(self.args, timeout)

        with mock.patch.object(desktop.subprocess, "Popen", PastItsTime):
            with self.assertRaises(desktop.DesktopError) as raised:
                desktop.perform({"action": "type", "text": "x", "sleep": 300, "child": True}, self.environ)
        self.assertEqual(raised.exception.status, 504)
        with open(child_file) as handle:
            child = int(handle.read())
        wait_until(lambda: not running(child), timeout=30, message="the action's child ended")
        # The lock is free again: the next action runs.
        os.unlink(os.path.join(self.folder, "running"))
        self.assertEqual(desktop.perform({"action": "type", "text": "y"}, self.environ), {"ok": True})


class BridgeDesktopTest(StandInTest):
    def test_credentials_reach_the_mode_and_nothing_else(self):
        bridge = Bridge(env={"QUILLMAR_APP_EXECUTABLE": self.executable, "STAND_IN_FOLDER": self.folder}).start()
        self.addCleanup(bridge.cleanup)
        secret = "correct-horse-%d" % time.monotonic_ns()
        body = {"action": "browser-fill-login", "url": "https://site.example/", "username": "ann", "password": secret}
        self.assertEqual(bridge.ok("POST", "/desktop", body), {"ok": True})
        self.assertEqual(self.requests()[-1]["password"], secret)
        refused = bridge.post("/desktop", {"action": "click", "answer": {"error": "Focus changed."}})
        self.assertEqual(refused.status, 409, refused)
        bridge.stop()
        self.assertNotIn(secret, bridge.log())
        for folder, _, files in os.walk(bridge.state_dir):
            for name in files:
                with open(os.path.join(folder, name), "rb") as handle:
                    self.assertNotIn(secret.encode(), handle.read(), name)

    def test_a_release_hands_the_chat_to_the_desktop_application(self):
        cases = (("sent", "handoff", "released"), ("not sent", {"sent": False, "manual": True}, "uncertain"),
                 ("refused", {"error": "No desktop."}, "uncertain"))
        for name, answer, settled in cases:
            with self.subTest(name):
                # The stand-in answers from the request; the bridge's request carries no answer, so the
                # test's answer comes through a wrapper that adds it.
                wrapper = os.path.join(self.folder, "quillmar-" + name.replace(" ", "-"))
                with open(wrapper, "w") as handle:
                    handle.write("#!/usr/bin/env python3\nimport json, subprocess, sys\n"
                                 "request = json.loads(sys.stdin.read())\nrequest['answer'] = %s\n"
                                 "sys.stdout.write(subprocess.run([%r], input=json.dumps(request).encode(), "
                                 "stdout=subprocess.PIPE).stdout.decode())\n" % (json.dumps(answer), self.executable))
                os.chmod(wrapper, stat.S_IRWXU)
                bridge = Bridge(env={"QUILLMAR_APP_EXECUTABLE": wrapper, "STAND_IN_FOLDER": self.folder}).start()
                self.addCleanup(bridge.cleanup)
                self.assertEqual(bridge.ok("POST", "/chats/handoff", {"threadId": "t-1", "action": "release"}),
                                 {"releasedChats": {"t-1": "unloading"}})
                wait_until(lambda: bridge.ok("GET", "/events?after=0&snapshot=1").get("releasedChats") == {"t-1": settled},
                           timeout=60, message="the settled release")
                request = self.requests()[-1]
                self.assertEqual((request["action"], request["threadId"]), ("handoff-task", "t-1"))
                self.assertTrue(request["command"].strip())
                bridge.stop()


if __name__ == "__main__":
    unittest.main()

"""State kept across restarts, and the rule that picks the state folder."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

from tests.Bridge.bridge_fixture import (BRIDGE_DIR, Bridge, EventReader, clean_environment, copy_bridge, start_turn,
                                         wait_until)

import paths  # noqa: E402  (found through the fixture's path)
import reload  # noqa: E402


class RestartTest(unittest.TestCase):
    def test_identity_tokens_and_state_survive_a_restart(self):
        bridge = Bridge().start()
        self.addCleanup(bridge.cleanup)
        reader = EventReader(bridge)
        first = bridge.ok("GET", "/health")
        local_token = bridge.token
        code = bridge.ok("POST", "/pair/start", {})["code"]
        paired = bridge.ok("POST", "/pair/redeem", {"code": code}, token=None)["token"]
        bridge.ok("POST", "/settings", {"name": "Studio", "closeCodexWhenIdle": False})
        project = bridge.ok("POST", "/projects", {"name": "Widget", "group": "Apps"})
        thread, turn = start_turn(bridge, "keep this")
        reader.wait_method("turn/completed", threadId=thread)
        bridge.ok("POST", "/chat-approvals", {"threadId": thread, "enabled": True})

        bridge.ok("POST", "/shutdown", {})
        bridge.wait_exit()
        bridge.start()

        second = bridge.ok("GET", "/health")
        self.assertEqual(second["bridgeID"], first["bridgeID"])
        self.assertNotEqual(second["eventEpoch"], first["eventEpoch"])
        self.assertEqual(bridge.token, local_token)
        self.assertEqual(bridge.get("/health", token=paired).status, 200)
        self.assertEqual(bridge.ok("GET", "/settings"),
                         {"name": "Studio", "closeCodexWhenIdle": False, "publicEndpoint": ""})
        self.assertEqual(bridge.ok("GET", "/projects")["projects"], [project["project"]])
        self.assertEqual(bridge.ok("GET", "/chat-approvals")["threads"], [thread])
        snapshot = bridge.ok("GET", "/events?after=0&snapshot=1")
        self.assertEqual(snapshot["unreadCompletions"], {thread: turn})
        self.assertIn(thread, snapshot["chatActivity"])
        self.assertIn(thread, [item["id"] for item in bridge.rpc("thread/list", {})["data"]])

    def test_damaged_state_files_fall_back_without_stopping_the_bridge(self):
        home = tempfile.mkdtemp(prefix="bridge-home-")
        state = os.path.join(home, "state")
        os.makedirs(state)
        for name, text in (("identity.json", "{broken"), ("bridge-state.json", '{"projects": "not a list"}'),
                           ("paired-tokens.json", "[]"), ("pairing-token", "\n")):
            with open(os.path.join(state, name), "w", encoding="utf-8") as handle:
                handle.write(text)
        bridge = Bridge(home=home).start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        health = bridge.ok("GET", "/health")
        self.assertRegex(health["bridgeID"], r"^[0-9a-f-]{36}$")
        self.assertEqual(bridge.ok("GET", "/projects")["projects"], [])
        self.assertTrue(bridge.token)


class ReloadTest(unittest.TestCase):
    """Updated files are loaded once the bridge has been idle, in the same process and port."""

    def copy_of_the_bridge(self):
        host = tempfile.mkdtemp(prefix="bridge-host-")
        self.addCleanup(shutil.rmtree, host, True)
        return copy_bridge(host)

    def update(self, folder, name, old, new):
        path = os.path.join(folder, name)
        with open(path, "r", encoding="utf-8") as handle:
            text = handle.read()
        self.assertIn(old, text)
        staged = path + ".new"
        with open(staged, "w", encoding="utf-8") as handle:
            handle.write(text.replace(old, new))
        os.replace(staged, path)

    def test_updated_files_are_loaded_when_idle_keeping_state_port_and_process(self):
        folder = self.copy_of_the_bridge()
        bridge = Bridge(launch=os.path.join(folder, "launch_bridge.py"), args=["--reload-idle", "0.5"]).start()
        self.addCleanup(bridge.cleanup)
        reader = EventReader(bridge)
        before = bridge.ok("GET", "/health")
        bridge.ok("POST", "/settings", {"name": "Kept"})
        thread, turn = start_turn(bridge, "before the update")
        reader.wait_method("turn/completed", threadId=thread)

        self.update(folder, "bridge.py", 'REQUEST_HANDLERS = [\n', 'REQUEST_HANDLERS = [\n    "updatedFiles",\n')
        os.unlink(bridge.ready_file)  # the restarted bridge writes it again; nothing here asks meanwhile
        wait_until(lambda: os.path.exists(bridge.ready_file), timeout=60, message="the restart")

        after = bridge.ok("GET", "/health")
        self.assertIn("updatedFiles", after["requestHandlers"])
        self.assertNotIn("updatedFiles", before["requestHandlers"])
        self.assertEqual((after["bridgePid"], after["bridgeID"]), (before["bridgePid"], before["bridgeID"]))
        self.assertNotEqual(after["eventEpoch"], before["eventEpoch"])
        self.assertIsNone(bridge.process.poll())
        self.assertEqual(bridge.ok("GET", "/settings")["name"], "Kept")
        snapshot = bridge.ok("GET", "/events?after=0&snapshot=1")
        self.assertEqual(snapshot["unreadCompletions"], {thread: turn})
        wait_until(lambda: bridge.ok("GET", "/health")["online"], message="the agent")
        self.assertIn(thread, [item["id"] for item in bridge.rpc("thread/list", {})["data"]])

    def test_files_that_do_not_compile_are_not_loaded(self):
        folder = self.copy_of_the_bridge()
        self.update(folder, "events.py", '"""', '"""\nthis is not python\n', )
        self.assertFalse(reload.loadable(folder))
        self.assertTrue(reload.loadable(BRIDGE_DIR))

    def test_broken_files_are_compiled_once_until_they_change(self):
        folder = self.copy_of_the_bridge()
        self.update(folder, "events.py", '"""', '"""\nthis is not python\n', )
        files = reload.WatchedFiles()
        compiled = []
        real_compile = compile

        def counting_compile(*args):
            compiled.append(args[1])
            return real_compile(*args)

        with unittest.mock.patch.object(reload, "compile", counting_compile, create=True):
            broken = files.fingerprint(folder)
            self.assertFalse(files.loadable())
            tried = len(compiled)
            self.assertEqual(files.fingerprint(folder), broken)
            self.assertFalse(files.loadable())
            self.assertEqual(len(compiled), tried)
            self.update(folder, "events.py", "this is not python\n", "")
            self.assertNotEqual(files.fingerprint(folder), broken)
            self.assertTrue(files.loadable())


class IdleReloadRuleTest(unittest.TestCase):
    """When updated files are loaded, with a clock and files the test controls."""

    def setUp(self):
        self.now = [1000.0]
        self.files = ["v1"]
        self.plan = reload.IdleReload("folder", idle=300, clock=lambda: self.now[0], read=lambda _: self.files[0])

    def after(self, seconds, busy=False, last_activity=0.0):
        self.now[0] += seconds
        return self.plan.due(busy, last_activity)

    def test_unchanged_files_are_never_reloaded(self):
        self.assertFalse(self.after(10000))

    def test_new_files_wait_out_the_idle_time_from_when_they_were_seen(self):
        self.files[0] = "v2"
        self.assertFalse(self.after(0))
        self.assertFalse(self.after(299))
        self.assertTrue(self.after(1))

    def test_work_holds_the_reload_and_the_idle_time_counts_from_its_end(self):
        self.files[0] = "v2"
        self.assertFalse(self.after(0))
        self.assertFalse(self.after(400, busy=True))  # a turn ran all the while
        self.assertFalse(self.after(299))
        self.assertTrue(self.after(1))

    def test_the_idle_time_counts_from_the_last_request(self):
        self.files[0] = "v2"
        self.assertFalse(self.after(0))
        answered = self.now[0] + 400
        self.assertFalse(self.after(400, last_activity=answered))
        self.assertFalse(self.after(299, last_activity=answered))
        self.assertTrue(self.after(1, last_activity=answered))

    def test_files_that_cannot_be_read_or_go_back_reset_the_wait(self):
        self.files[0] = "v2"
        self.after(0)
        self.files[0] = None  # halfway through an install
        self.assertFalse(self.after(200))
        self.files[0] = "v2"
        self.assertFalse(self.after(200))
        self.files[0] = "v1"
        self.assertFalse(self.after(400))


class StateFolderRuleTest(unittest.TestCase):
    """The owner-file rule that the application applies the same way."""

    UUID = "3d1219c7c4c5404aaa1f6d2a48adfda4"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="bridge-rule-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.host = os.path.join(self.root, "Host")
        os.makedirs(os.path.join(self.host, ".state"))
        self.machine_id = os.path.join(self.root, "machine-id")
        with open(self.machine_id, "w", encoding="utf-8") as handle:
            handle.write(self.UUID + "\n")
        self.environ = {"XDG_DATA_HOME": os.path.join(self.root, "data")}
        self.own = paths.machine_identity(self.UUID.upper())

    def folder(self, owner=None, raw=None):
        path = os.path.join(self.host, ".state", "runtime-owner.json")
        if owner is not None or raw is not None:
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(raw if raw is not None else json.dumps(owner))
        return paths.runtime_state_folder(self.host, uuid_files=(self.machine_id,), environ=self.environ)

    def test_the_identity_hashes_the_upper_case_uuid(self):
        import hashlib

        expected = hashlib.sha256(("quillmar-machine:" + self.UUID.upper()).encode()).hexdigest()
        self.assertEqual(len(paths.MACHINE_IDENTITY_PREFIX), 17)
        self.assertEqual(self.own, expected)
        self.assertEqual(paths.platform_uuid((self.machine_id,)), self.UUID.upper())

    def test_owner_file_cases(self):
        own_state = os.path.join(self.host, ".state")
        unavailable = os.path.join(own_state, "unavailable-runtime")
        other = "a" * 64

        def per_machine(machine):
            return os.path.join(self.root, "data", "Quillmar", "Bridge", machine, self.own)

        cases = [
            ("no owner file", None, None, own_state),
            ("this machine", {"schema": 1, "machine": self.own}, None, own_state),
            ("another machine", {"schema": 1, "machine": other}, None, per_machine(other)),
            ("this machine in upper case counts as another", {"schema": 1, "machine": self.own.upper()}, None,
             per_machine(self.own.upper())),
            ("schema 2", {"schema": 2, "machine": self.own}, None, unavailable),
            ("schema as text", {"schema": "1", "machine": self.own}, None, unavailable),
            ("schema true", {"schema": True, "machine": self.own}, None, unavailable),
            ("machine of 63 characters", {"schema": 1, "machine": "a" * 63}, None, unavailable),
            ("machine of 65 characters", {"schema": 1, "machine": "a" * 65}, None, unavailable),
            ("machine with a non-hex character", {"schema": 1, "machine": "g" + "a" * 63}, None, unavailable),
            ("a JSON array", None, "[1]", unavailable),
            ("not JSON", None, "{", unavailable),
        ]
        for name, owner, raw, expected in cases:
            with self.subTest(name):
                owner_path = os.path.join(own_state, "runtime-owner.json")
                if os.path.exists(owner_path):
                    os.unlink(owner_path)
                self.assertEqual(self.folder(owner, raw), expected)

    def test_without_a_platform_uuid_an_owner_file_gives_the_fallback(self):
        self.folder({"schema": 1, "machine": self.own})
        found = paths.runtime_state_folder(self.host, uuid_files=(os.path.join(self.root, "missing"),),
                                           environ=self.environ)
        self.assertEqual(found, os.path.join(self.host, ".state", "unavailable-runtime"))


class HostFolderLaunchTest(unittest.TestCase):
    def test_without_a_state_folder_the_host_folder_decides(self):
        home = tempfile.mkdtemp(prefix="bridge-host-")
        self.addCleanup(shutil.rmtree, home, True)
        host = os.path.join(home, "Host")
        copy_bridge(host)
        ready = os.path.join(home, "ready.json")
        env = clean_environment(home)
        process = subprocess.Popen(
            [sys.executable, "Bridge/launch_bridge.py", "--port", "0", "--agent", "simulated", "--ready-file", ready],
            cwd=host, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        try:
            wait_until(lambda: os.path.exists(ready), timeout=20, message="the ready file")
            with open(ready, "r", encoding="utf-8") as handle:
                self.assertEqual(json.load(handle)["pid"], process.pid)
            state = os.path.join(host, ".state")
            self.assertTrue(os.path.isfile(os.path.join(state, "pairing-token")))
            if paths.platform_uuid() is not None:
                with open(os.path.join(state, "runtime-owner.json"), "r", encoding="utf-8") as handle:
                    owner = json.load(handle)
                self.assertEqual(owner, {"schema": 1, "machine": paths.machine_identity(paths.platform_uuid())})
        finally:
            process.terminate()
            process.wait(10)


if __name__ == "__main__":
    unittest.main()

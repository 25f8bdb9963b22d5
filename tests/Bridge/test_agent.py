"""JSON-RPC through "/rpc" to the simulated agent, and the agent's life cycle."""

import os
import shutil
import signal
import stat
import sys
import tempfile
import threading
import unittest

from tests.Bridge.bridge_fixture import BRIDGE_DIR, Bridge, EventReader, check_failed_turn, start_turn, wait_until

import agent  # noqa: E402  (found through the fixture's path)


def children_of(pid):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "r", encoding="utf-8") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(name))
    return found


class RpcTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge().start()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.cleanup()

    def test_a_turn_streams_through_the_event_stream(self):
        reader = EventReader(self.bridge)
        thread, turn = start_turn(self.bridge, "hello there")
        reader.wait_method("turn/completed", threadId=thread)

        mine = [e["message"] for e in reader.events if e["message"]["params"].get("threadId") == thread]
        statuses = [m["params"]["status"]["type"] for m in mine if m["method"] == "thread/status/changed"]
        self.assertEqual(statuses, ["active", "idle"])
        mine = [m for m in mine if m["method"] != "thread/status/changed"]
        methods = [m["method"] for m in mine]
        self.assertEqual(methods[0], "turn/started")
        self.assertEqual(methods[-1], "turn/completed")
        self.assertEqual(mine[0]["params"]["turn"]["id"], turn)
        self.assertEqual(mine[-1]["params"]["turn"]["id"], turn)

        deltas = [m["params"] for m in mine if m["method"] == "item/agentMessage/delta"]
        self.assertGreaterEqual(len(deltas), 3)
        completed = [m["params"]["item"] for m in mine if m["method"] == "item/completed"]
        answer = [item for item in completed if item["type"] == "agentMessage"][0]
        self.assertEqual("".join(d["delta"] for d in deltas), answer["text"])
        self.assertTrue(all(d["itemId"] == answer["id"] for d in deltas))
        self.assertIn("hello there", answer["text"])
        started = [m["params"]["item"]["id"] for m in mine if m["method"] == "item/started"]
        self.assertLess(methods.index("item/started"), methods.index("item/agentMessage/delta"))
        self.assertIn(answer["id"], started)
        user = [item for item in completed if item["type"] == "userMessage"][0]
        self.assertEqual(user["content"][0]["text"], "hello there")

        # After the turn: no running turn, and an unread completion for it.
        self.assertEqual(reader.last["activeTurns"].get(thread), None)
        self.assertEqual(reader.last["unreadCompletions"].get(thread), turn)

    def test_a_paired_client_starts_a_turn_and_follows_it(self):
        code = self.bridge.ok("POST", "/pair/start", {})["code"]
        token = self.bridge.ok("POST", "/pair/redeem", {"code": code}, token=None)["token"]
        cursor = self.bridge.ok("GET", "/health", token=token)["sequence"]
        thread = self.bridge.ok("POST", "/rpc", {"method": "thread/start", "params": {"cwd": self.bridge.home}},
                                token=token)["thread"]["id"]
        self.bridge.ok("POST", "/rpc", {"method": "turn/start", "params": {
            "threadId": thread, "input": [{"type": "text", "text": "from my phone"}]}}, token=token)
        seen = []

        def finished():
            reply = self.bridge.ok("GET", "/events?after=%d&compact=1&wait=2" % (seen[-1]["sequence"] if seen else cursor),
                                   token=token)
            seen.extend(reply["events"])
            return any(e["message"]["method"] == "turn/completed" for e in seen)

        wait_until(finished, interval=0, message="the turn to finish")
        deltas = [e for e in seen if e["message"]["method"] == "item/agentMessage/delta"]
        self.assertGreaterEqual(len(deltas), 3)

    def test_threads_and_turns_can_be_read_back(self):
        reader = EventReader(self.bridge)
        thread, turn = start_turn(self.bridge, "remember me")
        reader.wait_method("turn/completed", threadId=thread)

        listed = self.bridge.rpc("thread/list", {"limit": 50, "sortKey": "updated_at", "sourceKinds": []})
        entry = [item for item in listed["data"] if item["id"] == thread][0]
        self.assertEqual(entry["preview"], "remember me")
        self.assertEqual(entry["cwd"], self.bridge.home)
        self.assertEqual(entry["status"]["type"], "idle")
        self.assertIsInstance(entry["updatedAt"], (int, float))

        page = self.bridge.rpc("thread/turns/list", {"threadId": thread, "limit": 5, "sortDirection": "desc",
                                                     "itemsView": "summary"})
        self.assertEqual(page["data"][0]["id"], turn)
        self.assertEqual(page["data"][0]["status"], "completed")
        self.assertEqual([item["type"] for item in page["data"][0]["items"]], ["userMessage", "agentMessage"])

        read = self.bridge.rpc("thread/read", {"threadId": thread, "includeTurns": True})
        self.assertEqual(read["thread"]["id"], thread)

    def test_account_and_model_reads(self):
        models = self.bridge.rpc("model/list", {})
        self.assertTrue(models["data"])
        limits = self.bridge.rpc("account/rateLimits/read", {})
        limit = limits["rateLimitsByLimitId"]["codex"]
        self.assertIsInstance(limit["primary"]["usedPercent"], (int, float))
        self.assertIsInstance(limit["primary"]["windowDurationMins"], int)
        usage = self.bridge.rpc("account/usage/read", {})
        self.assertIsInstance(usage, dict)

    def test_agent_errors_become_refusals_with_its_sentence(self):
        cases = [
            ("unknown method", {"method": "thread/fly", "params": {}}, 404),
            ("unknown thread", {"method": "thread/read", "params": {"threadId": "nope"}}, 400),
            ("turn without input", {"method": "turn/start", "params": {"threadId": "nope"}}, 400),
            ("the bridge's own handshake", {"method": "initialize", "params": {}}, 400),
        ]
        for name, body, status in cases:
            with self.subTest(name):
                reply = self.bridge.post("/rpc", body)
                self.assertEqual(reply.status, status, reply)
                self.assertTrue(reply.json["error"])

    def test_a_second_turn_in_a_busy_thread_joins_the_running_turn(self):
        reader = EventReader(self.bridge)
        thread, turn = start_turn(self.bridge, "run sleep 1")
        reader.wait_method("bridge/pending/changed")
        joined = self.bridge.rpc("turn/start", {"threadId": thread, "input": [{"type": "text", "text": "x"}]})
        self.assertEqual(joined["turn"]["id"], turn)
        self.assertIs(joined["joinedRunningTurn"], True)
        self.assertTrue(joined["message"])
        self.bridge.rpc("turn/interrupt", {"threadId": thread})
        status = [p["turn"]["status"] for p in reader.wait_method("turn/completed", threadId=thread)]
        self.assertEqual(status, ["interrupted"])
        self.assertEqual(reader.methods().count("turn/started"), 1)
        # The interrupted turn's question is no longer waiting.
        self.assertEqual([p for p in self.bridge.ok("GET", "/pending")["pending"]
                          if p["params"]["threadId"] == thread], [])

    def test_a_model_failure_ends_the_turn_failed_with_its_error(self):
        reader = EventReader(self.bridge)
        thread, turn = start_turn(self.bridge, "please fail")
        check_failed_turn(self, reader, thread, turn)

    def test_a_new_turn_in_an_idle_thread_is_not_marked_as_joined(self):
        reader = EventReader(self.bridge)
        thread, _ = start_turn(self.bridge, "first")
        reader.wait_method("turn/completed", threadId=thread)
        second = self.bridge.rpc("turn/start", {"threadId": thread, "input": [{"type": "text", "text": "second"}]})
        self.assertNotIn("joinedRunningTurn", second)
        reader.wait_for(lambda r: r.methods().count("turn/completed") == 2, message="the second turn")


class AgentLifeTest(unittest.TestCase):
    def test_a_dead_agent_fails_waiting_work_and_comes_back(self):
        bridge = Bridge().start()
        self.addCleanup(bridge.cleanup)
        reader = EventReader(bridge)
        thread, turn = start_turn(bridge, "run make")
        reader.wait_method("bridge/pending/changed")
        self.assertEqual(len(bridge.ok("GET", "/pending")["pending"]), 1)

        agents = children_of(bridge.process.pid)
        self.assertEqual(len(agents), 1)
        os.kill(agents[0], signal.SIGKILL)

        # Clients read why the turn ended, and that nothing retries it.
        check_failed_turn(self, reader, thread, turn)
        self.assertEqual(reader.last["pending"], [])
        self.assertEqual(reader.last["activeTurns"], {})

        def rpc_works():
            reply = bridge.post("/rpc", {"method": "thread/list", "params": {}})
            if reply.status != 200:
                self.assertIn(reply.status, (502, 503))
                self.assertTrue(reply.json["error"])
                return False
            return reply.json

        listed = wait_until(rpc_works, timeout=20, message="the agent to come back")
        self.assertIn(thread, [item["id"] for item in listed["data"]])
        self.assertNotEqual(children_of(bridge.process.pid), agents)

    def test_a_call_waiting_on_the_agent_fails_when_it_dies(self):
        bridge = Bridge().start()
        self.addCleanup(bridge.cleanup)
        reader = EventReader(bridge)
        result = {}

        def call():
            result["reply"] = bridge.post("/rpc", {"method": "simulated/hold", "params": {"seconds": 30}}, timeout=60)

        caller = threading.Thread(target=call)
        caller.start()
        reader.wait_method("simulated/holding")  # the agent has the call
        os.kill(children_of(bridge.process.pid)[0], signal.SIGKILL)
        caller.join(20)
        self.assertFalse(caller.is_alive())
        self.assertEqual(result["reply"].status, 502, result["reply"])
        self.assertIn("stopped", result["reply"].json["error"])


def install_program(folder, body="#!/bin/sh\n", name="codex"):
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, name)
    with open(program, "w", encoding="utf-8") as handle:
        handle.write(body)
    os.chmod(program, stat.S_IRWXU)
    return program


def fake_codex_body(state_dir):
    """A stand-in "codex" that checks its arguments and then speaks the protocol."""
    return ('#!/bin/sh\n[ "$1" = app-server ] || exit 3\nexec "%s" "%s" --state-dir "%s"\n'
            % (sys.executable, os.path.join(BRIDGE_DIR, "simulated_agent.py"), state_dir))


def cached_codex_folder(home, version):
    return os.path.join(home, ".cache", "quillmar-tools", "codex-" + version, "node_modules", ".bin")


class AgentChoiceTest(unittest.TestCase):
    def test_auto_runs_the_codex_program_it_finds_as_an_app_server(self):
        bridge = Bridge(agent="auto")
        self.addCleanup(bridge.cleanup)
        # A stand-in "codex" that checks its arguments and then speaks the protocol.
        fake = os.path.join(bridge.home, "codex")
        with open(fake, "w", encoding="utf-8") as handle:
            handle.write('#!/bin/sh\n[ "$1" = app-server ] || exit 3\nexec "%s" "%s" --state-dir "%s"\n'
                         % (sys.executable, os.path.join(BRIDGE_DIR, "simulated_agent.py"),
                            os.path.join(bridge.home, "fake-codex")))
        os.chmod(fake, stat.S_IRWXU)
        for env in ({"QUILLMAR_CODEX": fake}, {"PATH": bridge.home + os.pathsep + os.environ.get("PATH", "")}):
            with self.subTest(env=sorted(env)):
                bridge.extra_env = env
                bridge.start()
                self.assertEqual(bridge.ok("GET", "/health")["agent"], "codex")
                self.assertEqual(bridge.rpc("thread/list", {})["data"], [])
                bridge.stop()

    def test_simulated_is_used_when_asked_even_with_codex_present(self):
        bridge = Bridge(agent="simulated", env={"QUILLMAR_CODEX": "/bin/false"}).start()
        self.addCleanup(bridge.cleanup)
        health = bridge.ok("GET", "/health")
        self.assertEqual(health["agent"], "simulated")
        self.assertIn("started with it", health["agentReason"])

    def test_health_says_why_the_simulated_agent_answers(self):
        bridge = Bridge(agent="auto", env={"PATH": "/nonexistent"}).start()
        self.addCleanup(bridge.cleanup)
        health = bridge.ok("GET", "/health")
        self.assertEqual(health["agent"], "simulated")
        self.assertIn("No codex program was found", health["agentReason"])

    def test_codex_is_found_in_the_users_own_bin_folders(self):
        home = tempfile.mkdtemp(prefix="codex-home-")
        self.addCleanup(shutil.rmtree, home, True)

        def install(folder):
            os.makedirs(folder, exist_ok=True)
            program = os.path.join(folder, "codex")
            with open(program, "w", encoding="utf-8") as handle:
                handle.write("#!/bin/sh\n")
            os.chmod(program, stat.S_IRWXU)
            return program

        local = install(os.path.join(home, ".local", "bin"))
        prefix = os.path.join(home, "npm-prefix")
        from_prefix = install(os.path.join(prefix, "bin"))
        with open(os.path.join(home, ".npmrc"), "w", encoding="utf-8") as handle:
            handle.write("; user settings\nprefix=~/npm-prefix\n")
        explicit = install(os.path.join(home, "elsewhere"))
        cases = [
            ("~/.local/bin", {"HOME": home, "PATH": "/nonexistent"}, local),
            ("QUILLMAR_CODEX wins", {"HOME": home, "PATH": "/nonexistent", "QUILLMAR_CODEX": explicit}, explicit),
            ("a QUILLMAR_CODEX that cannot run", {"HOME": home, "QUILLMAR_CODEX": os.path.join(home, "no")}, None),
        ]
        for name, environ, expected in cases:
            with self.subTest(name):
                self.assertEqual(agent.find_codex(environ), expected)
        os.unlink(local)
        self.assertEqual(agent.find_codex({"HOME": home, "PATH": "/nonexistent"}), from_prefix)
        from_variable = install(os.path.join(home, "env-prefix", "bin"))
        self.assertEqual(agent.find_codex({"HOME": home, "PATH": "/nonexistent",
                                           "NPM_CONFIG_PREFIX": os.path.join(home, "env-prefix")}), from_variable)
        choice = agent.agent_command("auto", home, {"HOME": home, "PATH": "/nonexistent",
                                                    "QUILLMAR_CODEX": os.path.join(home, "no")})
        self.assertEqual(choice.kind, "simulated")
        self.assertIn("QUILLMAR_CODEX", choice.reason)


    def test_the_tools_cache_is_looked_in_after_the_users_own_folders(self):
        home = tempfile.mkdtemp(prefix="codex-home-")
        self.addCleanup(shutil.rmtree, home, True)
        cached = {version: install_program(cached_codex_folder(home, version))
                  for version in ("0.99.0", "0.177.3", "0.177.10")}
        # Neither an install under way nor a program that cannot run is taken, however new.
        install_program(cached_codex_folder(home, "0.300.0") + ".new")
        os.chmod(install_program(cached_codex_folder(home, "0.400.0")), stat.S_IRUSR)
        on_path = install_program(os.path.join(home, "on-path"))
        local = os.path.join(home, ".local", "bin")
        prefix = os.path.join(home, "npm-prefix")
        other_cache = os.path.join(home, "elsewhere")
        from_other = install_program(os.path.join(other_cache, "quillmar-tools", "codex-0.1.0", "node_modules",
                                                  ".bin"))
        base = {"HOME": home, "PATH": "/nonexistent"}
        cases = [
            # (name, environment, folders with a codex of their own, expected)
            ("the newest cached version, in numeric order", base, [], cached["0.177.10"]),
            ("PATH first", dict(base, PATH=os.path.dirname(on_path)), [], on_path),
            ("~/.local/bin before the cache", base, [local], os.path.join(local, "codex")),
            ("the npm prefix before the cache", dict(base, NPM_CONFIG_PREFIX=prefix), [os.path.join(prefix, "bin")],
             os.path.join(prefix, "bin", "codex")),
            ("XDG_CACHE_HOME names the cache", dict(base, XDG_CACHE_HOME=other_cache), [], from_other),
            ("a relative XDG_CACHE_HOME is not used", dict(base, XDG_CACHE_HOME="elsewhere"), [],
             cached["0.177.10"]),
        ]
        for name, environ, folders, expected in cases:
            with self.subTest(name):
                made = [install_program(folder) for folder in folders]
                try:
                    self.assertEqual(agent.find_codex(environ), expected)
                finally:
                    for program in made:
                        os.unlink(program)
        for program in cached.values():
            os.unlink(program)
        self.assertIsNone(agent.find_codex(base))
        choice = agent.agent_command("auto", home, base)
        self.assertEqual(choice.kind, "simulated")
        self.assertEqual(choice.reason, "The simulated agent answers: No codex program was found in PATH, "
                                        "~/.local/bin, the npm prefix or ~/.cache/quillmar-tools.")

    def test_signing_in_names_the_program_only_a_terminal_would_not_find(self):
        home = "/home/someone"
        cached = home + "/.cache/quillmar-tools/codex-0.177.3/node_modules/.bin/codex"
        cases = [
            ("a codex of the user's own", home + "/.local/bin/codex", {"HOME": home}, "codex"),
            ("the tools cache's", cached, {"HOME": home}, "~/.cache/quillmar-tools/codex-0.177.3/node_modules/.bin/codex"),
            ("a cache elsewhere", "/var/cache/q/quillmar-tools/codex-1/node_modules/.bin/codex",
             {"HOME": home, "XDG_CACHE_HOME": "/var/cache/q"},
             "/var/cache/q/quillmar-tools/codex-1/node_modules/.bin/codex"),
            ("no program", None, {"HOME": home}, "codex"),
        ]
        for name, program, environ, command in cases:
            with self.subTest(name):
                self.assertEqual(agent.signed_out_sentence(program, environ),
                                 "Codex is not signed in on this computer. Run \u201c%s login\u201d in a terminal, "
                                 "then try again." % command)

    def test_a_bridge_runs_the_codex_of_the_tools_cache(self):
        bridge = Bridge(agent="auto", env={"PATH": "/usr/bin:/bin"})
        self.addCleanup(bridge.cleanup)
        install_program(cached_codex_folder(bridge.home, "0.177.3"), fake_codex_body(os.path.join(bridge.home, "f")))
        bridge.start()
        health = bridge.ok("GET", "/health")
        self.assertEqual((health["agent"], health["agentState"]), ("codex", "online"))
        self.assertNotIn("agentReason", health)
        self.assertEqual(bridge.rpc("thread/list", {})["data"], [])
        # Every poll names the agent too, so a client learns of another one without a new handshake.
        self.assertEqual(bridge.ok("GET", "/events?after=0&compact=1&wait=0")["agent"], "codex")

    def test_a_call_right_after_start_waits_for_the_agent(self):
        bridge = Bridge(agent="simulated").start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        reply = bridge.post("/rpc", {"method": "thread/list", "params": {}})
        self.assertEqual(reply.status, 200, reply)

    def test_without_codex_the_codex_agent_is_offline_with_a_reason(self):
        bridge = Bridge(agent="codex", env={"PATH": "/nonexistent"}).start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        health = bridge.ok("GET", "/health")
        self.assertIs(health["online"], False)
        self.assertEqual((health["agent"], health["agentState"]), ("codex", "offline"))
        self.assertIn("No codex program was found", health["agentReason"])
        reply = bridge.post("/rpc", {"method": "thread/list", "params": {}})
        self.assertEqual(reply.status, 503)
        self.assertTrue(reply.json["error"])


class AgentStateTest(unittest.TestCase):
    """What "/health" says of the agent while it starts, once it answers and when it cannot start."""

    def test_an_agent_on_its_way_up_is_starting_until_it_answers(self):
        home = tempfile.mkdtemp(prefix="bridge-home-")
        gate = os.path.join(home, "let-the-agent-start")
        bridge = Bridge(agent="simulated", home=home, env={"QUILLMAR_SIM_START_GATE": gate}).start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        health = bridge.ok("GET", "/health")
        self.assertIs(health["online"], False)
        self.assertEqual((health["agent"], health["agentState"]), ("simulated", "starting"))

        open(gate, "w").close()
        health = wait_until(lambda: [h for h in [bridge.ok("GET", "/health")] if h["online"]], timeout=30,
                            message="the agent to answer")[0]
        self.assertEqual(health["agentState"], "online")

    def test_a_codex_that_cannot_start_is_offline_and_says_why(self):
        bridge = Bridge(agent="codex")
        self.addCleanup(bridge.cleanup)
        bridge.extra_env = {"QUILLMAR_CODEX": install_program(bridge.home, "#!/bin/sh\nexit 3\n")}
        bridge.start(wait_online=False)
        health = wait_until(lambda: [h for h in [bridge.ok("GET", "/health")] if h["agentState"] == "offline"],
                            timeout=30, message="the failed start")[0]
        self.assertIs(health["online"], False)
        self.assertTrue(health["agentReason"].startswith("The Codex agent did not start: "), health)


class SignInTest(unittest.TestCase):
    """A codex without a signed-in account: the bridge says how to sign in, in a sentence of its own."""

    def test_a_signed_out_codex_is_named_with_how_to_sign_in(self):
        bridge = Bridge(agent="codex")
        self.addCleanup(bridge.cleanup)
        codex = install_program(os.path.join(bridge.home, "bin"), fake_codex_body(os.path.join(bridge.home, "f")))
        bridge.extra_env = {"QUILLMAR_CODEX": codex, "QUILLMAR_SIM_SIGNED_OUT": "1"}
        bridge.start()

        health = wait_until(lambda: [h for h in [bridge.ok("GET", "/health")] if "agentSignedIn" in h], timeout=30,
                            message="the account to be read")[0]
        self.assertEqual((health["agentState"], health["agentSignedIn"]), ("online", False))
        self.assertEqual(health["agentReason"], agent.SIGNED_OUT_SENTENCE)
        self.assertTrue(agent.SIGNED_OUT_SENTENCE[0].isupper() and agent.SIGNED_OUT_SENTENCE.endswith("."))
        self.assertIn("\u201ccodex login\u201d", agent.SIGNED_OUT_SENTENCE)
        for method in ("account/rateLimits/read", "account/usage/read"):
            with self.subTest(method):
                reply = bridge.post("/rpc", {"method": method, "params": {}})
                self.assertGreaterEqual(reply.status, 400, reply)
                self.assertEqual(reply.json["error"], agent.SIGNED_OUT_SENTENCE)
        # Other refusals keep the agent's own words.
        self.assertEqual(bridge.post("/rpc", {"method": "thread/read", "params": {"threadId": "x"}}).json["error"],
                         "No thread with this id.")

        # Signed in (in a terminal, say): the next account read works and "/health" stops asking.
        bridge.rpc("simulated/signOut", {"signedOut": False})
        self.assertIn("rateLimits", bridge.rpc("account/rateLimits/read", {}))
        health = bridge.ok("GET", "/health")
        self.assertIs(health["agentSignedIn"], True)
        self.assertNotIn("agentReason", health)


if __name__ == "__main__":
    unittest.main()

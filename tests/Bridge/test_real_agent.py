"""The bridge in front of the real `codex app-server`, with a local model server as its model.

Codex comes from scripts/setup (a pinned npm package in the user's cache) or QUILLMAR_CODEX; these
tests skip, saying why, only when it could not be installed.
"""

import os
import signal
import unittest

from tests.Bridge.bridge_fixture import (Bridge, EventReader, ModelServer, RealAgentBridge, check_failed_turn,
                                        pinned_codex, start_turn, wait_until)
from tests.Bridge.test_agent import children_of

import agent  # noqa: E402  (found through the fixture's path)
import model_server  # noqa: E402

CODEX, MISSING = pinned_codex()
APPROVAL = "item/commandExecution/requestApproval"


def items(reader, thread, kind):
    return [e["message"]["params"]["item"] for e in reader.events
            if e["message"]["method"] == "item/completed" and e["message"]["params"].get("threadId") == thread
            and e["message"]["params"]["item"].get("type") == kind]


def params_of(reader, method, thread):
    return [e["message"]["params"] for e in reader.events
            if e["message"]["method"] == method and e["message"]["params"].get("threadId") == thread]


@unittest.skipUnless(CODEX, MISSING)
class RealAgentCase(unittest.TestCase):
    """One model server and one bridge in front of codex for the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.model = ModelServer().start()
        cls.bridge = RealAgentBridge(CODEX, cls.model).start()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.cleanup()
        cls.model.stop()

    def setUp(self):
        self.reader = EventReader(self.bridge)

    def waiting_request(self, thread):
        def found(reader):
            return [entry for entry in reader.last.get("pending", []) if entry["params"].get("threadId") == thread]

        self.reader.wait_for(found, timeout=60, message="a request of the agent")
        return found(self.reader)[0]

    def answer(self, request, result):
        return self.bridge.post("/reply", {"id": request["id"], "approvalToken": request["approvalToken"],
                                           "result": result})

    def finished(self, thread, count=1):
        self.reader.wait_for(lambda r: len(params_of(r, "turn/completed", thread)) >= count, timeout=60,
                             message="the turn to end")
        return params_of(self.reader, "turn/completed", thread)[-1]["turn"]


class RealTurnTest(RealAgentCase):
    def test_health_names_codex(self):
        health = self.bridge.ok("GET", "/health")
        self.assertEqual(health["agent"], "codex")
        self.assertNotIn("agentReason", health)
        self.assertIs(health["online"], True)
        self.assertEqual(health["agentState"], "online")

    def test_a_turn_streams_the_models_answer(self):
        thread, turn = start_turn(self.bridge, "hello there")
        self.assertEqual(self.finished(thread)["status"], "completed")
        answer = model_server.reply_text("hello there")
        deltas = [p["delta"] for p in params_of(self.reader, "item/agentMessage/delta", thread)]
        self.assertGreaterEqual(len(deltas), 3)
        self.assertEqual("".join(deltas), answer)
        self.assertEqual([item["text"] for item in items(self.reader, thread, "agentMessage")], [answer])
        started = params_of(self.reader, "turn/started", thread)
        self.assertEqual([p["turn"]["id"] for p in started], [turn])
        self.assertEqual(self.reader.last["activeTurns"].get(thread), None)
        self.assertEqual(self.reader.last["unreadCompletions"].get(thread), turn)

    def test_a_model_failure_ends_the_turn_with_its_error(self):
        thread, turn = start_turn(self.bridge, "please fail now")
        self.finished(thread)
        check_failed_turn(self, self.reader, thread, turn)
        self.assertEqual(self.reader.last["activeTurns"].get(thread), None)
        # The thread takes the next turn as usual.
        start_turn(self.bridge, "are you back?", thread_id=thread)
        self.assertEqual(self.finished(thread, 2)["status"], "completed")

    def test_thread_and_model_lists_come_from_codex(self):
        thread, _ = start_turn(self.bridge, "list me")
        self.finished(thread)
        threads = self.bridge.rpc("thread/list", {"limit": 50, "sortKey": "updated_at", "sourceKinds": []})
        self.assertIn(thread, [item["id"] for item in threads["data"]])
        models = self.bridge.rpc("model/list", {})
        self.assertIsInstance(models["data"], list)


class RealApprovalTest(RealAgentCase):
    def test_an_approved_command_runs_and_the_turn_completes(self):
        thread, turn = start_turn(self.bridge, "run echo quillmar-approved")
        request = self.waiting_request(thread)
        self.assertEqual(request["method"], APPROVAL)
        self.assertEqual(request["params"]["turnId"], turn)
        self.assertIn("echo quillmar-approved", request["params"]["command"])
        self.assertEqual(self.answer(request, {"decision": "accept"}).status, 200)

        self.assertEqual(self.finished(thread)["status"], "completed")
        command = items(self.reader, thread, "commandExecution")
        self.assertEqual([(c["status"], c["exitCode"]) for c in command], [("completed", 0)])
        self.assertIn("quillmar-approved", command[0]["aggregatedOutput"])
        answers = [item["text"] for item in items(self.reader, thread, "agentMessage")]
        self.assertEqual(answers, [model_server.command_summary("echo quillmar-approved", "quillmar-approved")])
        # The agent reports the request resolved under the id the client knows.
        self.assertEqual([p["requestId"] for p in params_of(self.reader, "serverRequest/resolved", thread)],
                         [request["id"]])
        self.assertEqual(self.reader.last["pending"], [])

    def test_a_declined_command_ends_declined(self):
        thread, _ = start_turn(self.bridge, "run echo quillmar-declined")
        request = self.waiting_request(thread)
        self.assertEqual(self.answer(request, {"decision": "decline"}).status, 200)
        self.assertEqual(self.finished(thread)["status"], "completed")
        command = items(self.reader, thread, "commandExecution")
        self.assertEqual([c["status"] for c in command], ["declined"])
        self.assertNotIn("quillmar-declined\n", command[0].get("aggregatedOutput") or "")
        self.assertEqual([p["requestId"] for p in params_of(self.reader, "serverRequest/resolved", thread)],
                         [request["id"]])

    def test_requests_of_separate_turns_keep_distinct_ids(self):
        # The agent numbers its requests 0, 1, ...; clients must see the bridge's ids everywhere.
        seen = []
        for text in ("run echo first", "run echo second"):
            thread, _ = start_turn(self.bridge, text)
            request = self.waiting_request(thread)
            self.assertEqual(self.answer(request, {"decision": "decline"}).status, 200)
            self.finished(thread)
            resolved = [p["requestId"] for p in params_of(self.reader, "serverRequest/resolved", thread)]
            self.assertEqual(resolved, [request["id"]])
            seen.append(request["id"])
        self.assertEqual(len(set(seen)), 2)

    def test_answers_the_agent_cannot_take_are_refused_and_the_request_keeps_waiting(self):
        thread, _ = start_turn(self.bridge, "run echo checked")
        request = self.waiting_request(thread)
        offered = request["params"]["availableDecisions"]
        cases = [
            ("a decision the agent does not know", {"decision": "maybe"}),
            ("an approval the request does not offer", {"decision": "acceptForSession"}),
            ("no decision", {}),
            ("a decision of the wrong type", {"decision": 7}),
            ("an amendment other than the offered one",
             {"decision": {"acceptWithExecpolicyAmendment": {"execpolicy_amendment": ["rm"]}}}),
        ]
        self.assertNotIn("acceptForSession", offered)
        for name, result in cases:
            with self.subTest(name):
                refused = self.answer(request, result)
                self.assertEqual(refused.status, 400, refused)
                self.assertTrue(refused.json["error"].endswith("."))
                self.assertEqual([p["id"] for p in self.bridge.ok("GET", "/pending")["pending"]], [request["id"]])
        self.assertEqual(self.answer(request, {"decision": "accept"}).status, 200)
        self.assertEqual(self.finished(thread)["status"], "completed")
        self.assertEqual([c["status"] for c in items(self.reader, thread, "commandExecution")], ["completed"])

    def test_input_sent_during_a_turn_joins_that_turn(self):
        thread, turn = start_turn(self.bridge, "run echo busy")
        request = self.waiting_request(thread)
        joined = self.bridge.rpc("turn/start", {"threadId": thread, "input": [{"type": "text", "text": "also this"}]})
        self.assertEqual(joined["turn"]["id"], turn)
        self.assertIs(joined["joinedRunningTurn"], True)
        self.assertTrue(joined["message"].strip())
        self.assertEqual(self.answer(request, {"decision": "accept"}).status, 200)
        self.assertEqual(self.finished(thread)["id"], turn)
        self.assertEqual(len(params_of(self.reader, "turn/started", thread)), 1)
        answers = [item["text"] for item in items(self.reader, thread, "agentMessage")]
        self.assertIn(model_server.reply_text("also this"), answers)


class RealAgentDeathTest(RealAgentCase):
    def test_a_dead_agent_ends_its_turn_failed_and_the_thread_goes_on_after_the_restart(self):
        thread, turn = start_turn(self.bridge, "run echo never")
        request = self.waiting_request(thread)
        agents = children_of(self.bridge.process.pid)
        self.assertEqual(len(agents), 1)
        os.kill(agents[0], signal.SIGKILL)

        self.finished(thread)
        check_failed_turn(self, self.reader, thread, turn)
        self.assertEqual([p["requestId"] for p in params_of(self.reader, "serverRequest/resolved", thread)],
                         [request["id"]])
        self.assertEqual(self.reader.last["pending"], [])
        self.assertEqual(self.reader.last["activeTurns"], {})

        # The restarted agent has not loaded the thread; the bridge resumes it on the first call.
        wait_until(lambda: self.bridge.ok("GET", "/health")["online"], timeout=60, message="the agent to restart")
        start_turn(self.bridge, "still there?", thread_id=thread)
        self.assertEqual(self.finished(thread, 2)["status"], "completed")
        answers = [item["text"] for item in items(self.reader, thread, "agentMessage")]
        self.assertEqual(answers[-1], model_server.reply_text("still there?"))


@unittest.skipUnless(CODEX, MISSING)
class RealSignedOutTest(unittest.TestCase):
    def test_codex_without_an_account_is_told_how_to_sign_in(self):
        bridge = Bridge(agent="codex")
        self.addCleanup(bridge.cleanup)
        codex_home = os.path.join(bridge.home, ".codex")
        os.makedirs(codex_home, mode=0o700)
        bridge.extra_env = {"QUILLMAR_CODEX": CODEX, "CODEX_HOME": codex_home}
        bridge.start()
        health = wait_until(lambda: [h for h in [bridge.ok("GET", "/health")] if "agentSignedIn" in h], timeout=60,
                            message="the account to be read")[0]
        self.assertIs(health["agentSignedIn"], False)
        self.assertEqual(health["agentReason"], agent.SIGNED_OUT_SENTENCE)
        # Codex's own "codex account authentication required to read rate limits" is not what the user reads.
        reply = bridge.post("/rpc", {"method": "account/rateLimits/read", "params": {}})
        self.assertGreaterEqual(reply.status, 400, reply)
        self.assertEqual(reply.json["error"], agent.SIGNED_OUT_SENTENCE)


if __name__ == "__main__":
    unittest.main()

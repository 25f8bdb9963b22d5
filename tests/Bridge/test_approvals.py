"""Server requests: pending entries, answers through "/reply" and the rules."""

import unittest

from tests.Bridge.bridge_fixture import Bridge, EventReader, start_turn

from answers import answer_problem  # noqa: E402  (found through the fixture's path)


class ApprovalTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().start()
        self.addCleanup(self.bridge.cleanup)
        self.reader = EventReader(self.bridge)

    def waiting_request(self):
        self.reader.wait_for(lambda r: r.last.get("pending"), message="a pending request")
        return self.reader.last["pending"][0]

    def test_a_command_approval_round_trip(self):
        thread, turn = start_turn(self.bridge, "run make test")
        request = self.waiting_request()
        self.assertEqual(request["method"], "item/commandExecution/requestApproval")
        self.assertEqual(request["params"]["threadId"], thread)
        self.assertEqual(request["params"]["turnId"], turn)
        self.assertEqual(request["params"]["command"], "make test")
        self.assertIsInstance(request["approvalToken"], str)
        self.assertEqual(self.reader.last["activeTurns"], {thread: turn})

        snapshot = self.bridge.ok("GET", "/events?after=0&snapshot=1&compact=1")
        self.assertEqual(snapshot["pending"], [request])

        wrong = [
            ("wrong token", {"id": request["id"], "approvalToken": "guess", "result": {"decision": "accept"}}, 403),
            ("unknown id", {"id": 999, "approvalToken": request["approvalToken"], "result": {}}, 404),
            ("no id", {"approvalToken": request["approvalToken"], "result": {}}, 400),
            ("token not text", {"id": request["id"], "approvalToken": 5, "result": {}}, 400),
        ]
        for name, body, status in wrong:
            with self.subTest(name):
                reply = self.bridge.post("/reply", body)
                self.assertEqual(reply.status, status, reply)
                self.assertTrue(reply.json["error"])
        self.assertEqual(len(self.bridge.ok("GET", "/pending")["pending"]), 1)

        # The id may come back as text with the same digits.
        answer = {"id": str(request["id"]), "approvalToken": request["approvalToken"], "result": {"decision": "accept"}}
        self.assertEqual(self.bridge.post("/reply", answer).status, 200)
        self.reader.wait_method("turn/completed", threadId=thread)
        self.assertEqual(self.reader.last["pending"], [])
        items = [e["message"]["params"]["item"] for e in self.reader.events if e["message"]["method"] == "item/completed"]
        command = [item for item in items if item["type"] == "commandExecution"]
        self.assertEqual(len(command), 1)
        self.assertEqual(command[0]["command"], "make test")

        again = self.bridge.post("/reply", answer)
        self.assertEqual(again.status, 404)
        # The agent's own "resolved" names the request by the id this client was given.
        resolved = [e["message"]["params"]["requestId"] for e in self.reader.events
                    if e["message"]["method"] == "serverRequest/resolved"]
        self.assertEqual(resolved, [request["id"]])

    def test_an_answer_the_agent_cannot_take_is_refused_and_nothing_is_forwarded(self):
        thread, _ = start_turn(self.bridge, "run make")
        request = self.waiting_request()
        refused = self.bridge.post("/reply", {"id": request["id"], "approvalToken": request["approvalToken"],
                                              "result": {"decision": "maybe"}})
        self.assertEqual(refused.status, 400)
        self.assertIn('"maybe"', refused.json["error"])
        self.assertEqual(self.bridge.ok("GET", "/pending")["pending"], [request])
        self.bridge.ok("POST", "/reply", {"id": request["id"], "approvalToken": request["approvalToken"],
                                          "result": {"decision": "decline"}})
        self.reader.wait_method("turn/completed", threadId=thread)

    def test_a_declined_command_is_not_run(self):
        thread, _ = start_turn(self.bridge, "run rm -rf build")
        request = self.waiting_request()
        self.bridge.ok("POST", "/reply", {"id": request["id"], "approvalToken": request["approvalToken"],
                                          "result": {"decision": "decline"}})
        self.reader.wait_method("turn/completed", threadId=thread)
        commands = [e["message"]["params"]["item"] for e in self.reader.events
                    if e["message"]["method"] == "item/completed"
                    and e["message"]["params"]["item"]["type"] == "commandExecution"]
        self.assertEqual([item["status"] for item in commands], ["declined"])
        self.assertNotIn("item/commandExecution/outputDelta", self.reader.methods())

    def test_a_question_is_answered_with_the_chosen_label(self):
        thread, _ = start_turn(self.bridge, "please ask me something")
        request = self.waiting_request()
        self.assertEqual(request["method"], "item/tool/requestUserInput")
        question = request["params"]["questions"][0]
        label = question["options"][1]["label"]
        self.bridge.ok("POST", "/reply", {"id": request["id"], "approvalToken": request["approvalToken"],
                                          "result": {"answers": {question["id"]: {"answers": [label]}}}})
        self.reader.wait_method("turn/completed", threadId=thread)
        texts = [e["message"]["params"]["item"].get("text") for e in self.reader.events
                 if e["message"]["method"] == "item/completed"]
        self.assertIn("You chose %s." % label, texts)

    def answer_turn(self, text, result):
        """Starts a turn, answers its one request with `result`; returns the request and the agent's texts."""
        thread, _ = start_turn(self.bridge, text)
        request = self.waiting_request()
        self.bridge.ok("POST", "/reply", {"id": request["id"], "approvalToken": request["approvalToken"],
                                          "result": result})
        self.reader.wait_method("turn/completed", threadId=thread)
        texts = [e["message"]["params"]["item"].get("text") for e in self.reader.events
                 if e["message"]["method"] == "item/completed"
                 and e["message"]["params"]["item"].get("type") == "agentMessage"]
        return request, texts

    def test_the_agent_asks_as_the_real_one_does_and_says_what_it_received(self):
        other = self.bridge.rpc("thread/start", {"cwd": self.bridge.home})["thread"]["id"]
        cases = [
            ("edit src/main.c", {"decision": "accept"}, "item/fileChange/requestApproval",
             "I would have changed `src/main.c`; nothing was written."),
            ("edit src/main.c", {"decision": "decline"}, "item/fileChange/requestApproval",
             "I did not change `src/main.c`."),
            ("form", {"action": "accept", "content": {"name": "Nightly", "copies": 3, "channel": "beta",
                                                       "notify": True, "apiToken": "s3cret-value"}},
             "mcpServer/elicitation/request",
             'The form sent channel="beta", copies=3, name="Nightly", notify=true and a token.'),
            ("form", {"action": "cancel", "content": None}, "mcpServer/elicitation/request",
             "The form was answered with cancel."),
            ("open chat " + other, {"action": "opened"}, "item/tool/call", "The app answered: opened."),
        ]
        for text, result, method, said in cases:
            with self.subTest(text=text, result=result):
                request, texts = self.answer_turn(text, result)
                self.assertEqual(request["method"], method)
                self.assertIn(said, texts)
                self.assertFalse(any("s3cret" in (t or "") for t in texts))
        navigation = self.bridge.ok("GET", "/events?after=0&snapshot=1&compact=1")
        self.assertEqual(navigation["pending"], [])

    def test_health_offers_chat_navigation_and_the_thread_can_be_read(self):
        self.assertIn("codexChatNavigation", self.bridge.ok("GET", "/health")["requestHandlers"])
        thread = self.bridge.rpc("thread/start", {"cwd": self.bridge.home})["thread"]["id"]
        read = self.bridge.rpc("thread/read", {"threadId": thread, "includeTurns": False})
        self.assertEqual(read["thread"]["id"], thread)
        self.assertEqual(read["thread"]["cwd"], self.bridge.home)

    def test_the_chat_rule_approves_waiting_and_later_requests(self):
        thread, _ = start_turn(self.bridge, "run first")
        self.waiting_request()
        reply = self.bridge.ok("POST", "/chat-approvals", {"threadId": thread, "enabled": True})
        self.assertEqual(reply["threads"], [thread])
        self.assertEqual(reply["pending"], [])
        self.reader.wait_method("turn/completed", threadId=thread)
        self.reader.wait_method("bridge/chatApproval/used", threadId=thread, kind="commandExecution")
        self.reader.wait_method("bridge/chatApprovalPolicy/changed", threadId=thread, enabled=True)

        start_turn(self.bridge, "run second", thread_id=thread)
        self.reader.wait_for(lambda r: r.methods().count("turn/completed") == 2, message="the second turn")
        self.assertEqual(self.reader.methods().count("bridge/chatApproval/used"), 2)
        self.assertEqual(self.bridge.ok("GET", "/chat-approvals")["threads"], [thread])

        self.bridge.ok("POST", "/chat-approvals", {"threadId": thread, "enabled": False})
        self.assertEqual(self.bridge.ok("GET", "/chat-approvals")["threads"], [])
        start_turn(self.bridge, "run third", thread_id=thread)
        self.assertEqual(self.waiting_request()["params"]["command"], "third")

    def test_the_compatibility_log_counts_requests_and_unsupported_reports(self):
        start_turn(self.bridge, "ask me")
        request = self.waiting_request()
        self.assertEqual(self.bridge.ok("POST", "/diagnostics/requests", {"id": request["id"]})["recorded"], True)
        self.assertEqual(self.bridge.ok("POST", "/diagnostics/requests", {"id": "unknown"})["recorded"], False)
        rows = {row["method"]: row for row in self.bridge.ok("GET", "/diagnostics/requests")["rows"]}
        row = rows["item/tool/requestUserInput"]
        self.assertEqual((row["count"], row["unsupported"], row["mode"]), (1, 1, "standard"))
        self.assertIn("questions", row["shape"])
        self.assertTrue(row["reason"])


class CompatibilityLogGateTest(unittest.TestCase):
    def test_bridges_older_than_build_23_have_no_log(self):
        for build, served in ((22, False), (23, True)):
            with self.subTest(build=build):
                bridge = Bridge(args=["--build", str(build)]).start(wait_online=False)
                self.addCleanup(bridge.cleanup)
                for method, body in (("GET", None), ("POST", {"id": 1})):
                    reply = bridge.post("/diagnostics/requests", body) if body else bridge.get("/diagnostics/requests")
                    self.assertEqual(reply.status, 200 if served else 404, (method, reply))
                    if not served:
                        self.assertEqual(reply.json["error"], "The bridge has no request at /diagnostics/requests.")


class AnswerRulesTest(unittest.TestCase):
    """Which answers go on to the agent, for each kind of request."""

    COMMAND = "item/commandExecution/requestApproval"
    OFFERED = {"availableDecisions": ["accept", {"acceptWithExecpolicyAmendment": {"execpolicy_amendment": ["ls"]}},
                                      "cancel"]}
    QUESTION = {"questions": [{"id": "colour", "question": "Which?"}]}

    def test_answers_by_method(self):
        amendment = {"acceptWithExecpolicyAmendment": {"execpolicy_amendment": ["ls"]}}
        cases = [
            # method, params, result, taken
            (self.COMMAND, self.OFFERED, {"decision": "accept"}, True),
            (self.COMMAND, self.OFFERED, {"decision": amendment}, True),
            (self.COMMAND, self.OFFERED, {"decision": "decline"}, True),  # refusing is always possible
            (self.COMMAND, self.OFFERED, {"decision": "cancel"}, True),
            (self.COMMAND, self.OFFERED, {"decision": "acceptForSession"}, False),
            (self.COMMAND, self.OFFERED, {"decision": {"acceptWithExecpolicyAmendment": {}}}, False),
            (self.COMMAND, {}, {"decision": "acceptForSession"}, True),
            (self.COMMAND, {}, {"decision": "maybe"}, False),
            (self.COMMAND, {}, {"decision": True}, False),
            (self.COMMAND, {}, {}, False),
            ("item/fileChange/requestApproval", {}, {"decision": "decline"}, True),
            ("item/fileChange/requestApproval", {}, {"decision": "yes"}, False),
            ("item/tool/requestUserInput", self.QUESTION, {"answers": {"colour": {"answers": ["Blue"]}}}, True),
            ("item/tool/requestUserInput", self.QUESTION, {"answers": {"size": {"answers": ["L"]}}}, False),
            ("item/tool/requestUserInput", self.QUESTION, {"answers": {"colour": {"answers": [1]}}}, False),
            ("item/tool/requestUserInput", self.QUESTION, {"answers": ["Blue"]}, False),
            ("mcpServer/elicitation/request", {}, {"action": "accept", "content": {"name": "x"}}, True),
            ("mcpServer/elicitation/request", {}, {"action": "decline", "content": None}, True),
            ("mcpServer/elicitation/request", {}, {"action": "decline", "content": {"name": "x"}}, False),
            ("mcpServer/elicitation/request", {}, {"action": "sure"}, False),
            ("item/permissions/requestApproval", {}, {}, True),  # unsupported requests are declined with {}
        ]
        for method, params, result, taken in cases:
            with self.subTest(method=method, result=result):
                problem = answer_problem(method, params, result)
                self.assertEqual(problem is None, taken, problem)
                if problem:
                    self.assertTrue(problem.endswith("."))

    def test_the_sentence_shows_a_hostile_answer_bounded(self):
        problem = answer_problem(self.COMMAND, {}, {"decision": "x" * 100000})
        self.assertLess(len(problem), 300)


class ApplicationRuleTest(unittest.TestCase):
    def test_the_application_rule_can_be_turned_on_and_off(self):
        bridge = Bridge().start(wait_online=False)
        self.addCleanup(bridge.cleanup)
        self.assertEqual(bridge.ok("GET", "/application-approvals")["applications"],
                         [{"id": "jump-desktop", "name": "Jump Desktop", "enabled": False}])
        reply = bridge.ok("POST", "/application-approvals", {"application": "jump-desktop", "enabled": True})
        self.assertEqual(reply["applications"][0]["enabled"], True)
        self.assertEqual(reply["pending"], [])
        snapshot = bridge.ok("GET", "/events?after=0&snapshot=1")
        self.assertEqual(snapshot["approvedApplications"], ["jump-desktop"])
        policy = [e["message"]["params"] for e in snapshot["events"]
                  if e["message"]["method"] == "bridge/applicationApprovalPolicy/changed"]
        self.assertEqual(policy, [{"applications": ["jump-desktop"]}])
        for body, status in (({"application": "other", "enabled": True}, 404),
                             ({"application": "jump-desktop", "enabled": "yes"}, 400)):
            self.assertEqual(bridge.post("/application-approvals", body).status, status)

    def test_bridges_older_than_build_34_have_no_application_rules(self):
        for build, served in ((33, False), (34, True)):
            with self.subTest(build=build):
                bridge = Bridge(args=["--build", str(build)]).start(wait_online=False)
                self.addCleanup(bridge.cleanup)
                body = {"application": "jump-desktop", "enabled": True}
                for reply in (bridge.get("/application-approvals"), bridge.post("/application-approvals", body)):
                    self.assertEqual(reply.status, 200 if served else 404, reply)
                    if not served:
                        self.assertEqual(reply.json["error"], "The bridge has no request at /application-approvals.")
                # A refused change changes nothing.
                state = bridge.ok("GET", "/events?after=0&snapshot=1")
                self.assertEqual(state["approvedApplications"], ["jump-desktop"] if served else [])


if __name__ == "__main__":
    unittest.main()

"""The shared queue: submitting, importing, running one request at a time per chat, queue actions,
steering a running turn, attachments, and the builds that have none of it."""

import base64
import hashlib
import os
import unittest

from tests.Bridge.bridge_fixture import Bridge, EventReader, wait_until

REFERENCE_EPOCH = 978307200


def job(request_id, thread, text, status="Waiting to sync with bridge", **extra):
    value = {"id": request_id, "thread": thread, "project": "/work", "title": "Chat", "text": text,
             "status": status, "created": 725760000}
    value.update(extra)
    return value


def submission(request_id, thread, text, attachments=()):
    return {"id": request_id, "threadId": thread, "project": "/work", "title": "Chat", "text": text,
            "attachments": list(attachments), "originBridgeID": ""}


def payload(data, filename=None):
    value = {"id": hashlib.sha256(data).hexdigest(), "data": base64.b64encode(data).decode("ascii")}
    if filename is not None:
        value["filename"] = filename
    return value


class QueueCase(unittest.TestCase):
    args = ()
    env = None

    def setUp(self):
        self.bridge = Bridge(args=self.args, env=self.env).start()
        self.addCleanup(self.bridge.cleanup)
        self.thread = self.bridge.rpc("thread/start", {"cwd": self.bridge.home})["thread"]["id"]

    def queue(self):
        return self.bridge.ok("GET", "/queue")

    def user_texts(self, thread=None):
        """The text of every user message of the chat, oldest turn first, and the number of turns."""
        turns = self.bridge.rpc("thread/turns/list", {"threadId": thread or self.thread, "sortDirection": "asc",
                                                      "limit": 100})["data"]
        texts = []
        for turn in turns:
            for item in turn["items"]:
                if item["type"] == "userMessage":
                    texts.append(" ".join(part.get("text", "") for part in item["content"]))
        return texts, len(turns)

    def idle(self):
        """Waits until the queue is empty and no turn runs."""
        def settled():
            reply = self.bridge.ok("GET", "/events?after=0&snapshot=1")
            return not reply["queue"] and not reply["activeTurns"]
        wait_until(settled, timeout=60, message="the queue to run")

    def act(self, action, request_id, revision, **extra):
        return self.bridge.post("/queue", dict({"action": action, "id": request_id, "revision": revision}, **extra))


class SharedQueueTest(QueueCase):
    def test_a_chats_requests_run_one_at_a_time_in_order_and_once(self):
        first = self.bridge.ok("POST", "/queue/submit", submission("A", self.thread, "first"))
        self.assertEqual(first["status"], "accepted", first)
        self.assertTrue(first["turn"]["id"])
        self.assertEqual(first["bridgeBuild"], "62")
        # The chat is busy: the next ones wait in the shared queue.
        second = self.bridge.ok("POST", "/queue/submit", submission("B", self.thread, "second"))
        self.assertIn(second["status"], ("queued", "accepted"))
        imported = self.bridge.ok("POST", "/queue", {"action": "import", "job": job("C", self.thread, "third")})
        for key in ("queue", "queueEpoch", "queueRevision"):
            self.assertIn(key, imported)
        self.idle()
        self.assertEqual(self.user_texts(), (["first", "second", "third"], 3))

        # Sent again (an interrupted submission, an import the client could not confirm): nothing runs twice.
        again = self.bridge.ok("POST", "/queue/submit", submission("A", self.thread, "first"))
        self.assertEqual(again["status"], "accepted")
        refused = self.bridge.post("/queue", {"action": "import", "job": job("C", self.thread, "third")})
        self.assertEqual(refused.status, 409, refused)
        self.assertTrue(refused.json["error"])
        self.idle()
        self.assertEqual(self.user_texts(), (["first", "second", "third"], 3))

    def test_an_import_twice_is_one_request_and_revisions_rise(self):
        self.bridge.ok("POST", "/chats/handoff", {"threadId": self.thread, "action": "release"})
        one = self.bridge.ok("POST", "/queue", {"action": "import", "job": job("A", self.thread, "held")})
        two = self.bridge.ok("POST", "/queue", {"action": "import", "job": job("A", self.thread, "held")})
        self.assertEqual([r["id"] for r in two["queue"]], ["A"])
        self.assertEqual(one["queueEpoch"], two["queueEpoch"])
        self.assertEqual(one["queueRevision"], two["queueRevision"])
        request = two["queue"][0]
        self.assertEqual((request["status"], request["revision"]), ("Queued", two["queueRevision"]))

    def test_review_and_released_chats_stay_paused_until_released(self):
        other = self.bridge.rpc("thread/start", {"cwd": self.bridge.home})["thread"]["id"]
        self.bridge.ok("POST", "/chats/handoff", {"threadId": other, "action": "release"})
        review = "Needs review: Delivery is uncertain."
        self.bridge.ok("POST", "/queue", {"action": "import",
                                          "job": job("R", self.thread, "check", status=review, delivery="steer")})
        self.bridge.ok("POST", "/queue", {"action": "import", "job": job("H", other, "later")})
        reply = self.queue()
        self.assertEqual([(r["id"], r["status"]) for r in reply["queue"]], [("R", review), ("H", "Queued")])
        self.assertEqual(self.user_texts(), ([], 0))

        revision = reply["queue"][0]["revision"]
        retried = self.act("retry", "R", revision)
        self.assertEqual(retried.status, 200, retried)
        self.bridge.ok("POST", "/chats/handoff", {"threadId": other, "action": "reclaim"})
        self.idle()
        self.assertEqual(self.user_texts(), (["check"], 1))
        self.assertEqual(self.user_texts(other), (["later"], 1))

    def test_queue_actions_follow_the_revision_the_client_saw(self):
        self.bridge.ok("POST", "/chats/handoff", {"threadId": self.thread, "action": "release"})
        reader = EventReader(self.bridge)
        imported = self.bridge.ok("POST", "/queue", {"action": "import", "job": job("A", self.thread, "draft")})
        seen = imported["queue"][0]["revision"]

        paused = self.act("pause", "A", seen)
        self.assertEqual(paused.status, 200, paused)
        request = paused.json["queue"][0]
        self.assertEqual((request["status"], request["statusBeforeEditing"]), ("Paused for editing", "Queued"))
        self.assertGreater(request["revision"], seen)

        stale = self.act("edit", "A", seen, text="too late")
        self.assertEqual(stale.status, 409, stale)
        self.assertTrue(stale.json["error"])
        self.assertEqual(self.queue()["queue"][0]["text"], "draft")

        edited = self.act("edit", "A", request["revision"], text="  final text ")
        self.assertEqual(edited.status, 200, edited)
        request = edited.json["queue"][0]
        self.assertEqual((request["text"], request["status"]), ("  final text ", "Queued"))
        self.assertNotIn("statusBeforeEditing", request)

        self.assertEqual(self.act("remove", "A", request["revision"] - 1).status, 409)
        self.assertEqual(self.act("remove", "A", request["revision"]).json["queue"], [])
        self.assertEqual(self.act("retry", "A", request["revision"]).status, 404)
        # Other clients follow: a compact poll brings the queue along with its event.
        reader.wait_for(lambda r: "queue" in r.last and r.last["queue"] == [], message="the queue")

    def test_broken_actions_are_refused(self):
        cases = [
            ({"action": "pause", "id": "A"}, 400),
            ({"action": "pause", "id": "A", "revision": "1"}, 400),
            ({"action": "shuffle", "id": "A", "revision": 1}, 400),
            ({"action": "import", "job": "A"}, 400),
            ({"action": "import", "job": dict(job("A", self.thread, "x"), created="2024")}, 400),
            ({"action": "retry", "id": "missing", "revision": 1}, 404),
        ]
        for body, status in cases:
            with self.subTest(body=body):
                reply = self.bridge.post("/queue", body)
                self.assertEqual(reply.status, status, reply)
                self.assertTrue(reply.json["error"])


class AttachmentTest(QueueCase):
    def test_attachments_are_checked_stored_and_reach_the_agent(self):
        photo = b"\xff\xd8\xff" + os.urandom(2000)
        notes = b"Line one\nLine two\n"
        body = submission("A", self.thread, "look", [payload(photo), payload(notes, "notes \"v2\".txt")])
        reply = self.bridge.ok("POST", "/queue/submit", body)
        self.assertEqual(reply["status"], "accepted", reply)
        for data in (photo, notes):
            fetched = self.bridge.get("/attachments/" + hashlib.sha256(data).hexdigest())
            self.assertEqual((fetched.status, fetched.data), (200, data))
        self.idle()
        turns = self.bridge.rpc("thread/turns/list", {"threadId": self.thread})["data"]
        content = [item for item in turns[0]["items"] if item["type"] == "userMessage"][0]["content"]
        photo_path = os.path.join(self.bridge.state_dir, "attachments", hashlib.sha256(photo).hexdigest())
        self.assertIn({"type": "localImage", "path": photo_path}, content)
        self.assertIn({"type": "text", "text": "look"}, content)
        notes_path = os.path.join(self.bridge.state_dir, "attachments", hashlib.sha256(notes).hexdigest())
        self.assertIn({"type": "text", "text": 'User attached file "notes \\"v2\\".txt". Read it as needed for the '
                       'request. Local file path: ' + notes_path}, content)

    def test_an_attachment_that_does_not_match_is_refused(self):
        forged = dict(payload(b"real"), data=base64.b64encode(b"forged").decode("ascii"))
        missing = {"id": hashlib.sha256(b"never sent").hexdigest()}
        for attachment in (forged, missing, {"id": "../../etc/passwd"}):
            with self.subTest(attachment=attachment):
                reply = self.bridge.post("/queue/submit", submission("A", self.thread, "x", [attachment]))
                self.assertEqual(reply.status, 400, reply)
        self.assertEqual(self.queue()["queue"], [])
        self.assertEqual(self.user_texts(), ([], 0))


class SteerTest(QueueCase):
    env = {"QUILLMAR_SIM_DELAY": "0.15"}

    def test_a_running_turn_takes_added_text(self):
        turn = self.bridge.ok("POST", "/queue/submit", submission("A", self.thread, "a long answer"))["turn"]["id"]
        wrong = self.bridge.post("/queue/steer", {"id": "S0", "threadId": self.thread, "project": "/work",
                                                  "expectedTurnId": "other", "text": "more", "attachments": []})
        self.assertEqual(wrong.status, 409, wrong)
        body = {"id": "S1", "threadId": self.thread, "project": "/work", "expectedTurnId": turn,
                "text": "also this", "attachments": []}
        steered = self.bridge.ok("POST", "/queue/steer", body)
        self.assertEqual(steered["status"], "accepted")
        # Sent again, it is not added twice.
        self.assertEqual(self.bridge.ok("POST", "/queue/steer", body)["status"], "accepted")
        self.idle()
        turns = self.bridge.rpc("thread/turns/list", {"threadId": self.thread})["data"]
        self.assertEqual(len(turns), 1)
        answers = [item["text"] for item in turns[0]["items"] if item["type"] == "agentMessage"]
        self.assertEqual(answers, ["Simulated agent here. You said: a long answer",
                                   "Simulated agent here. You said: also this"])


class OldBuildTest(unittest.TestCase):
    def routes(self, build):
        bridge = Bridge(args=["--build", str(build)]).start()
        self.addCleanup(bridge.cleanup)
        steer = {"id": "S", "threadId": "t", "project": "/", "expectedTurnId": "x", "text": "x", "attachments": []}
        snapshot = bridge.ok("GET", "/events?after=0&snapshot=1")
        return (bridge.get("/queue").status, bridge.post("/queue/submit", submission("A", "t", "x")).status,
                bridge.post("/queue/steer", steer).status, "queue" in snapshot)

    def test_builds_before_the_shared_queue_have_none(self):
        self.assertEqual(self.routes(27), (404, 404, 409, False))
        self.assertEqual(self.routes(25), (404, 404, 404, False))
        queue, _, _, snapshot = self.routes(28)
        self.assertEqual((queue, snapshot), (200, True))


if __name__ == "__main__":
    unittest.main()

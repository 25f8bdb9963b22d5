"""A project moved between two bridges: previews, snapshot, ticket, import, registration and history."""

import io
import json
import os
import stat
import tarfile
import tempfile
import unittest
import uuid

from tests.Bridge.bridge_fixture import Bridge, wait_until
import transfers


def make_project(bridge, name="Site"):
    project = bridge.ok("POST", "/projects", {"name": name, "group": "Personal"})
    root = project["path"]
    with open(os.path.join(root, "index.html"), "wb") as handle:
        handle.write(b"<h1>hello</h1>\n")
    os.makedirs(os.path.join(root, "src"))
    with open(os.path.join(root, "src", "app.py"), "wb") as handle:
        handle.write(b"print('app')\n")
    with open(os.path.join(root, ".env"), "w") as handle:
        handle.write("SECRET=1\n")
    os.makedirs(os.path.join(root, ".ssh"))
    with open(os.path.join(root, ".ssh", "id_ed25519"), "w") as handle:
        handle.write("key\n")
    os.makedirs(os.path.join(root, "node_modules", "left"))
    os.symlink("/etc/passwd", os.path.join(root, "passwords"))
    return project


def post_transfer(bridge, **body):
    return bridge.post("/transfers", body)


def follow(bridge, job_id, waiting):
    return wait_until(lambda: (lambda job: job if job["status"] not in waiting else None)(
        bridge.ok("GET", "/transfers?id=" + job_id)), timeout=30, message="the job to move on")


class TwoBridges(unittest.TestCase):
    hold = 0

    def setUp(self):
        self.source = Bridge().start()
        self.addCleanup(self.source.cleanup)
        args = ["--hold-registrations", str(self.hold)] if self.hold else []
        self.destination = Bridge(args=args).start()
        self.addCleanup(self.destination.cleanup)
        self.endpoint = "http://127.0.0.1:%d" % self.source.port

    def copy(self, project, target):
        plan = self.source.ok("POST", "/transfers",
                              {"action": "preview-source", "project": project["path"], "group": "Personal"})
        review = self.destination.ok("POST", "/transfers", {"action": "preview-destination", "target": target,
                                                            "sourceID": plan["id"],
                                                            "sharedProbe": plan["sharedProbe"]})
        job = self.source.ok("POST", "/transfers", {"action": "prepare", "id": plan["id"]})
        self.assertIn(job["status"], ("preparing", "ready"))
        self.assertEqual(follow(self.source, plan["id"], ("preparing",))["status"], "ready")
        ticket = self.source.ok("GET", "/transfers?id=%s&ticket=1" % plan["id"])
        request = uuid.uuid4().hex
        body = {"action": "import", "requestID": request, "sourceEndpoint": self.endpoint, "sourceID": plan["id"],
                "ticket": ticket["ticket"], "sha256": ticket["sha256"], "target": target, "name": "Site copy",
                "group": "Personal"}
        self.destination.ok("POST", "/transfers", body)
        ended = follow(self.destination, request, ("downloading", "verifying"))
        return plan, review, ticket, body, ended


class TransferTest(TwoBridges):
    def test_a_project_is_copied_verified_and_registered_without_secrets(self):
        project = make_project(self.source)
        target = os.path.join(self.destination.home, "Moved", "Site")
        plan, review, ticket, body, ended = self.copy(project, target)

        self.assertEqual(review["mode"], "copy")
        self.assertIn(target, review["message"])
        self.assertEqual(plan["files"], 3)  # index.html, src, src/app.py
        self.assertEqual(plan["bytes"], len(b"<h1>hello</h1>\n") + len(b"print('app')\n"))
        self.assertEqual(sorted(plan["excluded"]), [".env", ".ssh", "node_modules", "passwords"])
        self.assertEqual(len(ticket["sha256"]), 64)
        self.assertEqual(os.stat(os.path.join(self.source.state_dir, "transfers", plan["id"] + ".tar")).st_mode
                         & 0o777, 0o600)

        self.assertEqual(ended["status"], "completed", ended)
        with open(os.path.join(target, "src", "app.py"), "rb") as handle:
            self.assertEqual(handle.read(), b"print('app')\n")
        self.assertFalse(os.path.lexists(os.path.join(target, ".env")))
        self.assertFalse(os.path.lexists(os.path.join(target, "passwords")))
        listed = self.destination.ok("GET", "/projects")["projects"]
        self.assertEqual([(p["name"], p["path"]) for p in listed], [("Site copy", target)])
        self.assertTrue(os.path.isdir(project["path"]), "the source stays")

        # The same request again is the same job; the ticket was used up.
        self.assertEqual(self.destination.ok("POST", "/transfers", body)["id"], body["requestID"])
        snapshot = self.source.post("/transfers/snapshot", {"id": plan["id"], "ticket": ticket["ticket"]},
                                    token=None)
        self.assertEqual(snapshot.status, 403)

        history = self.destination.ok("GET", "/transfers")["jobs"]
        self.assertEqual([(j["id"], j["direction"], j["status"]) for j in history],
                         [(body["requestID"], "incoming", "completed")])
        outgoing = self.source.ok("GET", "/transfers")["jobs"]
        self.assertEqual([(j["direction"], j["name"]) for j in outgoing], [("outgoing", "Site")])
        for job in history + outgoing:
            self.assertFalse([key for key in job if key.startswith("_")])

    def test_imports_refuse_what_cannot_be_verified_or_reached_or_would_overwrite(self):
        existing = os.path.join(self.destination.home, "Existing")
        os.makedirs(existing)
        good = {"action": "import", "requestID": uuid.uuid4().hex, "sourceEndpoint": self.endpoint,
                "sourceID": "x", "ticket": "t", "sha256": "a" * 64, "target": "/tmp/quillmar-never-made",
                "name": "n", "group": ""}
        for name, change, status in (
                ("empty digest", {"sha256": ""}, 400),
                ("plain HTTP elsewhere", {"sourceEndpoint": "http://example.com"}, 400),
                ("credentials in the address", {"sourceEndpoint": "https://user:pw@example.com"}, 400),
                ("another scheme", {"sourceEndpoint": "file:///etc"}, 400),
                ("relative target", {"target": "Site"}, 400),
                ("target with ..", {"target": "/tmp/../etc/x"}, 400),
                ("existing target", {"target": existing}, 409),
                ("unsafe request id", {"requestID": "x&y"}, 400)):
            with self.subTest(name):
                reply = post_transfer(self.destination, **dict(good, **change))
                self.assertEqual(reply.status, status, reply)
                self.assertTrue(reply.json["error"])
        self.assertEqual(self.destination.ok("GET", "/transfers")["jobs"], [])

    def test_a_wrong_ticket_or_digest_ends_the_import_as_failed(self):
        project = make_project(self.source)
        plan = self.source.ok("POST", "/transfers",
                              {"action": "preview-source", "project": project["path"], "group": ""})
        self.source.ok("POST", "/transfers", {"action": "prepare", "id": plan["id"]})
        follow(self.source, plan["id"], ("preparing",))
        ticket = self.source.ok("GET", "/transfers?id=%s&ticket=1" % plan["id"])
        target = os.path.join(self.destination.home, "Bad")
        for name, change, sentence in (("forged ticket", {"ticket": "forged"}, "refused"),
                                       ("wrong digest", {"sha256": "b" * 64}, "digest")):
            with self.subTest(name):
                request = uuid.uuid4().hex
                body = {"action": "import", "requestID": request, "sourceEndpoint": self.endpoint,
                        "sourceID": plan["id"], "ticket": ticket["ticket"], "sha256": ticket["sha256"],
                        "target": target, "name": "Bad", "group": ""}
                self.destination.ok("POST", "/transfers", dict(body, **change))
                ended = follow(self.destination, request, ("downloading", "verifying"))
                self.assertEqual(ended["status"], "failed")
                self.assertIn(sentence, ended["message"])
                self.assertFalse(os.path.lexists(target))

    def test_a_folder_both_bridges_see_is_registered_without_copying(self):
        project = make_project(self.source)
        plan = self.source.ok("POST", "/transfers",
                              {"action": "preview-source", "project": project["path"], "group": "Personal"})
        shared = self.destination.ok("POST", "/transfers", {"action": "preview-destination",
                                                            "target": project["path"], "sourceID": plan["id"],
                                                            "sharedProbe": plan["sharedProbe"]})
        self.assertEqual(shared["mode"], "shared")
        # Another folder does not answer the probe.
        other = self.destination.ok("POST", "/transfers", {"action": "preview-destination",
                                                           "target": self.destination.home, "sourceID": plan["id"],
                                                           "sharedProbe": plan["sharedProbe"]})
        self.assertNotEqual(other["mode"], "shared")
        refused = post_transfer(self.destination, action="register-shared", target=self.destination.home,
                                sourceID=plan["id"], sharedProbe=plan["sharedProbe"], name="x", group="")
        self.assertEqual(refused.status, 409)
        job = self.destination.ok("POST", "/transfers", {"action": "register-shared", "target": project["path"],
                                                         "sourceID": plan["id"], "sharedProbe": plan["sharedProbe"],
                                                         "name": "Shared site", "group": "Personal"})
        self.assertEqual(job["status"], "completed")
        self.assertEqual([p["path"] for p in self.destination.ok("GET", "/projects")["projects"]],
                         [project["path"]])

    def test_unknown_actions_ids_and_projects_are_refused(self):
        self.assertEqual(post_transfer(self.source, action="teleport").status, 400)
        self.assertEqual(self.source.get("/transfers?id=nothing").status, 404)
        self.assertEqual(self.source.get("/transfers?id=nothing&ticket=1").status, 404)
        self.assertEqual(post_transfer(self.source, action="preview-source", project="/etc", group="").status, 404)
        self.assertEqual(post_transfer(self.source, action="prepare", id="never-previewed").status, 404)


class HeldRegistrationTest(TwoBridges):
    hold = 1

    def test_a_held_registration_is_retried(self):
        project = make_project(self.source)
        target = os.path.join(self.destination.home, "Held")
        _, _, _, body, ended = self.copy(project, target)
        self.assertEqual(ended["status"], "registration-pending")
        self.assertTrue(os.path.isfile(os.path.join(target, "index.html")))
        self.assertEqual(self.destination.ok("GET", "/projects")["projects"], [])
        retried = self.destination.ok("POST", "/transfers", {"action": "retry-registration", "id": body["requestID"]})
        self.assertEqual(retried["status"], "completed")
        self.assertEqual([p["path"] for p in self.destination.ok("GET", "/projects")["projects"]], [target])


class RestartTest(unittest.TestCase):
    def test_a_restart_marks_running_jobs_interrupted(self):
        bridge = Bridge().start()
        self.addCleanup(bridge.cleanup)
        bridge.stop()
        folder = os.path.join(bridge.state_dir, "transfers")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "jobs.json"), "w") as handle:
            json.dump({"jobs": [{"id": "a", "status": "downloading", "direction": "incoming", "name": "A"},
                                {"id": "b", "status": "completed", "direction": "incoming", "name": "B"}]}, handle)
        bridge.start()
        jobs = {job["id"]: job["status"] for job in bridge.ok("GET", "/transfers")["jobs"]}
        self.assertEqual(jobs, {"a": "interrupted", "b": "completed"})

    def test_a_bridge_before_build_55_has_no_transfers(self):
        bridge = Bridge(args=["--build", "54"]).start()
        self.addCleanup(bridge.cleanup)
        self.assertEqual(bridge.get("/transfers").status, 404)
        self.assertEqual(bridge.post("/transfers", {"action": "preview-source"}).status, 404)


class ExtractionTest(unittest.TestCase):
    def archive(self, add):
        handle, path = tempfile.mkstemp(suffix=".tar")
        os.close(handle)
        self.addCleanup(os.unlink, path)
        with tarfile.open(path, "w") as tar:
            add(tar)
        return path

    def test_unsafe_members_refuse_the_whole_snapshot(self):
        def file(name):
            def add(tar):
                info = tarfile.TarInfo(name)
                info.size = 2
                tar.addfile(info, io.BytesIO(b"hi"))
            return add

        def link(kind):
            def add(tar):
                info = tarfile.TarInfo("link")
                info.type = kind
                info.linkname = "/etc/passwd"
                tar.addfile(info)
            return add

        def device(tar):
            info = tarfile.TarInfo("null")
            info.type = tarfile.CHRTYPE
            tar.addfile(info)

        for name, add in (("absolute", file("/tmp/evil")), ("parent", file("../evil")),
                          ("nested parent", file("a/../../evil")), ("symlink", link(tarfile.SYMTYPE)),
                          ("hard link", link(tarfile.LNKTYPE)), ("device", device)):
            with self.subTest(name):
                parent = tempfile.mkdtemp()
                self.addCleanup(lambda p=parent: __import__("shutil").rmtree(p, ignore_errors=True))
                target = os.path.join(parent, "Target")
                with self.assertRaises(ValueError):
                    transfers.Transfers._extract(self.archive(add), target)
                self.assertEqual(os.listdir(parent), [], "nothing is left behind")


if __name__ == "__main__":
    unittest.main()

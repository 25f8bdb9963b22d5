"""The project folder of each group: listed, saved with a compare-and-set, restored, and used."""

import os
import unittest

from tests.Bridge.bridge_fixture import Bridge


class FileLocationsTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().start()
        self.addCleanup(self.bridge.cleanup)
        self.projects = os.path.join(self.bridge.home, "Projects")

    def folders(self):
        return {entry["name"]: entry for entry in self.bridge.ok("GET", "/file-locations")["folders"]}

    def test_each_group_has_a_default_folder_under_the_projects_folder(self):
        folders = self.folders()
        self.assertEqual(sorted(folders), ["Experiments", "Personal", "Work"])
        for name, entry in folders.items():
            self.assertEqual(entry["path"], os.path.join(self.projects, name))
            self.assertEqual(entry["defaultPath"], entry["path"])
            self.assertIs(entry["custom"], False)
            self.assertEqual(entry["id"], name.lower())

    def test_a_saved_folder_takes_over_until_the_default_is_restored(self):
        elsewhere = os.path.join(self.bridge.home, "Elsewhere")
        default = os.path.join(self.projects, "Personal")
        saved = self.bridge.ok("POST", "/file-locations",
                               {"id": "personal", "expectedPath": default, "path": elsewhere})
        entry = next(e for e in saved["folders"] if e["id"] == "personal")
        self.assertEqual((entry["path"], entry["custom"], entry["defaultPath"]), (elsewhere, True, default))

        created = self.bridge.ok("POST", "/projects", {"name": "Site", "group": "Personal"})
        self.assertEqual(created["path"], os.path.join(elsewhere, "Site"))
        self.assertTrue(os.path.isdir(created["path"]))
        # A project without a built-in group stays in the projects folder itself.
        loose = self.bridge.ok("POST", "/projects", {"name": "Loose", "group": ""})
        self.assertEqual(loose["path"], os.path.join(self.projects, "Loose"))

        # A stale expected path is a conflict and changes nothing.
        stale = self.bridge.post("/file-locations", {"id": "personal", "expectedPath": default, "path": "/tmp/x"})
        self.assertEqual(stale.status, 409)
        self.assertEqual(self.folders()["Personal"]["path"], elsewhere)

        restored = self.bridge.ok("POST", "/file-locations",
                                  {"id": "personal", "expectedPath": elsewhere, "path": None})
        entry = next(e for e in restored["folders"] if e["id"] == "personal")
        self.assertEqual((entry["path"], entry["custom"]), (default, False))

    def test_unsafe_or_malformed_saves_are_refused(self):
        default = os.path.join(self.projects, "Work")
        for name, body, status in (
                ("relative", {"id": "work", "expectedPath": default, "path": "Projects/Work"}, 400),
                ("parent part", {"id": "work", "expectedPath": default, "path": "/home/../etc"}, 400),
                ("control character", {"id": "work", "expectedPath": default, "path": "/tmp/a\nb"}, 400),
                ("empty", {"id": "work", "expectedPath": default, "path": ""}, 400),
                ("path as a number", {"id": "work", "expectedPath": default, "path": 3}, 400),
                ("no path key", {"id": "work", "expectedPath": default}, 400),
                ("unknown entry", {"id": "music", "expectedPath": default, "path": "/tmp/m"}, 404)):
            with self.subTest(name):
                reply = self.bridge.post("/file-locations", body)
                self.assertEqual(reply.status, status)
                self.assertTrue(reply.json["error"])
        self.assertIs(self.folders()["Work"]["custom"], False)

    def test_registering_a_folder_with_the_desktop_app_is_refused_with_a_sentence(self):
        reply = self.bridge.post("/projects/register", {"path": self.projects})
        self.assertEqual(reply.status, 409)
        self.assertIn("desktop app", reply.json["error"])


class OlderBridgeTest(unittest.TestCase):
    def test_a_bridge_before_build_45_has_no_locations(self):
        bridge = Bridge(args=["--build", "44"]).start()
        self.addCleanup(bridge.cleanup)
        self.assertEqual(bridge.get("/file-locations").status, 404)


if __name__ == "__main__":
    unittest.main()

"""iPhone and iPad builds: the library of IPAs across projects and private installation links for them."""

import os
import plistlib
import unittest
import uuid
import zipfile
from urllib.parse import urlsplit

from tests.Bridge.bridge_fixture import Bridge, wait_until


def write_ipa(path, bundle, version, build, signed=True, devices=2, name="Photos"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    app = "Payload/%s.app/" % name
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(app + "Info.plist", plistlib.dumps({
            "CFBundleDisplayName": name, "CFBundleIdentifier": bundle,
            "CFBundleShortVersionString": version, "CFBundleVersion": build}))
        if signed:
            archive.writestr(app + "_CodeSignature/CodeResources", b"signature")
            profile = plistlib.dumps({"ProvisionedDevices": ["device-%d" % i for i in range(devices)]})
            archive.writestr(app + "embedded.mobileprovision", b"\x30\x82CMS" + profile + b"\x00tail")
    return path


class IOSTest(unittest.TestCase):
    def start(self, build=60):
        bridge = Bridge(args=("--build", str(build))).start()
        self.addCleanup(bridge.cleanup)
        return bridge

    def project(self, bridge, name):
        reply = bridge.ok("POST", "/projects", {"name": name, "group": ""})
        return reply["id"], reply["path"]

    def library(self, bridge):
        bridge.ok("GET", "/ios/apps?refresh=1")
        return wait_until(lambda: (lambda r: None if r["scanning"] else r)(bridge.ok("GET", "/ios/apps")),
                          message="the scan")

    def publish(self, bridge, **values):
        body = {"action": "publish", "id": str(uuid.uuid4()), "baseURL": "https://studio.example.ts.net"}
        body.update(values)
        return bridge.request("POST", "/ios/distribution", body)

    def test_catalogue_and_library_read_the_ipas(self):
        bridge = self.start()
        project_id, folder = self.project(bridge, "Photos")
        write_ipa(os.path.join(folder, "dist", "Photos.ipa"), "com.example.Photos", "1.10", "12")
        write_ipa(os.path.join(folder, "dist", "Sim.ipa"), "com.example.Sim", "1.0", "1", signed=False)
        with open(os.path.join(folder, "dist", "Broken.ipa"), "wb") as handle:
            handle.write(b"not a zip")
        catalogue = {a["name"]: a for a in bridge.ok("GET", "/downloads/catalog?project=" + project_id)["artifacts"]}
        self.assertEqual(catalogue["Photos.ipa"]["bundleIdentifier"], "com.example.Photos")
        self.assertTrue(catalogue["Photos.ipa"]["iosDeviceBuild"])
        self.assertFalse(catalogue["Sim.ipa"]["iosDeviceBuild"])
        self.assertNotIn("bundleIdentifier", catalogue["Broken.ipa"])

        first = self.library(bridge)
        apps = {a["bundleIdentifier"]: a for a in first["apps"]}
        self.assertEqual(sorted(apps), ["com.example.Photos", "com.example.Sim"])
        self.assertIs(apps["com.example.Photos"]["canDistribute"], True)
        self.assertIs(apps["com.example.Sim"]["canDistribute"], False)
        self.assertEqual(apps["com.example.Photos"]["versions"][0]["version"], "1.10")
        self.assertEqual(len(first["errors"]), 1)
        # Ids stay the same from scan to scan.
        self.assertEqual([a["id"] for a in self.library(bridge)["apps"]], [a["id"] for a in first["apps"]])

    def test_links_are_published_opened_without_a_token_and_revoked(self):
        bridge = self.start()
        project_id, folder = self.project(bridge, "Quillmar")
        write_ipa(os.path.join(folder, "dist", "Quillmar.ipa"), "com.brennock.Quillmar", "2.1", "57",
                  devices=3, name="Quillmar")
        artifact = bridge.ok("GET", "/downloads/catalog?project=" + project_id)["artifacts"][0]["id"]
        for bad in ("http://studio.example", "https://studio.example/path", "https://me@studio.example",
                    "file:///tmp", "https://studio.example?x=1", 5):
            self.assertEqual(self.publish(bridge, project=project_id, artifact=artifact, baseURL=bad).status, 400, bad)
        self.assertEqual(self.publish(bridge, project=project_id, artifact="missing").status, 404)
        self.assertEqual(self.publish(bridge, project=project_id, artifact=artifact).status, 200)
        release = bridge.ok("GET", "/ios/distribution")["releases"][0]
        self.assertEqual(release["status"], "ready")
        self.assertEqual(release["registeredDevices"], 3)
        self.assertTrue(release["url"].startswith("https://studio.example.ts.net/ios/install/"))
        self.assertNotIn("_token", release)
        path = urlsplit(release["url"]).path
        page = bridge.request("GET", path, token=None)
        self.assertEqual(page.status, 200)
        self.assertIn(b"Quillmar", page.data)
        manifest = plistlib.loads(bridge.request("GET", path + "/manifest.plist", token=None).data)
        self.assertEqual(manifest["items"][0]["metadata"]["bundle-identifier"], "com.brennock.Quillmar")
        self.assertEqual(bridge.request("GET", path + "/app.ipa", token=None).status, 200)
        self.assertEqual(bridge.request("GET", "/ios/install/" + "A" * 32, token=None).status, 404)
        # Kept in the state folder across a restart.
        bridge.stop()
        bridge.start()
        self.assertEqual(bridge.ok("GET", "/ios/distribution")["releases"][0]["id"], release["id"])
        bridge.ok("POST", "/ios/distribution", {"action": "revoke", "id": release["id"]})
        self.assertEqual(bridge.request("GET", path, token=None).status, 404)
        self.assertEqual(bridge.request("POST", "/ios/distribution", {"action": "revoke", "id": release["id"]}).status,
                         404)

    def test_archives_and_old_builds(self):
        bridge = self.start()
        project_id, folder = self.project(bridge, "Photos")
        archive = os.path.join(folder, "dist", "Photos.xcarchive.zip")
        os.makedirs(os.path.dirname(archive))
        with open(archive, "wb") as handle:
            handle.write(b"PK")
        artifact = bridge.ok("GET", "/downloads/catalog?project=" + project_id)["artifacts"][0]["id"]
        self.assertEqual(self.publish(bridge, project=project_id, artifact=artifact).status, 200)
        release = bridge.ok("GET", "/ios/distribution")["releases"][0]
        self.assertEqual(release["status"], "failed")
        self.assertIn("Xcode archive", release["message"])
        old = self.start(build=55)
        self.assertEqual(old.request("GET", "/ios/distribution").status, 404)
        self.assertEqual(old.request("GET", "/ios/apps").status, 404)


if __name__ == "__main__":
    unittest.main()

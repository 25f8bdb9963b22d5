"""iPhone and iPad builds: the library of IPAs across projects and private installation links for them."""

import io
import json
import os
import plistlib
import shutil
import sys
import tempfile
import unittest
import uuid
import zipfile
from urllib.parse import urlsplit

from tests.Bridge.bridge_fixture import ROOT, Bridge, wait_until

STANDIN = os.path.join(ROOT, "tests", "support", "device-tools", "standin.py")
PHONE = "00008110-001A2B3C4D5E801E"
PAD = "00008027-000C59E23C88002E"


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


def write_app(folder, bundle, version, build, signed=True, name="Photos"):
    """An app folder as a build leaves it in "dist"."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Info.plist"), "wb") as handle:
        plistlib.dump({"CFBundleDisplayName": name, "CFBundleIdentifier": bundle,
                       "CFBundleShortVersionString": version, "CFBundleVersion": build}, handle)
    with open(os.path.join(folder, name), "wb") as handle:
        handle.write(b"\x7fELF stand-in")
    if signed:
        with open(os.path.join(folder, "embedded.mobileprovision"), "wb") as handle:
            handle.write(b"\x30\x82CMS" + plistlib.dumps({"ProvisionedDevices": ["device-0"]}))
    return folder


PUBLISHING = ("exporting", "validating")


def settled(bridge, release_id):
    """The release once its publication has ended, ready or failed."""
    def ended():
        release = next(r for r in bridge.ok("GET", "/ios/distribution")["releases"] if r["id"] == release_id)
        return release if release["status"] not in PUBLISHING else None
    return wait_until(ended, message="the publication to end")


def release_of(bridge, release_id):
    return next(r for r in bridge.ok("GET", "/ios/distribution")["releases"] if r["id"] == release_id)


class IOSTest(unittest.TestCase):
    def start(self, build=60, env=None):
        bridge = Bridge(args=("--build", str(build)), env=env).start()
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
        published = self.publish(bridge, project=project_id, artifact=artifact)
        self.assertEqual(published.status, 200)
        release = settled(bridge, published.json["id"])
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
        published = self.publish(bridge, project=project_id, artifact=artifact)
        self.assertEqual(published.status, 200)
        release = settled(bridge, published.json["id"])
        self.assertEqual(release["status"], "failed")
        self.assertIn("Xcode archive", release["message"])
        old = self.start(build=55)
        self.assertEqual(old.request("GET", "/ios/distribution").status, 404)
        self.assertEqual(old.request("GET", "/ios/apps").status, 404)


    def test_a_publication_is_exported_then_checked_while_the_list_shows_it(self):
        gate = tempfile.mkdtemp(prefix="publish-gate-")
        self.addCleanup(shutil.rmtree, gate, True)
        bridge = self.start(env={"QUILLMAR_IOS_PUBLISH_GATE": gate})
        project_id, folder = self.project(bridge, "Quillmar")
        write_ipa(os.path.join(folder, "dist", "Quillmar.ipa"), "com.brennock.Quillmar", "2.1", "57", name="Quillmar")
        artifact = bridge.ok("GET", "/downloads/catalog?project=" + project_id)["artifacts"][0]["id"]

        # One held in its export when the bridge stops is failed when it comes back, not left exporting.
        interrupted = self.publish(bridge, project=project_id, artifact=artifact).json["id"]
        self.assertEqual(release_of(bridge, interrupted)["status"], "exporting")
        bridge.stop()
        bridge.start()
        release = release_of(bridge, interrupted)
        self.assertEqual(release["status"], "failed")
        self.assertIn("restarted", release["message"])

        # The reply comes while the build is still being exported.
        published = self.publish(bridge, project=project_id, artifact=artifact)
        self.assertEqual(published.status, 200)
        release = release_of(bridge, published.json["id"])
        self.assertEqual((release["status"], release["message"]), ("exporting", "Exporting the build\u2026"))
        self.assertNotIn("url", release)
        # The same publication sent again (its reply was lost) adds nothing.
        self.assertEqual(self.publish(bridge, project=project_id, artifact=artifact, id=published.json["id"]).status,
                         200)
        self.assertEqual(len(bridge.ok("GET", "/ios/distribution")["releases"]), 2)
        open(os.path.join(gate, "exporting"), "w").close()
        release = wait_until(lambda: (lambda r: r if r["status"] != "exporting" else None)(
            release_of(bridge, published.json["id"])), message="the check to start")
        self.assertEqual(release["status"], "validating")
        self.assertTrue(release["message"])
        self.assertNotIn("url", release)
        open(os.path.join(gate, "validating"), "w").close()
        release = settled(bridge, published.json["id"])
        self.assertEqual(release["status"], "ready", release)
        self.assertEqual(bridge.request("GET", urlsplit(release["url"]).path, token=None).status, 200)

    def test_builds_that_fail_their_check(self):
        bridge = self.start()
        project_id, folder = self.project(bridge, "Photos")
        write_ipa(os.path.join(folder, "dist", "Unsigned.ipa"), "com.example.Photos", "1.0", "1", signed=False)
        with open(os.path.join(folder, "dist", "Broken.ipa"), "wb") as handle:
            handle.write(b"not a zip")
        cases = {"Unsigned.ipa": "not signed", "Broken.ipa": "could not be read"}
        artifacts = {a["name"]: a["id"] for a in bridge.ok("GET", "/downloads/catalog?project=" + project_id)[
            "artifacts"]}
        for name, words in cases.items():
            with self.subTest(name=name):
                published = self.publish(bridge, project=project_id, artifact=artifacts[name])
                release = settled(bridge, published.json["id"])
                self.assertEqual(release["status"], "failed")
                self.assertIn(words, release["message"])
                self.assertNotIn("url", release)


class DeviceTools:
    """A folder in which every device tool's name links to the stand-in, which answers from fixture.json."""

    def __init__(self, test, devices, usbmuxd=True):
        self.folder = tempfile.mkdtemp(prefix="device-tools-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        for tool in ("idevice_id", "idevicepair", "ideviceinfo", "ideviceinstaller"):
            os.symlink(STANDIN, os.path.join(self.folder, tool))
        self.write({"usbmuxd": usbmuxd, "devices": devices})

    def write(self, fixture):
        with open(os.path.join(self.folder, "fixture.json"), "w", encoding="utf-8") as handle:
            json.dump(fixture, handle)

    def fixture(self):
        with open(os.path.join(self.folder, "fixture.json"), encoding="utf-8") as handle:
            return json.load(handle)

    def calls(self):
        try:
            with open(os.path.join(self.folder, "calls.jsonl"), encoding="utf-8") as handle:
                return [json.loads(line) for line in handle if line.strip()]
        except FileNotFoundError:
            return []

    def installs(self):
        return [call for call in self.calls() if call[0] == "ideviceinstaller" and "-i" in call]

    def hold_installs(self):
        """From now on an install waits until release() before the stand-in answers it."""
        path = os.path.join(self.folder, "ideviceinstaller")
        os.remove(path)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write("#!%s\nimport os, sys, time\n"
                         "gate = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), 'released')\n"
                         "while '-i' in sys.argv and not os.path.exists(gate):\n    time.sleep(0.02)\n"
                         "source = %r\n"
                         "exec(compile(open(source).read(), source, 'exec'), {'__name__': '__main__'})\n"
                         % (sys.executable, STANDIN))
        os.chmod(path, 0o755)

    def release(self):
        open(os.path.join(self.folder, "released"), "w").close()


def phone(udid=PHONE, name="Ada\u2019s iPhone", **values):
    return dict({"udid": udid, "name": name, "paired": True}, **values)


class DeviceInstallTest(unittest.TestCase):
    def start(self, tools, build=60, through_environment=False):
        if through_environment:
            bridge = Bridge(args=("--build", str(build)), env={"QUILLMAR_DEVICE_TOOLS": tools.folder}).start()
        else:
            bridge = Bridge(args=("--build", str(build), "--device-tools", tools.folder)).start()
        self.addCleanup(bridge.cleanup)
        return bridge

    def project_build(self, bridge, version="2.0", build="20", signed=True):
        reply = bridge.ok("POST", "/projects", {"name": "Photos", "group": ""})
        write_ipa(os.path.join(reply["path"], "dist", "Photos.ipa"), "com.example.Photos", version, build,
                  signed=signed)
        artifact = bridge.ok("GET", "/downloads/catalog?project=" + reply["id"])["artifacts"][0]["id"]
        return reply["id"], artifact

    def install(self, bridge, *where, **values):
        """Sends an install of the project's build (where), with values replacing the body's keys."""
        body = {"id": str(uuid.uuid4()), "project": where[0], "artifact": where[1], "device": PHONE,
                "allowReplace": False}
        body.update(values)
        return body["id"], bridge.request("POST", "/ios/installs", body)

    def finished(self, bridge, job_id):
        def ended():
            job = bridge.ok("GET", "/ios/installs/" + job_id)
            return job if job["status"] not in ("preparing", "installing", "verifying") else None
        return wait_until(ended, timeout=30, message="the install to end")

    def test_devices_are_listed_from_the_tools(self):
        tools = DeviceTools(self, [phone(), phone(PAD, "Studio iPad", transport="Network", **{"class": "iPad"})])
        bridge = self.start(tools, through_environment=True)
        devices = bridge.ok("GET", "/ios/devices")["devices"]
        self.assertEqual([(d["id"], d["name"], d["connected"]) for d in devices],
                         [(PHONE, "Ada\u2019s iPhone", True), (PAD, "Studio iPad", True)])
        self.assertEqual(devices[1]["deviceClass"], "iPad")
        self.assertIn(["ideviceinfo", "-u", PHONE, "-s", "-x"], tools.calls())
        # Without usbmuxd no device can be reached: an empty list, not a failure.
        tools.write({"usbmuxd": False, "devices": [phone()]})
        self.assertEqual(bridge.ok("GET", "/ios/devices")["devices"], [])

    def test_older_bridges_have_no_device_installs(self):
        bridge = self.start(DeviceTools(self, [phone()]), build=42)
        for method, path in (("GET", "/ios/devices"), ("GET", "/ios/installs"), ("POST", "/ios/installs")):
            self.assertEqual(bridge.request(method, path, {} if method == "POST" else None).status, 404, path)

    def test_requests_that_are_refused(self):
        tools = DeviceTools(self, [phone()])
        bridge = self.start(tools)
        project, artifact = self.project_build(bridge)
        bridge.ok("GET", "/ios/devices")
        cases = [
            ({"device": "00008110-FFFFFFFFFFFFFFFF"}, 404),
            ({"device": "-o xml; rm -rf ~"}, 400),
            ({"device": "--help"}, 400),
            ({"device": 7}, 400),
            ({"id": "not-a-uuid"}, 400),
            ({"id": None}, 400),
            ({"allowReplace": "yes"}, 400),
            ({"artifact": "missing"}, 404),
            ({"project": "missing"}, 404),
            ({"project": ["x"]}, 400),
        ]
        for values, status in cases:
            _, reply = self.install(bridge, project, artifact, **values)
            self.assertEqual(reply.status, status, values)
            self.assertTrue(reply.json["error"], values)
        self.assertEqual(bridge.request("POST", "/ios/installs", raw=b"[1, 2]").status, 400)
        self.assertEqual(tools.installs(), [])
        self.assertEqual(bridge.ok("GET", "/ios/installs")["jobs"], [])
        self.assertEqual(bridge.request("GET", "/ios/installs/" + str(uuid.uuid4())).status, 404)
        # No argument of a tool came from a refused request.
        self.assertFalse(any(arg.startswith(("-o xml;", "--help")) for call in tools.calls() for arg in call))

    def test_unsigned_builds_are_refused(self):
        bridge = self.start(DeviceTools(self, [phone()]))
        project, artifact = self.project_build(bridge, signed=False)
        _, reply = self.install(bridge, project, artifact)
        self.assertEqual(reply.status, 400)
        self.assertIn("signed", reply.json["error"])

    def test_an_install_reaches_done_once(self):
        tools = DeviceTools(self, [phone()])
        bridge = self.start(tools)
        project, artifact = self.project_build(bridge)
        bridge.ok("GET", "/ios/devices")
        job_id, reply = self.install(bridge, project, artifact)
        self.assertEqual(reply.status, 200, reply)
        self.assertTrue(reply.json["message"])
        job = self.finished(bridge, job_id)
        self.assertEqual(job["status"], "done", job)
        self.assertEqual((job["name"], job["version"], job["build"], job["device"], job["deviceName"]),
                         ("Photos", "2.0", "20", PHONE, "Ada\u2019s iPhone"))
        self.assertIn("Installed", job["message"])
        self.assertEqual([j["id"] for j in bridge.ok("GET", "/ios/installs")["jobs"]], [job_id])
        installed = [a["CFBundleIdentifier"] for a in tools.fixture()["devices"][0]["apps"]]
        self.assertEqual(installed, ["com.example.Photos"])
        (call,) = tools.installs()
        self.assertEqual(call[:4], ["ideviceinstaller", "-u", PHONE, "-i"])
        # The same request again (its reply was lost) is answered, never run a second time.
        again = bridge.request("POST", "/ios/installs", {"id": job_id.upper(), "project": project,
                                                         "artifact": artifact, "device": PHONE})
        self.assertEqual(again.status, 200)
        self.assertEqual(again.json["id"], job_id)
        self.assertEqual(len(tools.installs()), 1)
        self.assertEqual(len(bridge.ok("GET", "/ios/installs")["jobs"]), 1)

    def test_a_busy_device_takes_no_second_install(self):
        tools = DeviceTools(self, [phone(), phone(PAD, "Studio iPad")])
        tools.hold_installs()
        bridge = self.start(tools)
        project, artifact = self.project_build(bridge)
        first, _ = self.install(bridge, project, artifact)
        job = wait_until(lambda: (lambda j: j if j["status"] == "installing" else None)(
            bridge.ok("GET", "/ios/installs/" + first)), message="the install to start")
        self.assertIn("Installing", job["message"])
        busy = self.install(bridge, project, artifact)[1]
        self.assertEqual(busy.status, 409)
        self.assertIn("already installing", busy.json["error"])
        # Another device is free meanwhile.
        other, reply = self.install(bridge, project, artifact, device=PAD)
        self.assertEqual(reply.status, 200)
        tools.release()
        self.assertEqual(self.finished(bridge, first)["status"], "done")
        self.assertEqual(self.finished(bridge, other)["status"], "done")
        self.assertEqual([j["id"] for j in bridge.ok("GET", "/ios/installs")["jobs"]], [other, first])

    def test_the_same_or_an_older_build_needs_allow_replace(self):
        for installed_version, installed_build in (("2.0", "20"), ("2.0", "21"), ("2.1", "3"), ("10.0", "1")):
            with self.subTest(installed=(installed_version, installed_build)):
                app = {"CFBundleIdentifier": "com.example.Photos",
                       "CFBundleShortVersionString": installed_version, "CFBundleVersion": installed_build}
                tools = DeviceTools(self, [phone(apps=[app])])
                bridge = self.start(tools)
                project, artifact = self.project_build(bridge, version="2.0", build="20")
                job_id, _ = self.install(bridge, project, artifact)
                job = self.finished(bridge, job_id)
                self.assertEqual(job["status"], "failed", job)
                self.assertIn("Allow reinstalling", job["message"])
                self.assertEqual(tools.installs(), [])
                job_id, _ = self.install(bridge, project, artifact, allowReplace=True)
                self.assertEqual(self.finished(bridge, job_id)["status"], "done")
        # A newer build than the installed one needs no permission; 1.10 is newer than 1.9.
        app = {"CFBundleIdentifier": "com.example.Photos", "CFBundleShortVersionString": "1.9",
               "CFBundleVersion": "99"}
        tools = DeviceTools(self, [phone(apps=[app])])
        bridge = self.start(tools)
        project, artifact = self.project_build(bridge, version="1.10", build="1")
        job_id, _ = self.install(bridge, project, artifact)
        self.assertEqual(self.finished(bridge, job_id)["status"], "done")

    def test_a_failing_install_ends_failed_with_its_reason(self):
        cases = (("verification", "ApplicationVerificationFailed"), ("unplugged", "did not finish installing"))
        for outcome, words in cases:
            with self.subTest(outcome=outcome):
                tools = DeviceTools(self, [phone(install=outcome)])
                bridge = self.start(tools)
                project, artifact = self.project_build(bridge)
                job_id, _ = self.install(bridge, project, artifact)
                job = self.finished(bridge, job_id)
                self.assertEqual(job["status"], "failed", job)
                self.assertIn(words, job["message"])
                self.assertTrue(job["message"].endswith("."))
                self.assertNotIn("ERROR", job["message"])

    def test_jobs_are_kept_across_a_restart(self):
        tools = DeviceTools(self, [phone(), phone(PAD, "Studio iPad")])
        bridge = self.start(tools)
        project, artifact = self.project_build(bridge)
        finished, _ = self.install(bridge, project, artifact, device=PAD)
        self.assertEqual(self.finished(bridge, finished)["status"], "done")
        tools.hold_installs()
        self.addCleanup(tools.release)
        running, _ = self.install(bridge, project, artifact)
        wait_until(lambda: bridge.ok("GET", "/ios/installs/" + running)["status"] == "installing",
                   message="the install to start")
        bridge.stop()
        bridge.start()
        jobs = bridge.ok("GET", "/ios/installs")["jobs"]
        self.assertEqual([(j["id"], j["status"]) for j in jobs], [(running, "failed"), (finished, "done")])
        self.assertEqual(jobs[0]["message"],
                         "The bridge restarted during this install; check the device before trying again.")
        self.assertEqual((jobs[1]["name"], jobs[1]["version"], jobs[1]["deviceName"]), ("Photos", "2.0", "Studio iPad"))
        self.assertFalse(any(key.startswith("_") for job in jobs for key in job))
        # Sent again after the restart, it is answered from the record and never runs a second time.
        again = bridge.request("POST", "/ios/installs", {"id": running, "project": project, "artifact": artifact,
                                                         "device": PHONE})
        self.assertEqual(again.status, 200)
        self.assertEqual(bridge.ok("GET", "/ios/installs/" + running)["status"], "failed")
        self.assertEqual(len(bridge.ok("GET", "/ios/installs")["jobs"]), 2)

    def test_a_kept_job_list_is_checked_and_bounded(self):
        tools = DeviceTools(self, [phone()])
        bridge = Bridge(args=("--build", "60", "--device-tools", tools.folder))
        self.addCleanup(bridge.cleanup)
        os.makedirs(bridge.state_dir, exist_ok=True)
        kept = [{"id": str(uuid.UUID(int=n)), "status": "done", "message": "Installed.", "device": PHONE}
                for n in range(1, 61)]
        junk = ["text", {"id": "../../etc", "status": "done"}, {"id": str(uuid.UUID(int=99)), "status": 5}]
        repeated = {"id": kept[0]["id"], "status": "failed"}
        with open(os.path.join(bridge.state_dir, "ios-installs.json"), "w", encoding="utf-8") as handle:
            json.dump({"jobs": junk + kept[:1] + [repeated] + kept[1:]}, handle)
        bridge.start()
        jobs = bridge.ok("GET", "/ios/installs")["jobs"]
        self.assertEqual([j["id"] for j in jobs], [k["id"] for k in kept[:50]])
        self.assertEqual(jobs[0]["status"], "done")
        project, artifact = self.project_build(bridge)
        job_id, reply = self.install(bridge, project, artifact)
        self.assertEqual(reply.status, 200)
        self.assertEqual(self.finished(bridge, job_id)["status"], "done")
        with open(os.path.join(bridge.state_dir, "ios-installs.json"), encoding="utf-8") as handle:
            saved = json.load(handle)["jobs"]
        self.assertEqual(len(saved), 50)
        self.assertEqual(saved[0]["id"], job_id)
        self.assertFalse(any(key.startswith("_") for job in saved for key in job))

    def test_app_folders_are_listed_installed_and_downloaded(self):
        tools = DeviceTools(self, [phone()])
        bridge = self.start(tools)
        reply = bridge.ok("POST", "/projects", {"name": "Photos", "group": ""})
        dist = os.path.join(reply["path"], "dist")
        signed = write_app(os.path.join(dist, "Photos.app"), "com.example.Photos", "3.0", "30")
        write_app(os.path.join(dist, "sim", "Sim.app"), "com.example.Sim", "1.0", "1", signed=False)
        os.makedirs(os.path.join(dist, "Empty.app"))
        catalogue = {a["relativePath"]: a for a in
                     bridge.ok("GET", "/downloads/catalog?project=" + reply["id"])["artifacts"]}
        # Each app folder is one build; nothing inside it is listed on its own.
        self.assertEqual(sorted(catalogue), ["dist/Photos.app", "dist/sim/Sim.app"])
        app = catalogue["dist/Photos.app"]
        self.assertEqual((app["kind"], app["name"], app["bundleIdentifier"], app["version"], app["build"],
                          app["iosDeviceBuild"]), ("ios-app", "Photos.app", "com.example.Photos", "3.0", "30", True))
        self.assertFalse(catalogue["dist/sim/Sim.app"]["iosDeviceBuild"])
        # The iOS library reads IPAs only; folders do not enter it.
        self.assertEqual(self.library(bridge)["apps"], [])

        _, refused = self.install(bridge, reply["id"], catalogue["dist/sim/Sim.app"]["id"])
        self.assertEqual(refused.status, 400)
        job_id, started = self.install(bridge, reply["id"], app["id"])
        self.assertEqual(started.status, 200, started)
        job = self.finished(bridge, job_id)
        self.assertEqual((job["status"], job["version"], job["build"]), ("done", "3.0", "30"), job)
        # Installed from the folder as it stands, never a copy.
        self.assertEqual([call[4] for call in tools.installs()], [signed])

        download = bridge.ok("POST", "/downloads/prepare", {"project": reply["id"], "artifact": app["id"]})["id"]
        status = wait_until(lambda: (lambda s: s if s["status"] != "preparing" else None)(
            bridge.ok("GET", "/downloads/status/" + download)), message="the preparation")
        self.assertEqual((status["status"], status["filename"]), ("ready", "Photos.app.zip"), status)
        data = bridge.request("GET", "/downloads/file/" + download).data
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             ["Photos.app/Info.plist", "Photos.app/Photos", "Photos.app/embedded.mobileprovision"])

    def library(self, bridge):
        bridge.ok("GET", "/ios/apps?refresh=1")
        return wait_until(lambda: (lambda r: None if r["scanning"] else r)(bridge.ok("GET", "/ios/apps")),
                          message="the scan")

    def test_a_device_gone_before_the_check_fails_the_job(self):
        tools = DeviceTools(self, [phone()])
        bridge = self.start(tools)
        project, artifact = self.project_build(bridge)
        bridge.ok("GET", "/ios/devices")
        tools.write({"devices": []})
        job_id, reply = self.install(bridge, project, artifact)
        self.assertEqual(reply.status, 200)
        job = self.finished(bridge, job_id)
        self.assertEqual(job["status"], "failed")
        self.assertIn("not found", job["message"])
        self.assertEqual(tools.installs(), [])
        # Its device is no longer busy.
        self.assertEqual(self.install(bridge, project, artifact)[1].status, 200)


if __name__ == "__main__":
    unittest.main()

"""Build catalogue, preparation and fetch of downloads."""

import base64
import hashlib
import io
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
import zipfile

from tests.Bridge.bridge_fixture import Bridge, wait_until


def build_deb(folder, name, version):
    """A real package made by dpkg-deb, as a project's build would leave it."""
    tree = tempfile.mkdtemp(prefix="deb-")
    try:
        os.makedirs(os.path.join(tree, "DEBIAN"))
        os.makedirs(os.path.join(tree, "usr", "share", name))
        with open(os.path.join(tree, "usr", "share", name, "README"), "w") as handle:
            handle.write("hello\n")
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as handle:
            handle.write("Package: %s\nVersion: %s\nArchitecture: amd64\nMaintainer: Test <t@example.com>\n"
                         "Description: test package\n" % (name, version))
        target = os.path.join(folder, "%s_%s_amd64.deb" % (name, version))
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", tree, target], check=True,
                       stdout=subprocess.DEVNULL)
        return target
    finally:
        shutil.rmtree(tree, ignore_errors=True)


@unittest.skipUnless(shutil.which("dpkg-deb"), "dpkg-deb is not installed")
class DownloadsTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().start()
        self.addCleanup(self.bridge.cleanup)
        self.project = self.bridge.ok("POST", "/projects", {"name": "App", "group": ""})
        self.root = self.project["path"]
        dist = os.path.join(self.root, "dist")
        os.makedirs(os.path.join(dist, "nested", "deeper"))
        self.deb = build_deb(dist, "app", "1.0-1")
        old = build_deb(os.path.join(dist, "nested"), "app", "0.9-3")
        os.utime(old, (1000, 1000))
        with open(os.path.join(dist, "app.tar.gz"), "wb") as handle:
            handle.write(b"tar")
        with open(os.path.join(dist, ".hidden.deb"), "wb") as handle:
            handle.write(b"x")
        with open(os.path.join(dist, "nested", "deeper", "too-deep.zip"), "wb") as handle:
            handle.write(b"x")
        outside = tempfile.mkdtemp(prefix="outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        with open(os.path.join(outside, "secret.deb"), "wb") as handle:
            handle.write(b"secret")
        os.symlink(os.path.join(outside, "secret.deb"), os.path.join(dist, "leak.deb"))

    def catalog(self):
        return self.bridge.ok("GET", "/downloads/catalog?project=" + self.project["id"])

    def fetch(self, body):
        download = self.bridge.ok("POST", "/downloads/prepare", body)["id"]
        status = wait_until(lambda: (lambda s: s if s["status"] != "preparing" else None)(
            self.bridge.ok("GET", "/downloads/status/" + download)), message="the preparation")
        self.assertEqual(status["status"], "ready", status)
        reply = self.bridge.get("/downloads/file/" + download)
        self.assertEqual(reply.status, 200)
        digest = base64.b64encode(hashlib.sha256(reply.data).digest()).decode()
        self.assertEqual(reply.headers.get("Repr-Digest"), "sha-256=:%s:" % digest)
        folder = os.path.join(self.bridge.state_dir, "downloads", download)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, status["filename"])).st_mode), 0o600)
        return status["filename"], reply.data

    def test_catalogue_lists_the_dist_files_with_package_versions(self):
        catalog = self.catalog()
        rows = {a["relativePath"]: a for a in catalog["artifacts"]}
        self.assertEqual(sorted(rows), ["dist/app.tar.gz", "dist/app_1.0-1_amd64.deb",
                                        "dist/nested/app_0.9-3_amd64.deb"])
        deb = rows["dist/app_1.0-1_amd64.deb"]
        self.assertEqual((deb["kind"], deb["version"], deb["build"], deb["latest"]), ("deb", "1.0", "1", True))
        self.assertEqual((rows["dist/nested/app_0.9-3_amd64.deb"]["version"],
                          rows["dist/nested/app_0.9-3_amd64.deb"]["latest"]), ("0.9", False))
        self.assertEqual((rows["dist/app.tar.gz"]["kind"], rows["dist/app.tar.gz"]["latest"]), ("tarball", True))
        self.assertIsInstance(deb["modified"], float)
        self.assertEqual(catalog["projectVersion"], {"version": "1.0", "build": "1"})

    def test_unknown_project_and_artifact_are_refused(self):
        self.assertEqual(self.bridge.get("/downloads/catalog?project=nope").status, 404)
        self.assertEqual(self.bridge.get("/downloads/catalog").status, 404)
        for artifact in ("dist/app.tar.gz", self.deb, "../../etc/passwd", 3, None):
            with self.subTest(artifact=artifact):
                reply = self.bridge.post("/downloads/prepare", {"project": self.project["id"], "artifact": artifact})
                self.assertEqual(reply.status, 404)
        self.assertEqual(self.bridge.get("/downloads/status/unknown").status, 404)

    def test_an_artifact_is_copied_whole(self):
        artifact = next(a for a in self.catalog()["artifacts"] if a["name"] == "app_1.0-1_amd64.deb")
        name, data = self.fetch({"project": self.project["id"], "artifact": artifact["id"]})
        self.assertEqual(name, "app_1.0-1_amd64.deb")
        with open(self.deb, "rb") as handle:
            self.assertEqual(data, handle.read())

    def test_source_zip_leaves_out_history_dependencies_and_credentials(self):
        files = {"main.py": "print()", "src/lib.c": "int x;", ".gitignore": "dist\n", ".git/HEAD": "ref",
                 "node_modules/a/index.js": "x", ".venv/bin/python": "x", "src/__pycache__/x.pyc": "x",
                 "build/out.o": "x", "target/debug/app": "x", ".env": "SECRET=1", ".env.local": "S=2",
                 "server.pem": "x", "server.key": "x", "id_ed25519": "x", ".netrc": "x", ".npmrc": "x",
                 ".pypirc": "x"}
        for relative, text in files.items():
            path = os.path.join(self.root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as handle:
                handle.write(text)
        outside = tempfile.mkdtemp(prefix="outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        with open(os.path.join(outside, "private.txt"), "w") as handle:
            handle.write("x")
        os.symlink(outside, os.path.join(self.root, "linked-folder"))
        os.symlink(os.path.join(outside, "private.txt"), os.path.join(self.root, "linked.txt"))

        name, data = self.fetch({"project": self.project["id"]})
        self.assertEqual(name, "App-source.zip")
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertEqual(sorted(archive.namelist()), [".gitignore", "main.py", "src/lib.c"])
            self.assertEqual(archive.read("src/lib.c"), b"int x;")


if __name__ == "__main__":
    unittest.main()

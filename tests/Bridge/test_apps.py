"""The project App Store: apps listed from the projects' packages, their icons and downloads."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

from tests.Bridge.bridge_fixture import Bridge, wait_until


def png(width, height, padding=0):
    """A valid PNG of the given size, made larger by a private chunk when asked."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x80" * (width * 3) for _ in range(height))
    extra = chunk(b"quIl", b"\0" * padding) if padding else b""
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + extra
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def build_app(folder, package, version, icons=(), desktop_name=None, description="A test app"):
    """A package made by dpkg-deb with icons (path -> bytes) and a desktop entry."""
    tree = tempfile.mkdtemp(prefix="app-")
    try:
        os.makedirs(os.path.join(tree, "DEBIAN"))
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as handle:
            handle.write("Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: T <t@example.com>\n"
                         "Description: %s\n" % (package, version, description))
        for relative, data in dict(icons).items():
            path = os.path.join(tree, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as handle:
                handle.write(data)
        if desktop_name:
            os.makedirs(os.path.join(tree, "usr", "share", "applications"))
            with open(os.path.join(tree, "usr", "share", "applications", package + ".desktop"), "w") as handle:
                handle.write("[Desktop Entry]\nType=Application\nName=%s\n[Desktop Action x]\nName=Other\n"
                             % desktop_name)
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, "%s_%s_all.deb" % (package, version))
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", tree, target], check=True,
                       stdout=subprocess.DEVNULL)
        return target
    finally:
        shutil.rmtree(tree, ignore_errors=True)


SMALL = png(16, 16)
LARGE = png(128, 128)


@unittest.skipUnless(shutil.which("dpkg-deb"), "dpkg-deb is not installed")
class AppsTest(unittest.TestCase):
    def start(self, build=None):
        bridge = Bridge(args=("--build", str(build)) if build else ()).start()
        self.addCleanup(bridge.cleanup)
        return bridge

    def project(self, bridge, name):
        return bridge.ok("POST", "/projects", {"name": name, "group": ""})["path"]

    def scanned(self, bridge, refresh=False):
        bridge.ok("GET", "/apps?refresh=1" if refresh else "/apps")
        return wait_until(lambda: (lambda r: None if r["scanning"] else r)(bridge.ok("GET", "/apps")),
                          message="the scan")

    def test_packages_are_listed_once_per_name_newest_first_with_icon_and_errors(self):
        bridge = self.start()
        dist = os.path.join(self.project(bridge, "Photos"), "dist")
        older = build_app(dist, "photo-tool", "1.9-1", {"usr/share/icons/hicolor/16x16/apps/p.png": SMALL},
                          "Photo Tool")
        newest = build_app(os.path.join(dist, "next"), "photo-tool", "1.10-1",
                           {"usr/share/icons/hicolor/16x16/apps/p.png": SMALL,
                            "usr/share/icons/hicolor/128x128/apps/p.png": LARGE,
                            "usr/share/pixmaps/big-but-small.png": png(8, 8, padding=50000)}, "Photo Tool")
        os.utime(newest, (1000, 1000))  # order is the version's, not the file's age
        build_app(dist, "plain", "2.0", description="No entry")
        with open(os.path.join(dist, "broken.deb"), "wb") as handle:
            handle.write(b"not a package")

        first = bridge.ok("GET", "/apps")
        self.assertIn("scanning", first)
        reply = self.scanned(bridge)
        self.assertGreater(reply["updated"], 0)
        self.assertEqual(reply["errors"], [{"project": "Photos", "message": "broken.deb is not a readable package."}])
        apps = {app["bundleIdentifier"]: app for app in reply["apps"]}
        self.assertEqual(sorted(apps), ["photo-tool", "plain"])
        app = apps["photo-tool"]
        self.assertEqual((app["name"], app["projectName"], app["version"], app["build"], app["description"],
                          app["minimumSystemVersion"]), ("Photo Tool", "Photos", "1.10", "1", "A test app", ""))
        self.assertEqual([(v["version"], v["build"]) for v in app["versions"]], [("1.10", "1"), ("1.9", "1")])
        self.assertEqual(app["versions"][0]["modified"], 1000)
        self.assertEqual(apps["plain"]["name"], "plain")
        self.assertEqual(apps["plain"]["icon"], "")

        icon = bridge.get("/apps/icon/" + app["icon"])
        self.assertEqual(icon.status, 200)
        self.assertEqual(icon.data, LARGE)
        self.assertEqual(icon.headers.get("Content-Type"), "image/png")

        # The ids stay as long as the project and the package do.
        self.assertEqual(self.scanned(bridge, refresh=True)["apps"][0]["id"], reply["apps"][0]["id"])

        # Each version downloads its own file.
        for entry, path in ((app["versions"][1]["versionID"], older), ("", newest)):
            download = bridge.ok("POST", "/apps/download", {"id": app["id"], "version": entry})["id"]
            status = wait_until(lambda: (lambda s: s if s["status"] != "preparing" else None)(
                bridge.ok("GET", "/downloads/status/" + download)), message="the preparation")
            self.assertEqual(status["filename"], os.path.basename(path))
            with open(path, "rb") as handle:
                self.assertEqual(bridge.get("/downloads/file/" + download).data, handle.read())

    def test_unknown_names_are_refused_and_never_read_as_paths(self):
        bridge = self.start()
        dist = os.path.join(self.project(bridge, "Tools"), "dist")
        build_app(dist, "tool", "1.0-1", {"usr/share/pixmaps/tool.png": SMALL})
        app = self.scanned(bridge)["apps"][0]
        with open(os.path.join(bridge.state_dir, "secret"), "wb") as handle:
            handle.write(b"secret")
        for name in ("..%2Fsecret", "../secret", "%2e%2e", app["icon"].upper(), app["icon"] + "0", "x"):
            self.assertEqual(bridge.get("/apps/icon/" + name).status, 404, name)
        for body in ({"id": "nope", "version": ""}, {"id": app["id"], "version": "nope"},
                     {"id": app["id"], "version": dist + "/tool_1.0-1_all.deb"}, {"id": 5, "version": ""}):
            self.assertEqual(bridge.post("/apps/download", body).status, 404, body)

    def test_an_icon_of_two_mebibytes_is_not_offered(self):
        bridge = self.start()
        dist = os.path.join(self.project(bridge, "Big"), "dist")
        huge = png(4, 4, padding=2097152)
        build_app(dist, "big", "1.0", {"usr/share/pixmaps/big.png": huge})
        self.assertEqual(self.scanned(bridge)["apps"][0]["icon"], "")

    def test_build_gates(self):
        for build, listed, versions in ((56, False, False), (57, True, False), (58, True, False), (59, True, True)):
            with self.subTest(build=build):
                bridge = self.start(build)
                build_app(os.path.join(self.project(bridge, "Gate"), "dist"), "gate", "1.0-1")
                if not listed:
                    self.assertEqual(bridge.get("/apps").status, 404)
                    continue
                app = self.scanned(bridge)["apps"][0]
                self.assertEqual(bridge.post("/apps/download", {"id": app["id"], "version": ""}).status, 200)
                chosen = bridge.post("/apps/download", {"id": app["id"], "version": app["versions"][0]["versionID"]})
                self.assertEqual(chosen.status, 200 if versions else 404)


class VersionOrderTest(unittest.TestCase):
    def test_debian_order(self):
        import sys
        sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "resources", "Bridge"))
        from apps import compare_versions
        for smaller, larger in (("1.9-1", "1.10-1"), ("1.0~rc1", "1.0"), ("1.0-1", "1.0-2"), ("2.0", "1:0.1"),
                                ("1.0", "1.0a"), ("1.0a", "1.0.1"), ("2.4-7", "2.4-10")):
            self.assertEqual(compare_versions(smaller, larger), -1, (smaller, larger))
            self.assertEqual(compare_versions(larger, smaller), 1, (smaller, larger))
        self.assertEqual(compare_versions("1.0-1", "1.0-1"), 0)


if __name__ == "__main__":
    unittest.main()

"""iPhone and iPad builds of the projects: the library of signed IPAs found in the projects' "dist" folders,
and private installation links for them. A link's token is its only credential; a revoked or expired link
answers 404."""

import hashlib
import html
import ipaddress
import os
import plistlib
import re
import secrets
import threading
import time
import uuid
import zipfile
from urllib.parse import urlsplit

from security import Refusal
from store import read_json_object, write_json_atomic

LINKS_BUILD = 56
LIBRARY_BUILD = 57
VERSIONS_BUILD = 59
LINK_LIFETIME = 30 * 24 * 3600
MAX_PLIST = 1 << 20
MAX_RELEASES = 200
MAX_BASE_URL = 2048
TOKEN = re.compile(r"^[A-Za-z0-9_-]{16,64}$")
ARCHIVE_REFUSAL = ("An Xcode archive cannot be exported on this computer. Choose a signed Ad Hoc IPA instead.")


def _text(value, limit=500):
    return value[:limit] if isinstance(value, str) else ""


def _is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def check_base_url(value):
    """An https address, or http on the loopback interface, without path, query or user."""
    if not isinstance(value, str) or not value or len(value) > MAX_BASE_URL:
        raise Refusal(400, 'Give the bridge\'s address in "baseURL".')
    parts = urlsplit(value)
    host = parts.hostname or ""
    if parts.username or parts.password or parts.query or parts.fragment or parts.path not in ("", "/") or not host:
        raise Refusal(400, '"baseURL" must be an address without a path, query or user.')
    if parts.scheme == "https" or (parts.scheme == "http" and _is_loopback(host)):
        return value.rstrip("/")
    raise Refusal(400, '"baseURL" must be an https address, or http on this computer.')


def read_ipa(path):
    """The app's Info.plist keys and whether the IPA carries a signature and a provisioning profile."""
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        app = None
        for name in names:
            match = re.match(r"^Payload/([^/]+\.app)/Info\.plist$", name)
            if match:
                app = match.group(1)
                break
        if app is None:
            raise ValueError("The IPA holds no app.")
        entry = archive.getinfo("Payload/%s/Info.plist" % app)
        if entry.file_size > MAX_PLIST:
            raise ValueError("The app's Info.plist is too large.")
        info = plistlib.loads(archive.read(entry))
        profile = "Payload/%s/embedded.mobileprovision" % app
        signed = ("Payload/%s/_CodeSignature/CodeResources" % app) in names and profile in names
        devices = 0
        if profile in names and archive.getinfo(profile).file_size <= MAX_PLIST:
            data = archive.read(profile)
            start, end = data.find(b"<?xml"), data.find(b"</plist>")
            if start >= 0 and end > start:
                try:
                    provisioned = plistlib.loads(data[start:end + len(b"</plist>")])
                    devices = len(provisioned.get("ProvisionedDevices") or [])
                except Exception:
                    devices = 0
    return {
        "name": _text(info.get("CFBundleDisplayName")) or _text(info.get("CFBundleName")),
        "bundleIdentifier": _text(info.get("CFBundleIdentifier")),
        "version": _text(info.get("CFBundleShortVersionString")),
        "build": _text(info.get("CFBundleVersion")),
        "minimumSystemVersion": _text(info.get("MinimumOSVersion")),
        "signed": signed,
        "registeredDevices": devices,
    }


class IOSBuilds:
    def __init__(self, bridge):
        self.bridge = bridge
        self.lock = threading.Lock()
        self.path = os.path.join(bridge.state_dir, "ios-distribution.json")
        self.releases = [r for r in read_json_object(self.path).get("releases", []) if isinstance(r, dict)]
        self.apps = []
        self.errors = []
        self.updated = 0.0
        self.scanning = False

    def _require(self, minimum, path):
        if self.bridge.config.build < minimum:
            raise Refusal(404, "The bridge has no request at %s." % path)

    def _projects(self):
        with self.bridge.lock:
            return [(p.get("id") or "", p.get("name") or "", p.get("path") or "", p.get("group") or "")
                    for p in self.bridge.state["projects"]]

    # -- library ----------------------------------------------------------------

    def library(self, refresh):
        self._require(LIBRARY_BUILD, "/ios/apps")
        with self.lock:
            if (refresh or self.updated == 0) and not self.scanning:
                self.scanning = True
                threading.Thread(target=self._scan, name="ios-scan", daemon=True).start()
            return {
                "apps": [{k: v for k, v in app.items() if not k.startswith("_")} for app in self.apps],
                "scanning": self.scanning,
                "updated": self.updated,
                "errors": list(self.errors),
            }

    def _scan(self):
        apps, errors = [], []
        try:
            for project_id, project_name, root, group in self._projects():
                for path, relative, info in self.bridge.downloads._files(root):
                    if not path.lower().endswith(".ipa"):
                        continue
                    try:
                        details = read_ipa(path)
                    except Exception as error:
                        errors.append({"project": project_name, "message": "%s: %s" % (relative, error)})
                        continue
                    app_id = hashlib.sha256(("%s\0%s" % (project_id, relative)).encode()).hexdigest()[:24]
                    message = ("Signed for devices." if details["signed"]
                               else "Not signed for devices; no distribution link can be made.")
                    version = {"versionID": app_id, "version": details["version"], "build": details["build"],
                               "modified": info.st_mtime, "project": root, "canDistribute": details["signed"],
                               "message": message}
                    apps.append({
                        "id": app_id, "name": details["name"] or os.path.basename(path),
                        "bundleIdentifier": details["bundleIdentifier"], "projectName": project_name,
                        "project": root, "group": group, "version": details["version"], "build": details["build"],
                        "minimumSystemVersion": details["minimumSystemVersion"], "message": message,
                        "canDistribute": details["signed"], "versions": [version], "_path": path,
                    })
        finally:
            with self.lock:
                self.apps, self.errors = apps, errors
                self.updated = time.time()
                self.scanning = False

    # -- distribution -----------------------------------------------------------

    def _public(self, release):
        return {k: v for k, v in release.items() if not k.startswith("_")}

    def _save(self):
        write_json_atomic(self.path, {"releases": self.releases})

    def distribution(self):
        self._require(LINKS_BUILD, "/ios/distribution")
        with self.lock:
            return {"releases": [self._public(r) for r in self.releases]}

    def action(self, body):
        self._require(LINKS_BUILD, "/ios/distribution")
        action = body.get("action")
        if action == "revoke":
            return self._revoke(_text(body.get("id"), 100))
        if action != "publish":
            raise Refusal(400, 'Give "action" as "publish" or "revoke".')
        publication = _text(body.get("id"), 100)
        try:
            uuid.UUID(publication)
        except ValueError:
            raise Refusal(400, 'Give the publication a UUID in "id".')
        base = check_base_url(body.get("baseURL"))
        if "libraryApp" in body:
            path, project = self._library_file(body)
        else:
            path, project = self._project_file(body)
        with self.lock:
            if any(r.get("id") == publication for r in self.releases):
                return {"id": publication}
        release = {"id": publication, "name": "", "version": "", "build": "", "bundleIdentifier": "",
                   "project": project, "status": "validating", "message": "Checking the build\u2026"}
        if not path.lower().endswith(".ipa"):
            release.update(status="failed", message=ARCHIVE_REFUSAL, name=os.path.basename(path))
        else:
            try:
                details = read_ipa(path)
            except Exception as error:
                details = None
                release.update(status="failed", message="The IPA could not be read: %s" % error)
            if details is not None:
                release.update(name=details["name"], version=details["version"], build=details["build"],
                               bundleIdentifier=details["bundleIdentifier"])
                if not details["signed"]:
                    release.update(status="failed", message="The IPA is not signed for devices.")
                else:
                    token = secrets.token_urlsafe(24)
                    release.update(status="ready", url=base + "/ios/install/" + token,
                                   expires=time.time() + LINK_LIFETIME,
                                   registeredDevices=details["registeredDevices"], _token=token, _path=path,
                                   message="Ready. Open the link in Safari on the iPhone.")
                    if urlsplit(base).scheme == "http":
                        release["message"] = ("Ready on this computer only: a phone needs an https address that "
                                              "it reaches, such as the bridge behind tailnet HTTPS.")
        with self.lock:
            self.releases.append(release)
            del self.releases[:-MAX_RELEASES]
            self._save()
        return {"id": publication}

    def _project_file(self, body):
        project_id, artifact_id = _text(body.get("project"), 4096), _text(body.get("artifact"), 4096)
        _, root = self.bridge.downloads._project_path(project_id)
        for artifact in self.bridge.downloads._artifacts(root):
            if artifact["id"] == artifact_id:
                return artifact["_path"], root
        raise Refusal(404, "This build is no longer in the project.")

    def _library_file(self, body):
        app_id, version = _text(body.get("libraryApp"), 100), _text(body.get("version"), 100)
        if version:
            self._require(VERSIONS_BUILD, "/ios/distribution")
        with self.lock:
            for app in self.apps:
                if app["id"] == app_id and (not version or version == app["id"]):
                    return app["_path"], app["project"]
        raise Refusal(404, "This app is no longer in the library.")

    def _revoke(self, release_id):
        with self.lock:
            for index, release in enumerate(self.releases):
                if release.get("id") == release_id:
                    del self.releases[index]
                    self._save()
                    return {"id": release_id}
        raise Refusal(404, "This installation link is not known.")

    # -- the token's pages -------------------------------------------------------

    def live(self, token):
        """The ready, unexpired release of a token; 404 otherwise."""
        if TOKEN.match(token or ""):
            with self.lock:
                for release in self.releases:
                    if (release.get("_token") and secrets.compare_digest(release["_token"], token)
                            and release.get("status") == "ready" and release.get("expires", 0) > time.time()):
                        return dict(release)
        raise Refusal(404, "This installation link is not available.")

    def page(self, token):
        release = self.live(token)
        manifest = release["url"] + "/manifest.plist"
        install = "itms-services://?action=download-manifest&url=" + manifest
        return ("<!doctype html><meta charset=utf-8><meta name=viewport content='width=device-width'>"
                "<title>Install %s</title><h1>%s</h1><p>Version %s \u00b7 Build %s</p>"
                "<p><a href=\"%s\">Install</a></p>" % (
                    html.escape(release["name"]), html.escape(release["name"]), html.escape(release["version"]),
                    html.escape(release["build"]), html.escape(install, quote=True))).encode("utf-8")

    def manifest(self, token):
        release = self.live(token)
        return plistlib.dumps({"items": [{
            "assets": [{"kind": "software-package", "url": release["url"] + "/app.ipa"}],
            "metadata": {"bundle-identifier": release["bundleIdentifier"], "bundle-version": release["version"],
                         "kind": "software", "title": release["name"]},
        }]})

    def ipa_path(self, token):
        return self.live(token)["_path"]

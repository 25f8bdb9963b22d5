"""iPhone and iPad builds of the projects: the library of signed IPAs found in the projects' "dist" folders,
private installation links for them, and installs on the devices attached to this computer. A link's token
is its only credential; a revoked or expired link answers 404."""

import hashlib
import html
import ipaddress
import os
import plistlib
import re
import secrets
import shutil
import signal
import subprocess
import tempfile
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
PUBLISHING = ("exporting", "validating")
PUBLISH_INTERRUPTED = "The bridge restarted while this link was being made. Publish it again."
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
        # A publication that was under way when the bridge stopped has no worker any more.
        for release in self.releases:
            if release.get("status") in PUBLISHING:
                release.update(status="failed", message=PUBLISH_INTERRUPTED)
        self.apps = []
        self.errors = []
        self.updated = 0.0
        self.scanning = False
        self.installs = DeviceInstalls(bridge)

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
        release = {"id": publication, "name": os.path.basename(path), "version": "", "build": "",
                   "bundleIdentifier": "", "project": project, "status": "exporting",
                   "message": "Exporting the build\u2026"}
        with self.lock:
            if any(r.get("id") == publication for r in self.releases):
                return {"id": publication}
            self.releases.append(release)
            del self.releases[:-MAX_RELEASES]
            self._save()
        # The reply comes at once; the list shows the export, the check and the outcome as they happen.
        threading.Thread(target=self._publish, args=(release, path, base), name="ios-publish",
                         daemon=True).start()
        return {"id": publication}

    def _step(self, release, **values):
        with self.lock:
            release.update(values)
            if any(r is release for r in self.releases):
                self._save()

    @staticmethod
    def _gate(step):
        """Under test, each step waits for a file of its name in QUILLMAR_IOS_PUBLISH_GATE."""
        folder = os.environ.get("QUILLMAR_IOS_PUBLISH_GATE", "")
        if not folder:
            return
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(folder, step)) and time.monotonic() < deadline:
            time.sleep(0.02)

    def _publish(self, release, path, base):
        try:
            self._gate("exporting")
            if not path.lower().endswith(".ipa"):
                self._step(release, status="failed", message=ARCHIVE_REFUSAL)
                return
            if not os.path.isfile(path):
                self._step(release, status="failed", message="The build is no longer in the project.")
                return
            self._step(release, status="validating", message="Checking the build\u2019s signature\u2026")
            self._gate("validating")
            try:
                details = read_ipa(path)
            except Exception as error:
                self._step(release, status="failed", message="The IPA could not be read: %s" % _text(str(error), 300))
                return
            values = {"name": details["name"] or release["name"], "version": details["version"],
                      "build": details["build"], "bundleIdentifier": details["bundleIdentifier"]}
            if not details["signed"]:
                self._step(release, status="failed", message="The IPA is not signed for devices.", **values)
                return
            token = secrets.token_urlsafe(24)
            message = "Ready. Open the link in Safari on the iPhone."
            if urlsplit(base).scheme == "http":
                message = ("Ready on this computer only: a phone needs an https address that it reaches, such as "
                           "the bridge behind tailnet HTTPS.")
            self._step(release, status="ready", message=message, url=base + "/ios/install/" + token,
                       expires=time.time() + LINK_LIFETIME, registeredDevices=details["registeredDevices"],
                       _token=token, _path=path, **values)
        except Exception as error:
            self._step(release, status="failed",
                       message="The link could not be made: %s" % (_text(str(error), 300) or type(error).__name__))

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


# -- installs on the devices attached to this computer -------------------------------------------------------------

INSTALLS_BUILD = 43
UDID = re.compile(r"^[A-Za-z0-9][A-Za-z0-9-]{7,79}$")
LISTED = re.compile(r"^([A-Za-z0-9][A-Za-z0-9-]{7,79}) \((USB|Network)\)$")
JOB_ID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
MAX_DEVICES = 32
MAX_JOBS = 50
JOB_INTERRUPTED = "The bridge restarted during this install; check the device before trying again."
MAX_TOOL_OUTPUT = 1 << 20
MAX_APP_FILES = 20000
MAX_APP_BYTES = 4 << 30
LIST_TIMEOUT = 20
INSTALL_TIMEOUT = 900
ACTIVE = ("preparing", "installing", "verifying")


class ToolFailure(Exception):
    pass


def _version_key(text):
    """Dotted versions compare part by part as numbers, so 1.10 is newer than 1.9."""
    key = []
    for part in re.split(r"[.\-]", text or ""):
        key.append((0, int(part), "") if part.isdigit() else (1, 0, part))
    while key and key[-1] == (0, 0, ""):
        key.pop()
    return key


def _plist_in(output):
    start = output.find(b"<?xml")
    if start < 0:
        start = output.find(b"<plist")
    end = output.rfind(b"</plist>")
    if start < 0 or end < start:
        raise ValueError("no property list")
    return plistlib.loads(output[start:end + len(b"</plist>")])


def _last_error(output):
    """The tool's own words for a failure: its last "ERROR:" line, without that word."""
    for line in reversed(output.decode("utf-8", "replace").splitlines()):
        line = line.strip()
        if line.upper().startswith("ERROR"):
            return re.sub(r"^ERROR:?\s*", "", line, flags=re.I)[:300]
    return ""


def app_folder_details(folder):
    """Info.plist keys of an app folder; it must carry a provisioning profile to install on a device."""
    info_path = os.path.join(folder, "Info.plist")
    if os.path.getsize(info_path) > MAX_PLIST:
        raise ValueError("The app's Info.plist is too large.")
    with open(info_path, "rb") as handle:
        info = plistlib.load(handle)
    if not isinstance(info, dict):
        raise ValueError("The app's Info.plist is not a dictionary.")
    return {
        "name": _text(info.get("CFBundleDisplayName")) or _text(info.get("CFBundleName")),
        "bundleIdentifier": _text(info.get("CFBundleIdentifier")),
        "version": _text(info.get("CFBundleShortVersionString")),
        "build": _text(info.get("CFBundleVersion")),
        "signed": os.path.isfile(os.path.join(folder, "embedded.mobileprovision")),
    }


def _unpack_app(ipa, destination):
    """The IPA's app folder, unpacked under destination; names that would leave it are refused."""
    with zipfile.ZipFile(ipa) as archive:
        entries = archive.infolist()
        if len(entries) > MAX_APP_FILES or sum(e.file_size for e in entries) > MAX_APP_BYTES:
            raise ValueError("The IPA is larger than a device build may be.")
        app = None
        for entry in entries:
            match = re.match(r"^Payload/([^/]+\.app)/", entry.filename)
            if match:
                app = match.group(1)
                break
        if app is None:
            raise ValueError("The IPA holds no app.")
        root = os.path.realpath(destination)
        for entry in entries:
            if not entry.filename.startswith("Payload/%s/" % app):
                continue
            target = os.path.realpath(os.path.join(root, entry.filename))
            if not target.startswith(root + os.sep):
                raise ValueError("The IPA holds a file outside its app.")
            if entry.is_dir():
                os.makedirs(target, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with archive.open(entry) as source, open(target, "wb") as sink:
                while True:
                    chunk = source.read(1 << 20)
                    if not chunk:
                        break
                    sink.write(chunk)
    return os.path.join(root, "Payload", app)


class DeviceInstalls:
    """Project builds installed on the iPhones and iPads attached to this computer, one background job each."""

    def __init__(self, bridge):
        self.bridge = bridge
        self.lock = threading.Lock()
        self.path = os.path.join(bridge.state_dir, "ios-installs.json")
        self.records = self._load()  # newest first
        self.listed = {}  # device id -> name, from the last listing

    def _load(self):
        """The jobs kept from before a restart; one that was running then has no worker any more."""
        records, seen = [], set()
        jobs = read_json_object(self.path).get("jobs")
        for job in jobs if isinstance(jobs, list) else []:
            if not isinstance(job, dict) or not isinstance(job.get("id"), str) or not JOB_ID.match(job["id"]):
                continue
            if job["id"] in seen or not isinstance(job.get("status"), str):
                continue
            seen.add(job["id"])
            job = {k: v for k, v in job.items() if isinstance(k, str) and not k.startswith("_")}
            if job["status"] in ACTIVE:
                job.update(status="failed", message=JOB_INTERRUPTED)
            records.append(job)
            if len(records) >= MAX_JOBS:
                break
        return records

    def _save(self):
        """Called with the lock held: the newest jobs, without their private keys."""
        write_json_atomic(self.path, {"jobs": [self._public(job) for job in self.records[:MAX_JOBS]]})

    def _require(self, path):
        if self.bridge.config.build < INSTALLS_BUILD:
            raise Refusal(404, "The bridge has no request at %s." % path)

    # -- the tools ----------------------------------------------------------------

    def _tool(self, name):
        folder = getattr(self.bridge.config, "device_tools", "") or os.environ.get("QUILLMAR_DEVICE_TOOLS", "")
        if folder:
            path = os.path.join(folder, name)
            return path if os.access(path, os.X_OK) else None
        return shutil.which(name)

    def _run(self, name, arguments, timeout):
        """Exit status and merged output (bounded) of one tool; an argument list, never a shell."""
        path = self._tool(name)
        if path is None:
            raise ToolFailure("The device tool %s is not installed on this computer. Install libimobiledevice's "
                              "tools (ideviceinstaller, libimobiledevice-utils)." % name)
        try:
            # Its own process group, so that a time-out also ends what it started and leaves no pipe open.
            process = subprocess.Popen([path] + arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, shell=False, start_new_session=True)
        except OSError as error:
            raise ToolFailure("%s could not be started: %s." % (name, error.strerror or error))
        expired = threading.Event()

        def stop():
            expired.set()
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except OSError:
                pass

        timer = threading.Timer(timeout, stop)
        timer.daemon = True
        timer.start()
        kept = bytearray()
        try:
            # Only the first MiB is kept; the rest is read and dropped so the tool never blocks on a full pipe.
            while True:
                chunk = process.stdout.read(65536)
                if not chunk:
                    break
                if len(kept) < MAX_TOOL_OUTPUT:
                    kept += chunk[:MAX_TOOL_OUTPUT - len(kept)]
            process.wait()
        finally:
            timer.cancel()
            process.stdout.close()
        if expired.is_set():
            raise ToolFailure("%s did not finish within %d seconds." % (name, timeout))
        return process.returncode, bytes(kept)

    # -- devices --------------------------------------------------------------------

    def _list_devices(self):
        status, output = self._run("idevice_id", [], LIST_TIMEOUT)
        attached = []
        if status != 0:
            # No usbmuxd: nothing can be reached, which is an empty list rather than a failure.
            if b"unable to retrieve device list" not in output.lower():
                raise ToolFailure("The devices could not be listed: %s" % (
                    _last_error(output) or "idevice_id ended with status %d." % status))
        else:
            for line in output.decode("utf-8", "replace").splitlines():
                match = LISTED.match(line.strip())
                if not match:
                    continue
                udid, usb = match.group(1), match.group(2) == "USB"
                known = next((d for d in attached if d["id"] == udid), None)
                if known is not None:
                    known["usb"] = known["usb"] or usb
                elif len(attached) < MAX_DEVICES:
                    attached.append({"id": udid, "usb": usb})
        devices = []
        for each in attached:
            device = {"id": each["id"], "name": each["id"], "connected": True,
                      "transport": "USB" if each["usb"] else "Wi-Fi"}
            try:
                # "-s": the simple query, which never starts pairing on an untrusted phone.
                status, output = self._run("ideviceinfo", ["-u", each["id"], "-s", "-x"], LIST_TIMEOUT)
                values = _plist_in(output) if status == 0 else {}
            except (ToolFailure, ValueError, plistlib.InvalidFileException):
                values = {}
            if isinstance(values, dict):
                device["name"] = _text(values.get("DeviceName"), 200) or each["id"]
                device["deviceClass"] = _text(values.get("DeviceClass"), 100)
                device["productType"] = _text(values.get("ProductType"), 100)
            devices.append(device)
        with self.lock:
            self.listed = {d["id"]: d["name"] for d in devices}
        return devices

    def devices(self):
        self._require("/ios/devices")
        try:
            return {"devices": self._list_devices()}
        except ToolFailure as failure:
            raise Refusal(503, str(failure))

    # -- jobs -----------------------------------------------------------------------

    def jobs(self):
        self._require("/ios/installs")
        with self.lock:
            return {"jobs": [self._public(job) for job in self.records]}

    def job(self, job_id):
        self._require("/ios/installs")
        with self.lock:
            for job in self.records:
                if job["id"] == (job_id or "").lower():
                    return self._public(job)
        raise Refusal(404, "This install is not known.")

    @staticmethod
    def _public(job):
        return {k: v for k, v in job.items() if not k.startswith("_")}

    def start(self, body):
        self._require("/ios/installs")
        if not isinstance(body, dict):
            raise Refusal(400, "Send the install as a JSON object.")
        job_id = body.get("id")
        if not isinstance(job_id, str) or not JOB_ID.match(job_id.lower()):
            raise Refusal(400, 'Give the install a UUID in "id".')
        job_id = job_id.lower()
        project, artifact_id, device = body.get("project"), body.get("artifact"), body.get("device")
        for key, value in (("project", project), ("artifact", artifact_id), ("device", device)):
            if not isinstance(value, str) or not value or len(value) > 4096:
                raise Refusal(400, 'Give "%s" as text.' % key)
        allow = body.get("allowReplace", False)
        if not isinstance(allow, bool):
            raise Refusal(400, 'Give "allowReplace" as true or false.')
        with self.lock:
            for job in self.records:
                if job["id"] == job_id:
                    # The same request sent again (its reply was lost): it runs once.
                    return {"id": job_id, "message": job["message"]}
        if not UDID.match(device):
            raise Refusal(400, "This device id is not valid.")
        with self.lock:
            name = self.listed.get(device)
        if name is None:
            # Attached since the last listing, perhaps.
            try:
                self._list_devices()
            except ToolFailure as failure:
                raise Refusal(503, str(failure))
            with self.lock:
                name = self.listed.get(device)
        if name is None:
            raise Refusal(404, "This device is not attached to the bridge's computer. Refresh the devices.")
        _, root = self.bridge.downloads._project_path(project)
        artifact = next((a for a in self.bridge.downloads._artifacts(root) if a["id"] == artifact_id), None)
        if artifact is None:
            raise Refusal(404, "This build is no longer in the project's catalogue.")
        if artifact.get("kind") not in ("ios", "ios-app") or not artifact.get("iosDeviceBuild"):
            raise Refusal(400, "This build is not signed for devices. Choose an IPA or app with a "
                               "provisioning profile.")
        job = {"id": job_id, "project": project, "artifact": artifact_id, "device": device, "deviceName": name,
               "name": artifact.get("name", ""), "version": artifact.get("version", ""),
               "build": artifact.get("build", ""), "bundleIdentifier": artifact.get("bundleIdentifier", ""),
               "status": "preparing", "message": "Preparing %s for %s." % (artifact.get("name", "the build"), name),
               "started": time.time(), "_path": artifact["_path"], "_allow": allow}
        with self.lock:
            if any(j["id"] == job_id for j in self.records):
                return {"id": job_id, "message": next(j["message"] for j in self.records if j["id"] == job_id)}
            if any(j["device"] == device and j["status"] in ACTIVE for j in self.records):
                raise Refusal(409, "%s is already installing a build. Wait for it to finish." % name)
            self.records.insert(0, job)
            finished = [j for j in self.records if j["status"] not in ACTIVE]
            while len(self.records) > MAX_JOBS and finished:
                self.records.remove(finished.pop())
            self._save_quietly()
        threading.Thread(target=self._work, args=(job,), name="ios-install", daemon=True).start()
        return {"id": job_id, "message": "Install started on %s." % name}

    def _update(self, job, status, message, **values):
        with self.lock:
            job.update(values, status=status, message=message, updated=time.time())
            self._save_quietly()

    def _save_quietly(self):
        # A full disk must not stop the install itself; the list in memory stays right.
        try:
            self._save()
        except OSError:
            pass

    def _installed(self, udid, bundle):
        """The installed app's (version, build), or None."""
        status, output = self._run("ideviceinstaller", ["-u", udid, "-l", "-o", "xml"], LIST_TIMEOUT * 3)
        if status != 0:
            raise ToolFailure("The apps on the device could not be read: %s" % (
                _last_error(output) or "ideviceinstaller ended with status %d." % status))
        try:
            apps = _plist_in(output)
        except (ValueError, plistlib.InvalidFileException):
            raise ToolFailure("The apps on the device could not be read.")
        for app in apps if isinstance(apps, list) else []:
            if isinstance(app, dict) and app.get("CFBundleIdentifier") == bundle:
                return _text(app.get("CFBundleShortVersionString")), _text(app.get("CFBundleVersion"))
        return None

    def _work(self, job):
        try:
            self._install(job)
        except ToolFailure as failure:
            self._update(job, "failed", str(failure))
        except Exception as error:
            self._update(job, "failed", "The install failed: %s" % (_text(str(error), 300) or type(error).__name__))

    def _install(self, job):
        udid, path, device = job["device"], job["_path"], job["deviceName"]
        with tempfile.TemporaryDirectory(prefix="quillmar-install-") as scratch:
            try:
                folder = path if os.path.isdir(path) else _unpack_app(path, scratch)
                details = app_folder_details(folder)
            except (OSError, ValueError, zipfile.BadZipFile, plistlib.InvalidFileException) as error:
                raise ToolFailure("The build could not be prepared: %s" % _text(str(error), 300))
            if not details["signed"]:
                raise ToolFailure("The build has no provisioning profile, so a device cannot install it.")
            if not details["bundleIdentifier"]:
                raise ToolFailure("The build names no bundle identifier.")
            with self.lock:
                job.update(name=details["name"] or job["name"], version=details["version"], build=details["build"],
                           bundleIdentifier=details["bundleIdentifier"])
                self._save_quietly()
            installed = self._installed(udid, details["bundleIdentifier"])
            new = (_version_key(details["version"]), _version_key(details["build"]))
            if installed is not None and not job["_allow"]:
                if (_version_key(installed[0]), _version_key(installed[1])) >= new:
                    raise ToolFailure(
                        "%s %s (build %s) is already on %s. Allow reinstalling or installing an older version to "
                        "install %s (build %s)." % (details["name"] or "The app", installed[0], installed[1], device,
                                                    details["version"], details["build"]))
            self._update(job, "installing", "Installing %s %s on %s." % (details["name"] or "the app",
                                                                          details["version"], device))
            status, output = self._run("ideviceinstaller", ["-u", udid, "-i", folder], INSTALL_TIMEOUT)
            # The tool exits 0 also when the phone goes away part of the way through: only its last word counts.
            if status != 0 or b"Install: Complete" not in output:
                reason = _last_error(output)
                raise ToolFailure("The device did not finish installing the build%s Keep it unlocked and connected, "
                                  "then try again." % ((": " + reason.rstrip(".") + ".") if reason else "."))
        self._update(job, "verifying", "Checking that %s lists the app." % device)
        found = self._installed(udid, details["bundleIdentifier"])
        if found is None or (_version_key(found[0]), _version_key(found[1])) != new:
            raise ToolFailure("The install ended, but %s does not list %s %s (build %s)." % (
                device, details["name"] or details["bundleIdentifier"], details["version"], details["build"]))
        self._update(job, "done", "Installed %s %s (build %s) on %s." % (
            details["name"] or details["bundleIdentifier"], details["version"], details["build"], device),
            finished=time.time())

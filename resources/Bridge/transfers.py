"""Project folder locations and project transfers between two bridges.

A transfer is two jobs: the source bridge snapshots the project folder into a private tar file and
hands out a one-use ticket for it; the destination bridge downloads that snapshot with the ticket,
checks its SHA-256, unpacks it into a new folder and registers the folder as a project. Jobs are kept
in the state folder, so the history outlives the process; a job that was running when the process
ended reads "interrupted" afterwards. The source project is never changed.
"""

import hashlib
import hmac
import ipaddress
import json
import os
import re
import secrets
import stat
import tarfile
import tempfile
import threading
import time
import urllib.error
import urllib.request
import uuid
from urllib.parse import urlsplit

from security import Refusal
from store import ensure_private_dir, read_json_object, write_json_atomic

# The built-in project groups; each has a folder under the projects folder unless a saved location
# overrides it. The client offers the same three names.
GROUPS = ("Work", "Personal", "Experiments")
PATH_LIMIT = 1024
TRANSFER_BUILD = 55
LOCATIONS_BUILD = 45
# Left out of every snapshot: secrets, keys and what a tool rebuilds.
EXCLUDED_DIRECTORIES = frozenset([".ssh", ".gnupg", "node_modules", "__pycache__", ".venv", "venv", ".cache",
                                  ".tox", ".mypy_cache", ".pytest_cache", ".gradle", ".next", "DerivedData"])
EXCLUDED_FILES = frozenset([".envrc", ".netrc", ".npmrc", ".pypirc", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519",
                            "credentials.json"])
EXCLUDED_SUFFIXES = (".pem", ".key", ".p12", ".pfx", ".keystore", ".jks")
MAX_ENTRIES = 50000
MAX_BYTES = 2 * 1024 * 1024 * 1024
MAX_EXCLUDED_LISTED = 1000
MAX_JOBS = 200
TICKET_LIFETIME = 300.0
RUNNING = ("preparing", "downloading", "verifying")
REQUEST_ID = re.compile(r"^[A-Za-z0-9_-]{1,100}$")
CHUNK = 64 * 1024


def _text(body, key, limit=4096, required=True):
    value = body.get(key)
    if value is None and not required:
        return ""
    if not isinstance(value, str):
        raise Refusal(400, 'Send "%s" as text.' % key)
    if len(value) > limit:
        raise Refusal(400, 'The "%s" text is too long.' % key)
    return value


def checked_folder(value, what="folder"):
    """An absolute folder path without ".." parts or control characters, as given."""
    if not isinstance(value, str) or not value:
        raise Refusal(400, "Give the %s as a full path." % what)
    if len(value) > PATH_LIMIT:
        raise Refusal(400, "The %s path is too long." % what)
    if any(ord(character) < 32 or ord(character) == 127 for character in value):
        raise Refusal(400, "The %s path cannot contain control characters." % what)
    if not value.startswith("/"):
        raise Refusal(400, "The %s must be a full path beginning with /." % what)
    if ".." in value.split("/"):
        raise Refusal(400, 'The %s path cannot contain "..".' % what)
    return value


def excluded(name, is_directory):
    if is_directory:
        return name in EXCLUDED_DIRECTORIES
    lowered = name.lower()
    return (lowered == ".env" or lowered.startswith(".env.") or lowered in EXCLUDED_FILES
            or lowered.endswith(EXCLUDED_SUFFIXES))


def folder_probe(path):
    """What only the same folder answers: its device, inode and real path, hashed."""
    try:
        real = os.path.realpath(path)
        info = os.stat(real)
    except OSError:
        return ""
    if not stat.S_ISDIR(info.st_mode):
        return ""
    text = "quillmar-shared:%d:%d:%s" % (info.st_dev, info.st_ino, real)
    return hashlib.sha256(text.encode("utf-8", "surrogateescape")).hexdigest()


def snapshot_plan(root):
    """The entries a snapshot of the folder holds (relative paths, folders first in walk order), their
    size, and what it leaves out."""
    entries, excluded_paths, total = [], [], 0
    for folder, directories, files in os.walk(root, followlinks=False):
        relative = os.path.relpath(folder, root)
        relative = "" if relative == "." else relative
        kept = []
        for name in sorted(directories):
            path = os.path.join(relative, name)
            full = os.path.join(folder, name)
            if os.path.islink(full) or excluded(name, True):
                excluded_paths.append(path)
            else:
                kept.append(name)
                entries.append((path, True))
        directories[:] = kept
        for name in sorted(files):
            path = os.path.join(relative, name)
            full = os.path.join(folder, name)
            try:
                info = os.lstat(full)
            except OSError:
                continue
            if not stat.S_ISREG(info.st_mode) or excluded(name, False):
                excluded_paths.append(path)
                continue
            entries.append((path, False))
            total += info.st_size
        if len(entries) > MAX_ENTRIES or total > MAX_BYTES:
            raise Refusal(413, "This project is too large to transfer (over %d entries or 2 GiB)." % MAX_ENTRIES)
    return entries, total, excluded_paths


def _endpoint_problem(endpoint):
    try:
        parts = urlsplit(endpoint)
        host = parts.hostname or ""
        port = parts.port
    except ValueError:
        return "The source address is not a valid address."
    del port
    if parts.username is not None or parts.password is not None or parts.query or parts.fragment:
        return "The source address must be a plain bridge address."
    if parts.path not in ("", "/"):
        return "The source address must be a plain bridge address."
    if parts.scheme == "https" and host:
        return None
    if parts.scheme == "http":
        if host == "localhost":
            return None
        try:
            if ipaddress.ip_address(host).is_loopback:
                return None
        except ValueError:
            pass
    return "The source address must use HTTPS (or HTTP on this computer's loopback address)."


class FileLocations:
    """The project folder of each group: its default under the projects folder, or a saved location."""

    def __init__(self, bridge):
        self.bridge = bridge

    def default_path(self, group):
        return os.path.join(self.bridge.config.projects_dir, group)

    def folder_for(self, group):
        """The folder new projects of the group go to; none for a group that is not built in."""
        if group not in GROUPS:
            return None
        saved = self.bridge.state["fileLocations"].get(group)
        return saved if isinstance(saved, str) and saved else self.default_path(group)

    def _entry(self, group):
        saved = self.bridge.state["fileLocations"].get(group)
        custom = isinstance(saved, str) and bool(saved)
        return {
            "id": group.lower(),
            "name": group,
            "path": saved if custom else self.default_path(group),
            "custom": custom,
            "defaultPath": self.default_path(group),
        }

    def get(self):
        self.bridge._require_build(LOCATIONS_BUILD, "/file-locations")
        with self.bridge.lock:
            return {"folders": [self._entry(group) for group in GROUPS]}

    def save(self, body):
        self.bridge._require_build(LOCATIONS_BUILD, "/file-locations")
        entry_id = _text(body, "id", limit=100)
        expected = _text(body, "expectedPath", limit=PATH_LIMIT)
        if "path" not in body:
            raise Refusal(400, 'Send "path" as text, or null to follow the default folder.')
        path = body.get("path")
        if path is not None:
            path = checked_folder(path)
        group = next((name for name in GROUPS if name.lower() == entry_id), None)
        if group is None:
            raise Refusal(404, "This folder is not on this computer.")
        with self.bridge.lock:
            if self._entry(group)["path"] != expected:
                raise Refusal(409, "This folder was changed elsewhere. Reload the locations and try again.")
            locations = self.bridge.state["fileLocations"]
            if path is None or path == self.default_path(group):
                locations.pop(group, None)
            else:
                locations[group] = path
            self.bridge._save()
            return {"folders": [self._entry(name) for name in GROUPS]}


class Transfers:
    """The transfer jobs of this bridge, as source and as destination."""

    def __init__(self, bridge):
        self.bridge = bridge
        self.folder = os.path.join(bridge.state_dir, "transfers")
        self._jobs_path = os.path.join(self.folder, "jobs.json")
        self.lock = threading.RLock()
        self.previews = {}  # source id -> private preview record
        self.tickets = {}  # source id -> (ticket digest, expiry)
        # How many registrations to hold as "registration-pending" (a test setting).
        self.held_registrations = int(getattr(bridge.config, "hold_registrations", 0) or 0)
        saved = read_json_object(self._jobs_path).get("jobs")
        self.jobs = [job for job in saved if isinstance(job, dict) and isinstance(job.get("id"), str)] \
            if isinstance(saved, list) else []
        changed = False
        for job in self.jobs:
            if job.get("status") in RUNNING:
                job["status"] = "interrupted"
                job["message"] = "The bridge stopped before this transfer finished. Its files were kept for review."
                changed = True
        if changed:
            self._save()

    # -- records ------------------------------------------------------------------

    def _save(self):
        ensure_private_dir(self.folder)
        write_json_atomic(self._jobs_path, {"jobs": self.jobs[-MAX_JOBS:]})

    @staticmethod
    def public(job):
        return {key: value for key, value in job.items() if not key.startswith("_")}

    def _job(self, job_id):
        for job in self.jobs:
            if job["id"] == job_id:
                return job
        return None

    def _update(self, job, **values):
        with self.lock:
            job.update(values)
            self._save()
            return self.public(job)

    def _add(self, job):
        with self.lock:
            self.jobs.append(job)
            del self.jobs[:-MAX_JOBS]
            self._save()
            return self.public(job)

    def list(self):
        self.bridge._require_build(TRANSFER_BUILD, "/transfers")
        with self.lock:
            return {"jobs": [self.public(job) for job in reversed(self.jobs)]}

    def get(self, job_id, ticket):
        self.bridge._require_build(TRANSFER_BUILD, "/transfers")
        with self.lock:
            job = self._job(job_id)
            if job is None:
                raise Refusal(404, "This transfer is not known to this bridge.")
            if not ticket:
                return self.public(job)
            if job.get("direction") != "outgoing" or job.get("status") != "ready":
                raise Refusal(409, "The snapshot is not ready yet.")
            value = secrets.token_urlsafe(32)
            digest = hashlib.sha256(value.encode("ascii")).hexdigest()
            self.tickets[job_id] = (digest, time.monotonic() + TICKET_LIFETIME)
            return {"ticket": value, "sha256": job.get("_sha256", "")}

    # -- actions --------------------------------------------------------------------

    def action(self, body):
        self.bridge._require_build(TRANSFER_BUILD, "/transfers")
        action = _text(body, "action", limit=100)
        handler = {
            "preview-source": self.preview_source,
            "preview-destination": self.preview_destination,
            "register-shared": self.register_shared,
            "prepare": self.prepare,
            "import": self.start_import,
            "retry-registration": self.retry_registration,
        }.get(action)
        if handler is None:
            raise Refusal(400, "The bridge has no transfer action %s." % action[:100])
        return handler(body)

    def preview_source(self, body):
        path = _text(body, "project", limit=PATH_LIMIT)
        group = _text(body, "group", limit=200, required=False)
        with self.bridge.lock:
            project = next((dict(p) for p in self.bridge.state["projects"] if p.get("path") == path), None)
        if project is None:
            raise Refusal(404, "This project is not on this computer.")
        if not os.path.isdir(path):
            raise Refusal(404, "The project folder is missing on this computer.")
        entries, total, excluded_paths = snapshot_plan(path)
        source_id = uuid.uuid4().hex
        with self.lock:
            self.previews[source_id] = {"path": path, "name": project.get("name", ""), "group": group,
                                        "entries": entries}
        return {
            "id": source_id,
            "sharedProbe": folder_probe(path),
            "files": len(entries),
            "bytes": total,
            "excluded": excluded_paths[:MAX_EXCLUDED_LISTED],
        }

    def preview_destination(self, body):
        target = checked_folder(_text(body, "target", limit=PATH_LIMIT), "destination folder")
        probe = _text(body, "sharedProbe", limit=200, required=False)
        if os.path.lexists(target):
            if probe and hmac.compare_digest(folder_probe(target), probe):
                return {"mode": "shared",
                        "message": "This computer already sees the project at %s. It will be registered there "
                                   "without copying files." % target}
            return {"mode": "copy",
                    "message": "%s already exists on this computer. Choose a new folder." % target}
        return {"mode": "copy", "message": "The project will be copied to %s, verified and registered." % target}

    def register_shared(self, body):
        target = checked_folder(_text(body, "target", limit=PATH_LIMIT), "destination folder")
        probe = _text(body, "sharedProbe", limit=200)
        name = _text(body, "name", limit=200).strip() or os.path.basename(target)
        group = _text(body, "group", limit=200, required=False)
        if not probe or not hmac.compare_digest(folder_probe(target), probe):
            raise Refusal(409, "This computer does not see the same folder as the source.")
        job = {"id": uuid.uuid4().hex, "label": name, "name": name, "direction": "incoming", "status": "registering",
               "message": "", "_target": target, "_group": group}
        self._add(job)
        return self._register(job, "The shared folder was registered without copying files.")

    def prepare(self, body):
        source_id = _text(body, "id", limit=100)
        with self.lock:
            existing = self._job(source_id)
            if existing is not None:
                return self.public(existing)
            preview = self.previews.pop(source_id, None)
        if preview is None:
            raise Refusal(404, "Preview this transfer again before starting it.")
        job = {"id": source_id, "label": preview["name"], "name": preview["name"], "direction": "outgoing",
               "status": "preparing", "message": "Preparing a snapshot of the project."}
        public = self._add(job)
        threading.Thread(target=self._snapshot, args=(job, preview), daemon=True).start()
        return public

    def _snapshot(self, job, preview):
        ensure_private_dir(self.folder)
        archive = os.path.join(self.folder, job["id"] + ".tar")
        try:
            descriptor = os.open(archive, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
            with os.fdopen(descriptor, "wb") as stream, tarfile.open(fileobj=stream, mode="w") as tar:
                for relative, is_directory in preview["entries"]:
                    full = os.path.join(preview["path"], relative)
                    info = os.lstat(full)
                    if stat.S_ISLNK(info.st_mode):
                        continue  # became a link after the preview
                    tar.add(full, arcname=relative, recursive=False)
            digest = hashlib.sha256()
            with open(archive, "rb") as stream:
                for chunk in iter(lambda: stream.read(CHUNK), b""):
                    digest.update(chunk)
            self._update(job, status="ready", message="The snapshot is ready.", _archive=archive,
                         _sha256=digest.hexdigest())
        except OSError as error:
            self._update(job, status="failed",
                         message="The snapshot could not be made: %s." % (error.strerror or error))

    def snapshot_file(self, body):
        """The prepared snapshot for one valid ticket, which it uses up."""
        source_id = body.get("id") if isinstance(body.get("id"), str) else ""
        ticket = body.get("ticket") if isinstance(body.get("ticket"), str) else ""
        with self.lock:
            held = self.tickets.get(source_id)
            digest = hashlib.sha256(ticket.encode("utf-8")).hexdigest()
            if not ticket or held is None or not hmac.compare_digest(held[0], digest) or time.monotonic() > held[1]:
                raise Refusal(403, "This transfer ticket is not valid.")
            del self.tickets[source_id]
            job = self._job(source_id)
            if job is None or not job.get("_archive"):
                raise Refusal(404, "The snapshot is no longer available.")
            job.update(status="sent", message="The snapshot was sent to the destination.")
            self._save()
            return job["_archive"]

    def start_import(self, body):
        request_id = _text(body, "requestID", limit=100)
        if not REQUEST_ID.match(request_id):
            raise Refusal(400, 'Send "requestID" as letters and digits.')
        with self.lock:
            existing = self._job(request_id)
        if existing is not None:
            return self.public(existing)
        endpoint = _text(body, "sourceEndpoint", limit=500)
        source_id = _text(body, "sourceID", limit=100)
        ticket = _text(body, "ticket", limit=200)
        digest = _text(body, "sha256", limit=100).lower()
        target = checked_folder(_text(body, "target", limit=PATH_LIMIT), "destination folder")
        name = _text(body, "name", limit=200).strip() or os.path.basename(target)
        group = _text(body, "group", limit=200, required=False)
        if not re.match(r"^[a-f0-9]{64}$", digest):
            raise Refusal(400, "The snapshot digest is missing, so the copy could not be verified.")
        problem = _endpoint_problem(endpoint)
        if problem:
            raise Refusal(400, problem)
        if os.path.lexists(target):
            raise Refusal(409, "%s already exists on this computer. Choose a new folder." % target)
        job = {"id": request_id, "label": name, "name": name, "direction": "incoming", "status": "downloading",
               "message": "Downloading the snapshot.", "_target": target, "_group": group}
        public = self._add(job)
        threading.Thread(target=self._import, args=(job, endpoint, source_id, ticket, digest), daemon=True).start()
        return public

    def _import(self, job, endpoint, source_id, ticket, digest):
        ensure_private_dir(self.folder)
        handle, download = tempfile.mkstemp(prefix="import-", suffix=".tar", dir=self.folder)
        try:
            try:
                request = urllib.request.Request(
                    endpoint.rstrip("/") + "/transfers/snapshot",
                    data=json.dumps({"id": source_id, "ticket": ticket}).encode("utf-8"),
                    headers={"Content-Type": "application/json"}, method="POST")
                hasher, size = hashlib.sha256(), 0
                with urllib.request.urlopen(request, timeout=30) as reply, os.fdopen(handle, "wb") as stream:
                    for chunk in iter(lambda: reply.read(CHUNK), b""):
                        size += len(chunk)
                        if size > MAX_BYTES + 64 * 1024 * 1024:
                            raise ValueError("The snapshot is larger than a transfer may be.")
                        hasher.update(chunk)
                        stream.write(chunk)
            except urllib.error.HTTPError as error:
                raise ValueError("The source bridge refused the snapshot (HTTP %d)." % error.code)
            except (urllib.error.URLError, OSError) as error:
                raise ValueError("The source bridge could not be reached: %s." % getattr(error, "reason", error))
            self._update(job, status="verifying", message="Verifying the snapshot.")
            if not hmac.compare_digest(hasher.hexdigest(), digest):
                raise ValueError("The snapshot did not match its digest, so nothing was imported.")
            self._extract(download, job["_target"])
        except (ValueError, OSError, tarfile.TarError) as error:
            text = str(error) if isinstance(error, ValueError) else "The snapshot could not be unpacked: %s." % error
            self._update(job, status="failed", message=text)
            return
        finally:
            try:
                os.unlink(download)
            except OSError:
                pass
        self._register(job, "The project was copied, verified and registered.")

    @staticmethod
    def _extract(archive, target):
        if os.path.lexists(target):
            raise ValueError("%s already exists on this computer." % target)
        parent = os.path.dirname(target)
        os.makedirs(parent, exist_ok=True)
        staging = tempfile.mkdtemp(prefix=".quillmar-import-", dir=parent)
        try:
            with tarfile.open(archive, mode="r:") as tar:
                for member in tar:
                    name = member.name
                    parts = name.split("/")
                    if name.startswith("/") or ".." in parts or "\0" in name or not name:
                        raise ValueError("The snapshot holds an unsafe name, so nothing was imported.")
                    if not (member.isreg() or member.isdir()):
                        raise ValueError("The snapshot holds a link or device, so nothing was imported.")
                    destination = os.path.join(staging, name)
                    if member.isdir():
                        os.makedirs(destination, mode=0o755, exist_ok=True)
                        continue
                    os.makedirs(os.path.dirname(destination), mode=0o755, exist_ok=True)
                    source = tar.extractfile(member)
                    descriptor = os.open(destination, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW,
                                         (member.mode & 0o755) | 0o600)
                    with os.fdopen(descriptor, "wb") as stream:
                        for chunk in iter(lambda: source.read(CHUNK), b""):
                            stream.write(chunk)
            os.rename(staging, target)
        except BaseException:
            import shutil
            shutil.rmtree(staging, ignore_errors=True)
            raise

    def _register(self, job, done):
        with self.lock:
            if self.held_registrations > 0:
                self.held_registrations -= 1
                return self._update(job, status="registration-pending",
                                    message="The files are in place, but ChatGPT/Codex has not registered the "
                                            "project yet. Retry the registration.")
        self.bridge.add_project_folder(job["_target"], job["name"], job.get("_group", ""))
        return self._update(job, status="completed", message=done)

    def retry_registration(self, body):
        job_id = _text(body, "id", limit=100, required=False)
        with self.lock:
            job = self._job(job_id)
        if job is None:
            raise Refusal(404, "This transfer is not known to this bridge.")
        if job.get("status") != "registration-pending":
            return self.public(job)
        return self._register(job, "The project was registered.")

"""Downloads: a project's build catalogue, and files prepared for a client to fetch.

The catalogue lists the files in the project's "dist" folder. A client prepares one of them (by its
catalogue id, never by a path) or the project's source as a ZIP; the bridge copies or packs it in the
background into "downloads/<id>/" of its state folder, where "/downloads/file/<id>" serves it for an hour.
"""

import base64
import fnmatch
import gzip
import hashlib
import io
import lzma
import os
import shutil
import stat
import tarfile
import threading
import time
import uuid
import zipfile

from ios import app_folder_details, read_ipa
from security import Refusal
from store import ensure_private_dir

DIST = "dist"
DIST_DEPTH = 2  # "dist/<file>" and "dist/<folder>/<file>"
MAX_ARTIFACTS = 500
MAX_ENTRIES_SEEN = 5000
KEEP_SECONDS = 3600
MAX_SOURCE_FILES = 200_000
MAX_CONTROL_BYTES = 1 << 20

# Never part of a source archive: history, dependencies, build output and credentials.
SKIPPED_FOLDERS = {".git", "node_modules", ".venv", "__pycache__", "build", "dist", "target"}
SKIPPED_FILES = (".env*", "*.pem", "*.key", "id_*", ".netrc", ".npmrc", ".pypirc")

NOT_FOUND = "This project is not on this computer."
UNKNOWN_ARTIFACT = "This build is no longer in the project's catalogue."
UNKNOWN_DOWNLOAD = "Download failed. Prepare the file again."


def _kind(name):
    lower = name.lower()
    if lower.endswith(".deb"):
        return "deb"
    if lower.endswith(".appimage"):
        return "appimage"
    if lower.endswith((".tar.gz", ".tgz", ".tar.xz")):
        return "tarball"
    if lower.endswith(".ipa"):
        return "ios"
    _, extension = os.path.splitext(lower)
    return extension[1:]


def _ar_members(handle):
    """The members of an ar archive (a .deb), as (name, offset, size)."""
    if handle.read(8) != b"!<arch>\n":
        return
    for _ in range(16):
        header = handle.read(60)
        if len(header) < 60:
            return
        name = header[:16].decode("ascii", "replace").strip().rstrip("/")
        try:
            size = int(header[48:58].decode("ascii").strip())
        except ValueError:
            return
        offset = handle.tell()
        yield name, offset, size
        handle.seek(offset + size + (size & 1))


def _deb_control(path):
    """The fields of a .deb's control file; empty when it cannot be read."""
    try:
        with open(path, "rb") as handle:
            for name, offset, size in _ar_members(handle):
                if not name.startswith("control.tar") or size > 16 * MAX_CONTROL_BYTES:
                    continue
                handle.seek(offset)
                packed = handle.read(size)
                if name.endswith(".gz"):
                    raw = gzip.GzipFile(fileobj=io.BytesIO(packed)).read(16 * MAX_CONTROL_BYTES)
                elif name.endswith(".xz"):
                    raw = lzma.LZMADecompressor().decompress(packed, 16 * MAX_CONTROL_BYTES)
                elif name == "control.tar":
                    raw = packed
                else:
                    return {}
                with tarfile.open(fileobj=io.BytesIO(raw)) as archive:
                    for member in archive.getmembers():
                        if member.isfile() and member.name.lstrip("./") == "control":
                            if member.size > MAX_CONTROL_BYTES:
                                return {}
                            text = archive.extractfile(member).read().decode("utf-8", "replace")
                            return _fields(text)
                return {}
    except (OSError, EOFError, tarfile.TarError, lzma.LZMAError, ValueError):
        return {}
    return {}


def _fields(text):
    fields = {}
    for line in text.splitlines():
        if line[:1] in (" ", "\t") or ":" not in line:
            continue
        key, value = line.split(":", 1)
        fields[key.strip()] = value.strip()
    return fields


def _split_version(version):
    """A Debian version as (upstream, revision): the epoch dropped, the revision after the last "-"."""
    if ":" in version:
        version = version.split(":", 1)[1]
    if "-" in version:
        upstream, revision = version.rsplit("-", 1)
        return upstream, revision
    return version, ""


def _artifact_id(relative):
    return hashlib.sha256(relative.encode("utf-8", "surrogateescape")).hexdigest()[:32]


def _inside(path, root):
    return path == root or path.startswith(root + os.sep)


class Downloads:
    def __init__(self, bridge):
        self.bridge = bridge
        self.folder = os.path.join(bridge.state_dir, "downloads")
        self.lock = threading.Lock()
        self.runs = {}  # download id -> {"status", "error", "filename", "digest"}

    # -- catalogue ------------------------------------------------------------

    def _project_path(self, project_id):
        if not isinstance(project_id, str) or not project_id:
            raise Refusal(404, NOT_FOUND)
        with self.bridge.lock:
            for project in self.bridge.state["projects"]:
                if project.get("id") == project_id:
                    return project.get("name") or "project", project.get("path") or ""
        raise Refusal(404, NOT_FOUND)

    def _files(self, root):
        """The regular files in "dist", two levels down, no hidden names, no link that leads out."""
        return self._walk(root)[0]

    def _walk(self, root):
        """The files of "dist" as _files lists them, and its iOS app folders ("*.app" with an Info.plist),
        which count as one build each and are not entered."""
        dist = os.path.join(root, DIST)
        try:
            real_dist = os.path.realpath(dist)
        except OSError:
            return [], []
        if not os.path.isdir(real_dist) or not _inside(real_dist, os.path.realpath(root)):
            return [], []
        found, apps, seen = [], [], 0
        pending = [(dist, DIST, 1)]
        while pending:
            folder, relative, depth = pending.pop(0)
            try:
                names = sorted(os.listdir(folder))
            except OSError:
                continue
            for name in names:
                seen += 1
                if seen > MAX_ENTRIES_SEEN or len(found) + len(apps) >= MAX_ARTIFACTS:
                    return found, apps
                if name.startswith("."):
                    continue
                path = os.path.join(folder, name)
                if not _inside(os.path.realpath(path), real_dist):
                    continue
                try:
                    info = os.stat(path)
                except OSError:
                    continue
                if stat.S_ISDIR(info.st_mode) and name.lower().endswith(".app"):
                    if os.path.isfile(os.path.join(path, "Info.plist")):
                        apps.append((path, relative + "/" + name, info))
                elif stat.S_ISDIR(info.st_mode):
                    if depth < DIST_DEPTH:
                        pending.append((path, relative + "/" + name, depth + 1))
                elif stat.S_ISREG(info.st_mode):
                    found.append((path, relative + "/" + name, info))
        return found, apps

    def _artifacts(self, root):
        artifacts = []
        files, app_folders = self._walk(root)
        for path, relative, info in app_folders:
            try:
                details = app_folder_details(path)
            except Exception:
                continue
            artifacts.append({
                "id": _artifact_id(relative), "name": os.path.basename(path), "kind": "ios-app",
                "version": details["version"], "build": details["build"],
                "bundleIdentifier": details["bundleIdentifier"], "iosDeviceBuild": details["signed"],
                "relativePath": relative, "modified": info.st_mtime, "latest": False, "_path": path,
            })
        for path, relative, info in files:
            name = os.path.basename(path)
            kind = _kind(name)
            version = build = ""
            extra = {}
            if kind == "deb":
                upstream = _deb_control(path).get("Version", "")
                version, build = _split_version(upstream)
            elif kind == "ios":
                try:
                    details = read_ipa(path)
                except Exception:
                    details = None
                if details is not None:
                    version, build = details["version"], details["build"]
                    extra = {"bundleIdentifier": details["bundleIdentifier"], "iosDeviceBuild": details["signed"]}
            artifacts.append(
                {
                    **extra,
                    "id": _artifact_id(relative),
                    "name": name,
                    "kind": kind,
                    "version": version,
                    "build": build,
                    "relativePath": relative,
                    "modified": info.st_mtime,
                    "latest": False,
                    "_path": path,
                }
            )
        newest = {}
        for artifact in artifacts:
            best = newest.get(artifact["kind"])
            if best is None or artifact["modified"] > best["modified"]:
                newest[artifact["kind"]] = artifact
        for artifact in newest.values():
            artifact["latest"] = True
        return artifacts

    def catalog(self, project_id):
        _, root = self._project_path(project_id)
        artifacts = self._artifacts(root)
        packages = [a for a in artifacts if a["version"]]
        project_version = {}
        if packages:
            newest = max(packages, key=lambda a: a["modified"])
            project_version = {"version": newest["version"], "build": newest["build"]}
        return {
            "artifacts": [{k: v for k, v in a.items() if not k.startswith("_")} for a in artifacts],
            "projectVersion": project_version,
        }

    # -- preparation ----------------------------------------------------------

    def prepare(self, body):
        name, root = self._project_path(body.get("project"))
        source = None
        if "artifact" in body:
            wanted = body.get("artifact")
            if not isinstance(wanted, str):
                raise Refusal(404, UNKNOWN_ARTIFACT)
            for artifact in self._artifacts(root):
                if artifact["id"] == wanted:
                    source = artifact
                    break
            if source is None:
                raise Refusal(404, UNKNOWN_ARTIFACT)
        return self._start(name, root, source)

    def prepare_file(self, filename, path):
        """Prepares one file found by the caller (an app store's package) under its own name."""
        return self._start("", "", {"name": filename, "_path": path})

    def _start(self, name, root, source):
        self._expire()
        download_id = uuid.uuid4().hex
        with self.lock:
            self.runs[download_id] = {"status": "preparing", "started": time.time()}
        worker = threading.Thread(target=self._prepare, args=(download_id, name, root, source), daemon=True)
        worker.start()
        return {"id": download_id}

    def _prepare(self, download_id, project_name, root, artifact):
        folder = os.path.join(self.folder, download_id)
        try:
            ensure_private_dir(self.folder)
            ensure_private_dir(folder)
            if artifact is not None and os.path.isdir(artifact["_path"]):
                # An app folder travels as one ZIP holding the folder itself.
                filename = artifact["name"] + ".zip"
                self._zip_app(artifact["_path"], folder, filename)
            elif artifact is not None:
                filename = artifact["name"]
                self._copy(artifact["_path"], folder, filename)
            else:
                filename = _safe_name(project_name) + "-source.zip"
                self._zip(root, folder, filename)
            digest = _digest(os.path.join(folder, filename))
            update = {"status": "ready", "filename": filename, "digest": digest}
        except Exception as error:  # the run reports any failure instead of a ready file
            shutil.rmtree(folder, ignore_errors=True)
            update = {"status": "failed", "error": "The file could not be prepared: %s" % _reason(error)}
        with self.lock:
            if download_id in self.runs:
                self.runs[download_id].update(update)

    def _copy(self, path, folder, filename):
        temporary = os.path.join(folder, ".partial")
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "wb") as target, open(path, "rb") as origin:
            shutil.copyfileobj(origin, target, 1 << 20)
        os.replace(temporary, os.path.join(folder, filename))

    def _zip(self, root, folder, filename):
        if not os.path.isdir(root):
            raise OSError("the project folder is missing")
        self._zip_tree(root, root, folder, filename, "project", skip_build_files=True)

    def _zip_app(self, app, folder, filename):
        # The folder itself is the archive's top entry, as an app is unpacked.
        self._zip_tree(app, os.path.dirname(app), folder, filename, "app", skip_build_files=False)

    def _zip_tree(self, root, base, folder, filename, what, skip_build_files):
        """Zips the regular files under root (no links followed), named relative to base."""
        temporary = os.path.join(folder, ".partial")
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        count = 0
        with os.fdopen(descriptor, "wb") as target, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
            for current, folders, files in os.walk(root, followlinks=False):
                folders[:] = sorted(
                    d for d in folders
                    if not (skip_build_files and d in SKIPPED_FOLDERS) and not os.path.islink(os.path.join(current, d))
                )
                for name in sorted(files):
                    path = os.path.join(current, name)
                    if skip_build_files and any(fnmatch.fnmatchcase(name, pattern) for pattern in SKIPPED_FILES):
                        continue
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    count += 1
                    if count > MAX_SOURCE_FILES:
                        raise OSError("the %s has too many files" % what)
                    archive.write(path, os.path.relpath(path, base))
        os.replace(temporary, os.path.join(folder, filename))

    def _expire(self):
        """Prepared files go after an hour."""
        now = time.time()
        with self.lock:
            for download_id in [i for i, run in self.runs.items() if now - run["started"] > KEEP_SECONDS]:
                del self.runs[download_id]
        try:
            names = os.listdir(self.folder)
        except OSError:
            return
        for name in names:
            path = os.path.join(self.folder, name)
            try:
                if now - os.lstat(path).st_mtime > KEEP_SECONDS:
                    shutil.rmtree(path, ignore_errors=True)
            except OSError:
                pass

    # -- status ---------------------------------------------------------------

    def status(self, download_id):
        with self.lock:
            run = self.runs.get(download_id)
            if run is None:
                raise Refusal(404, UNKNOWN_DOWNLOAD)
            return {k: v for k, v in run.items() if k in ("status", "error", "filename")}

    def digest(self, download_id):
        with self.lock:
            run = self.runs.get(download_id)
            return run.get("digest") if run else None


def _safe_name(name):
    cleaned = "".join(c if c.isalnum() or c in "-_. " else "_" for c in name).strip(" .")
    return cleaned[:100] or "project"


def _digest(path):
    hasher = hashlib.sha256()
    with open(path, "rb") as handle:
        for chunk in iter(lambda: handle.read(1 << 20), b""):
            hasher.update(chunk)
    return "sha-256=:%s:" % base64.b64encode(hasher.digest()).decode("ascii")


def _reason(error):
    if isinstance(error, OSError):
        return error.strerror or str(error)
    return str(error) or type(error).__name__

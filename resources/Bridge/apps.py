"""The project App Store: the Debian packages that the projects built, one app per project and package name.

A scan reads each package in a project's "dist" folder (found as the catalogue finds its files): its control
fields, its desktop entry's name and its largest PNG icon, which goes to "app-icons/" in the state folder under
an opaque id. Clients see ids only; a download names an app and a version, never a path.
"""

import gzip
import hashlib
import io
import lzma
import os
import re
import struct
import tarfile
import threading
import time

from downloads import _ar_members, _deb_control, _split_version
from security import Refusal
from store import ensure_private_dir

APPS_BUILD = 57
VERSIONS_BUILD = 59
MAX_ICON_BYTES = 2097151
MAX_DESKTOP_BYTES = 64 * 1024
MAX_DATA_MEMBERS = 20000
MAX_DATA_BYTES = 1 << 30  # the packed data read for an icon
ICON_ID = re.compile(r"^[0-9a-f]{32}$")

UNKNOWN_APP = "This app is no longer in the project's store."
UNKNOWN_ICON = "This icon is no longer available."


class _Slice(io.RawIOBase):
    """A window of a file, so that a member of the package is read in place and no further."""

    def __init__(self, handle, offset, size):
        self.handle, self.position, self.end = handle, offset, offset + size

    def readable(self):
        return True

    def readinto(self, buffer):
        count = min(len(buffer), self.end - self.position)
        if count <= 0:
            return 0
        self.handle.seek(self.position)
        data = self.handle.read(count)
        buffer[:len(data)] = data
        self.position += len(data)
        return len(data)


def _png_area(data):
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n":
        return -1
    width, height = struct.unpack(">II", data[16:24])
    return width * height


def _desktop_name(text):
    section = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Desktop Entry]" and line.startswith("Name="):
            return line[5:].strip()
    return ""


def _deb_data(path):
    """The desktop entry's name and the largest PNG icon (its bytes) of a package; blanks when unreadable."""
    name, icon, area = "", None, -1
    try:
        with open(path, "rb") as handle:
            for member, offset, size in list(_ar_members(handle)):
                if not member.startswith("data.tar") or size > MAX_DATA_BYTES:
                    continue
                raw = io.BufferedReader(_Slice(handle, offset, size))
                if member.endswith(".gz"):
                    stream = gzip.GzipFile(fileobj=raw)
                elif member.endswith(".xz"):
                    stream = lzma.LZMAFile(raw)
                elif member == "data.tar":
                    stream = raw
                else:
                    return name, icon
                with tarfile.open(fileobj=stream, mode="r|") as archive:
                    for count, entry in enumerate(archive):
                        if count >= MAX_DATA_MEMBERS:
                            break
                        if not entry.isfile():
                            continue
                        inner = entry.name.lstrip("./")
                        if (not name and inner.startswith("usr/share/applications/") and inner.endswith(".desktop")
                                and entry.size <= MAX_DESKTOP_BYTES):
                            name = _desktop_name(archive.extractfile(entry).read().decode("utf-8", "replace"))
                        elif (inner.startswith(("usr/share/icons/", "usr/share/pixmaps/")) and inner.endswith(".png")
                              and entry.size <= MAX_ICON_BYTES):
                            data = archive.extractfile(entry).read()
                            candidate = _png_area(data)
                            if candidate > area or (candidate == area and icon is not None and len(data) > len(icon)):
                                icon, area = data, candidate
                return name, icon
    except (OSError, EOFError, tarfile.TarError, lzma.LZMAError, ValueError, struct.error):
        pass
    return name, icon


# Debian version order (as dpkg compares them).

def _order(char):
    if char == "~":
        return -1
    if char.isdigit():
        return 0
    if char.isalpha():
        return ord(char)
    return ord(char) + 256


def _compare_part(a, b):
    while a or b:
        while (a and not a[0].isdigit()) or (b and not b[0].isdigit()):
            first = _order(a[0]) if a and not a[0].isdigit() else 0
            second = _order(b[0]) if b and not b[0].isdigit() else 0
            if first != second:
                return -1 if first < second else 1
            a, b = a[1:] if a and not a[0].isdigit() else a, b[1:] if b and not b[0].isdigit() else b
        digits_a = re.match(r"\d*", a).group()
        digits_b = re.match(r"\d*", b).group()
        number_a, number_b = int(digits_a or 0), int(digits_b or 0)
        if number_a != number_b:
            return -1 if number_a < number_b else 1
        a, b = a[len(digits_a):], b[len(digits_b):]
    return 0


def compare_versions(a, b):
    def split(version):
        epoch, _, rest = version.rpartition(":") if ":" in version else ("0", "", version)
        upstream, _, revision = rest.rpartition("-") if "-" in rest else (rest, "", "")
        try:
            return int(epoch or 0), upstream, revision
        except ValueError:
            return 0, upstream, revision
    epoch_a, upstream_a, revision_a = split(a)
    epoch_b, upstream_b, revision_b = split(b)
    if epoch_a != epoch_b:
        return -1 if epoch_a < epoch_b else 1
    return _compare_part(upstream_a, upstream_b) or _compare_part(revision_a, revision_b)


def _id(*parts):
    return hashlib.sha256("\0".join(parts).encode("utf-8", "surrogateescape")).hexdigest()[:32]


class Apps:
    def __init__(self, bridge):
        self.bridge = bridge
        self.icons = os.path.join(bridge.state_dir, "app-icons")
        self.lock = threading.Lock()
        self.apps = []  # the last scan's apps, each with private "_files": versionID -> (filename, path)
        self.errors = []
        self.updated = 0.0
        self.scanning = False

    def _require(self, minimum, path):
        if self.bridge.config.build < minimum:
            raise Refusal(404, "The bridge has no request at %s." % path)

    def list(self, refresh):
        self._require(APPS_BUILD, "/apps")
        with self.lock:
            start = (refresh or self.updated == 0) and not self.scanning
            if start:
                self.scanning = True
                threading.Thread(target=self._scan, name="apps-scan", daemon=True).start()
            return {
                "apps": [{k: v for k, v in app.items() if not k.startswith("_")} for app in self.apps],
                "scanning": self.scanning,
                "updated": self.updated,
                "errors": list(self.errors),
            }

    def _projects(self):
        with self.bridge.lock:
            return [(p.get("id") or "", p.get("name") or "", p.get("path") or "")
                    for p in self.bridge.state["projects"]]

    def _scan(self):
        apps, errors = [], []
        try:
            for project_id, project_name, root in self._projects():
                packages = {}
                for path, relative, info in self.bridge.downloads._files(root):
                    if not path.lower().endswith(".deb"):
                        continue
                    control = _deb_control(path)
                    package = control.get("Package", "")
                    if not package or not control.get("Version"):
                        errors.append({"project": project_name,
                                       "message": "%s is not a readable package." % os.path.basename(path)})
                        continue
                    packages.setdefault(package, []).append((path, relative, info, control))
                for package, builds in packages.items():
                    apps.append(self._app(project_id, project_name, package, builds))
        except Exception as error:  # the scan ends with what it found and says why
            errors.append({"project": "", "message": "The scan stopped: %s" % error})
        with self.lock:
            self.apps, self.errors, self.updated, self.scanning = apps, errors, time.time(), False

    def _app(self, project_id, project_name, package, builds):
        builds.sort(key=_VersionKey, reverse=True)
        versions, files = [], {}
        for path, relative, info, control in builds:
            version, build = _split_version(control["Version"])
            version_id = _id(project_id, relative)
            versions.append({"versionID": version_id, "version": version, "build": build,
                             "modified": info.st_mtime})
            files[version_id] = (os.path.basename(path), path)
        newest_path, _, _, newest = builds[0]
        name, icon = _deb_data(newest_path)
        version, build = _split_version(newest["Version"])
        return {
            "id": _id(project_id, package),
            "name": name or package,
            "description": newest.get("Description", ""),
            "projectName": project_name,
            "version": version,
            "build": build,
            "bundleIdentifier": package,
            "minimumSystemVersion": "",
            "icon": self._keep_icon(icon),
            "versions": versions,
            "_files": files,
        }

    def _keep_icon(self, data):
        if not data or len(data) > MAX_ICON_BYTES:
            return ""
        icon_id = hashlib.sha256(data).hexdigest()[:32]
        path = os.path.join(self.icons, icon_id)
        if not os.path.exists(path):
            ensure_private_dir(self.icons)
            temporary = path + ".partial"
            with open(temporary, "wb") as handle:
                handle.write(data)
            os.replace(temporary, path)
        return icon_id

    def icon_path(self, icon_id):
        self._require(APPS_BUILD, "/apps/icon/")
        if not isinstance(icon_id, str) or not ICON_ID.match(icon_id):
            raise Refusal(404, UNKNOWN_ICON)
        path = os.path.join(self.icons, icon_id)
        if not os.path.isfile(path):
            raise Refusal(404, UNKNOWN_ICON)
        return path

    def download(self, body):
        self._require(APPS_BUILD, "/apps/download")
        app_id, version = body.get("id"), body.get("version", "")
        if not isinstance(app_id, str) or not isinstance(version, str):
            raise Refusal(404, UNKNOWN_APP)
        if version:
            self._require(VERSIONS_BUILD, "/apps/download")
        with self.lock:
            app = next((a for a in self.apps if a["id"] == app_id), None)
            if app is None:
                raise Refusal(404, UNKNOWN_APP)
            chosen = version or app["versions"][0]["versionID"]
            found = app["_files"].get(chosen)
        if found is None:
            raise Refusal(404, UNKNOWN_APP)
        return self.bridge.downloads.prepare_file(*found)


class _VersionKey:
    """Sorts builds in Debian version order, the newer file first among equal versions."""

    def __init__(self, build):
        self.version, self.modified = build[3]["Version"], build[2].st_mtime

    def __lt__(self, other):
        order = compare_versions(self.version, other.version)
        return order < 0 if order else self.modified < other.modified

"""Checks a publisher-signed iPhone build (an IPA) for one registered device and unpacks its app.

Run as: mobile_registration.py --ipa FILE --udid HARDWARE-ID --destination FOLDER

Prints one JSON object and exits 0 with "build", "version", "otaEligible", "profileExpires" (Unix
seconds) and "folder" (the destination, holding "Quillmar.app"), or exits 1 with "error", a sentence
for the user. The provisioning profile's signature is checked with `openssl cms -verify` against the
certificate authority named by QUILLMAR_REGISTRATION_TRUST_ANCHOR; without one nothing passes. The
app binary's own code signature is not checked here: the iPhone checks it when it installs the app.
"""

import argparse
import datetime
import json
import os
import plistlib
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

BUNDLE_IDENTIFIER = "com.brennock.Quillmar"
ANCHOR_VARIABLE = "QUILLMAR_REGISTRATION_TRUST_ANCHOR"
LARGEST_IPA = 268435456
LARGEST_UNPACKED = 2 * 1024 * 1024 * 1024
MOST_ENTRIES = 50000
LARGEST_PLIST = 8 * 1024 * 1024
UDID_FORM = re.compile(r"^[A-Za-z0-9][A-Za-z0-9-]{23,39}$")
OPENSSL_SECONDS = 60


class Refusal(Exception):
    """A check failed; the message is the sentence the user reads."""


def read_limited(archive, info, limit):
    if info.file_size > limit:
        raise Refusal("The signed build holds a file that is too large to check.")
    with archive.open(info) as stream:
        data = stream.read(limit + 1)
    if len(data) > limit:
        raise Refusal("The signed build holds a file that is too large to check.")
    return data


def safe_entries(archive):
    """Every entry lies under "Payload/", with no absolute path, no ".." and no link."""
    entries = archive.infolist()
    if len(entries) > MOST_ENTRIES:
        raise Refusal("The signed build holds too many files.")
    total = 0
    for info in entries:
        name = info.filename
        parts = name.split("/")
        if name.startswith("/") or "\\" in name or ".." in parts or "\x00" in name or re.match(r"^[A-Za-z]:", name):
            raise Refusal("The signed build contains an unsafe file path.")
        mode = (info.external_attr >> 16) & 0o170000
        if mode == stat.S_IFLNK:
            raise Refusal("The signed build contains a link, which is not allowed.")
        if mode not in (0, stat.S_IFREG, stat.S_IFDIR):
            raise Refusal("The signed build contains a special file, which is not allowed.")
        if parts[0] != "Payload":
            raise Refusal("This file is not an iPhone app archive (IPA).")
        total += info.file_size
        if total > LARGEST_UNPACKED:
            raise Refusal("The signed build is too large to unpack.")
    return entries


def app_folder(entries):
    apps = {info.filename.split("/")[1] for info in entries
            if len(info.filename.split("/")) > 2 and info.filename.split("/")[1].endswith(".app")}
    if len(apps) != 1:
        raise Refusal("The signed build must hold exactly one app in its Payload folder.")
    return "Payload/" + apps.pop() + "/"


def verified_profile(archive, app, anchor):
    try:
        info = archive.getinfo(app + "embedded.mobileprovision")
    except KeyError:
        raise Refusal("The signed build has no provisioning profile.") from None
    signed = read_limited(archive, info, LARGEST_PLIST)
    with tempfile.TemporaryDirectory(prefix="quillmar-profile-") as work:
        profile_path = os.path.join(work, "profile.der")
        content_path = os.path.join(work, "profile.plist")
        with open(profile_path, "wb") as handle:
            handle.write(signed)
        try:
            result = subprocess.run(
                ["openssl", "cms", "-verify", "-inform", "DER", "-in", profile_path, "-CAfile", anchor,
                 "-purpose", "any", "-out", content_path],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                timeout=OPENSSL_SECONDS, check=False)
        except FileNotFoundError:
            raise Refusal("OpenSSL is not installed, so the publisher signature cannot be checked.") from None
        except subprocess.TimeoutExpired:
            raise Refusal("The publisher signature check took too long.") from None
        if result.returncode != 0:
            raise Refusal("The provisioning profile is not signed by the publisher's certificate authority.")
        with open(content_path, "rb") as handle:
            content = handle.read(LARGEST_PLIST + 1)
    try:
        profile = plistlib.loads(content)
    except Exception:  # plistlib raises several types for malformed input
        raise Refusal("The provisioning profile could not be read.") from None
    if not isinstance(profile, dict):
        raise Refusal("The provisioning profile could not be read.")
    return profile


def expiry_seconds(profile):
    expires = profile.get("ExpirationDate")
    if not isinstance(expires, datetime.datetime):
        raise Refusal("The provisioning profile has no expiry date.")
    if expires.tzinfo is None:
        expires = expires.replace(tzinfo=datetime.timezone.utc)
    seconds = int(expires.timestamp())
    if seconds <= int(datetime.datetime.now(datetime.timezone.utc).timestamp()):
        raise Refusal("The provisioning profile of this signed build has expired.")
    return seconds


def check_profile(profile, udid):
    devices = profile.get("ProvisionedDevices")
    if not isinstance(devices, list) or not any(isinstance(d, str) and d.upper() == udid.upper() for d in devices):
        raise Refusal("The signed build does not cover this iPhone. Ask the publisher to register it and sign again.")
    entitlements = profile.get("Entitlements")
    if not isinstance(entitlements, dict):
        raise Refusal("The provisioning profile has no entitlements.")
    identifier = entitlements.get("application-identifier")
    if not isinstance(identifier, str) or identifier.split(".", 1)[-1] not in (BUNDLE_IDENTIFIER, "*"):
        raise Refusal("The provisioning profile is not for Quillmar.")
    return entitlements.get("get-task-allow") is not True


def read_info(archive, app):
    try:
        info = archive.getinfo(app + "Info.plist")
    except KeyError:
        raise Refusal("The signed build has no Info.plist.") from None
    try:
        plist = plistlib.loads(read_limited(archive, info, LARGEST_PLIST))
    except Refusal:
        raise
    except Exception:
        raise Refusal("The app's Info.plist could not be read.") from None
    if not isinstance(plist, dict) or plist.get("CFBundleIdentifier") != BUNDLE_IDENTIFIER:
        raise Refusal("This signed build is not Quillmar for iPhone.")
    build = plist.get("CFBundleVersion")
    version = plist.get("CFBundleShortVersionString")
    return (build if isinstance(build, str) else ""), (version if isinstance(version, str) else "")


def unpack(archive, entries, app, destination):
    if os.path.lexists(destination) and (not os.path.isdir(destination) or os.listdir(destination)):
        raise Refusal("The destination folder for the signed build is not empty.")
    os.makedirs(destination, mode=0o700, exist_ok=True)
    root = os.path.realpath(destination)
    target_app = os.path.join(root, "Quillmar.app")
    for info in entries:
        if not info.filename.startswith(app) or info.filename == app:
            continue
        relative = info.filename[len(app):]
        target = os.path.realpath(os.path.join(target_app, relative))
        if not (target == target_app or target.startswith(target_app + os.sep)):
            raise Refusal("The signed build contains an unsafe file path.")
        if info.is_dir():
            os.makedirs(target, mode=0o755, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(target), mode=0o755, exist_ok=True)
        with archive.open(info) as source, open(target, "xb") as sink:
            shutil.copyfileobj(source, sink, 1024 * 1024)
        mode = (info.external_attr >> 16) & 0o777
        os.chmod(target, 0o755 if mode & 0o111 else 0o644)
    return root


def check(ipa, udid, destination, anchor):
    if not UDID_FORM.match(udid):
        raise Refusal("This iPhone's hardware ID is not in a form that can be checked.")
    if not anchor or not os.path.isfile(anchor):
        raise Refusal("No certificate authority is set up to check the publisher signature "
                      "(the \u201Cregistration-trust-anchor\u201D setting).")
    try:
        size = os.stat(ipa).st_size
    except OSError:
        raise Refusal("The signed build could not be read.") from None
    if size <= 0 or size > LARGEST_IPA:
        raise Refusal("Choose a signed IPA up to 256 MB.")
    try:
        archive = zipfile.ZipFile(ipa)
    except (zipfile.BadZipFile, OSError):
        raise Refusal("This file is not an iPhone app archive (IPA).") from None
    with archive:
        entries = safe_entries(archive)
        app = app_folder(entries)
        build, version = read_info(archive, app)
        profile = verified_profile(archive, app, anchor)
        expires = expiry_seconds(profile)
        ota = check_profile(profile, udid)
        folder = unpack(archive, entries, app, destination)
    return {"build": build, "version": version, "otaEligible": ota, "profileExpires": expires, "folder": folder}


def main(argv=None):
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--ipa", required=True)
    parser.add_argument("--udid", required=True)
    parser.add_argument("--destination", required=True)
    try:
        arguments = parser.parse_args(argv)
    except SystemExit:
        print(json.dumps({"error": "The signed build check was started incorrectly."}))
        return 1
    try:
        result = check(arguments.ipa, arguments.udid, arguments.destination, os.environ.get(ANCHOR_VARIABLE, ""))
    except Refusal as refusal:
        print(json.dumps({"error": str(refusal)}))
        return 1
    except (OSError, zipfile.BadZipFile, RuntimeError, EOFError):
        print(json.dumps({"error": "The signed build could not be verified."}))
        return 1
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Test IPAs signed by a per-run certificate authority, standard library and the openssl command only.

As a program: signed_ipa.py FOLDER UDID BUILD prints {"ipa": ..., "anchor": ...} for one covered,
Ad Hoc build of Quillmar, for the end-to-end tests of the C++ side.
"""

import datetime
import io
import json
import os
import plistlib
import stat
import subprocess
import sys
import zipfile

BUNDLE_IDENTIFIER = "com.brennock.Quillmar"


def _openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


class Authority:
    """A certificate authority and one signer below it, in `folder`."""

    def __init__(self, folder, name="Quillmar Test Publisher"):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.certificate = os.path.join(folder, "ca.pem")
        key = os.path.join(folder, "ca.key")
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.certificate,
                 "-days", "30", "-subj", "/CN=" + name + " CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
        self.signer_key = os.path.join(folder, "signer.key")
        request = os.path.join(folder, "signer.csr")
        self.signer = os.path.join(folder, "signer.pem")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.signer_key, "-out", request,
                 "-subj", "/CN=" + name)
        extensions = os.path.join(folder, "signer.ext")
        with open(extensions, "w", encoding="utf-8") as handle:
            handle.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n")
        _openssl("x509", "-req", "-in", request, "-CA", self.certificate, "-CAkey", key, "-CAcreateserial",
                 "-out", self.signer, "-days", "30", "-extfile", extensions)

    def sign(self, content):
        source = os.path.join(self.folder, "content.plist")
        signed = os.path.join(self.folder, "content.der")
        with open(source, "wb") as handle:
            handle.write(content)
        _openssl("cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", source,
                 "-signer", self.signer, "-inkey", self.signer_key, "-out", signed)
        with open(signed, "rb") as handle:
            return handle.read()


def profile(udids, expires_in_days=30, app_identifier="ABCDE12345." + BUNDLE_IDENTIFIER, get_task_allow=False):
    expires = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0) + \
        datetime.timedelta(days=expires_in_days)
    return plistlib.dumps({
        "Name": "Quillmar Ad Hoc",
        "ExpirationDate": expires,
        "ProvisionedDevices": list(udids),
        "Entitlements": {"application-identifier": app_identifier, "get-task-allow": get_task_allow},
    })


def make_ipa(path, authority, udids, build="37", version="1.4", bundle_identifier=BUNDLE_IDENTIFIER,
             expires_in_days=30, get_task_allow=False, extra_entries=(), signed_profile=None, padding=0):
    """Writes an IPA; `extra_entries` are (ZipInfo or name, bytes) added as they stand."""
    info = plistlib.dumps({"CFBundleIdentifier": bundle_identifier, "CFBundleVersion": build,
                           "CFBundleShortVersionString": version, "CFBundleExecutable": "Quillmar"})
    if signed_profile is None:
        signed_profile = authority.sign(profile(udids, expires_in_days, get_task_allow=get_task_allow))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Payload/", b"")
        archive.writestr("Payload/Quillmar.app/", b"")
        archive.writestr("Payload/Quillmar.app/Info.plist", info)
        archive.writestr("Payload/Quillmar.app/embedded.mobileprovision", signed_profile)
        executable = zipfile.ZipInfo("Payload/Quillmar.app/Quillmar")
        executable.external_attr = (stat.S_IFREG | 0o755) << 16
        archive.writestr(executable, b"\x7fELF stand-in" + os.urandom(16) + b"\0" * padding)
        for entry, data in extra_entries:
            archive.writestr(entry, data)
    return path


def link_entry(name, target):
    entry = zipfile.ZipInfo(name)
    entry.external_attr = (stat.S_IFLNK | 0o777) << 16
    return entry, target.encode()


def main(argv):
    folder, udid, build = argv[1], argv[2], argv[3]
    authority = Authority(os.path.join(folder, "authority"))
    ipa = make_ipa(os.path.join(folder, "Quillmar-" + build + ".ipa"), authority, [udid], build=build)
    print(json.dumps({"ipa": ipa, "anchor": authority.certificate}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3 -S
"""Stand-in for libimobiledevice's command-line tools and quillmar-device-wifi.

Linked under each tool's name in a folder that also holds "fixture.json"; prints what the real tool
prints for the devices that the fixture describes, with the real exit statuses, and appends its
arguments to "calls.jsonl". State that a real phone would keep (pairing, installed apps, Wi-Fi) is
written back to the fixture.
"""
import fcntl
import json
import os
import plistlib
import sys

FOLDER = os.path.dirname(os.path.abspath(sys.argv[0]))
TOOL = os.path.basename(sys.argv[0])
ARGS = sys.argv[1:]
FIXTURE = os.path.join(FOLDER, "fixture.json")


def load():
    with open(FIXTURE, encoding="utf-8") as f:
        return json.load(f)


def save(fixture):
    # Replaced whole, so that a reader never sees a half-written file.
    part = FIXTURE + ".part"
    with open(part, "w", encoding="utf-8") as f:
        json.dump(fixture, f)
    os.replace(part, FIXTURE)


def record():
    with open(os.path.join(FOLDER, "calls.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps([TOOL] + ARGS) + "\n")


def device(fixture, udid):
    for d in fixture.get("devices", []):
        if d["udid"] == udid:
            return d
    return None


def option(name):
    return ARGS[ARGS.index(name) + 1] if name in ARGS else None


def missing(udid):
    print(f"ERROR: Device {udid} not found!", file=sys.stderr)
    return 1


def idevice_id(fixture):
    if not fixture.get("usbmuxd", True):
        print("ERROR: Unable to retrieve device list!", file=sys.stderr)
        return 255
    for d in fixture.get("devices", []):
        print(f"{d['udid']} ({d.get('transport', 'USB')})")
    return 0


def idevicepair(fixture):
    if ARGS == ["list"]:
        for d in fixture.get("devices", []):
            if d.get("paired"):
                print(d["udid"])
        return 0
    udid = option("-u")
    d = device(fixture, udid)
    if ARGS[-1] != "pair":
        return 2
    if d is None:
        return missing(udid)
    answers = d.get("pairAnswers", [])
    answer = answers.pop(0) if answers else "success"
    save(fixture)
    if answer == "trust":
        print(f"ERROR: Please accept the trust dialog on the screen of device {udid}, then attempt to pair again.")
        return 1
    if answer == "passcode":
        print(f"ERROR: Could not validate with device {udid} because a passcode is set. "
              "Please enter the passcode on the device and retry.")
        return 1
    if answer == "denied":
        print(f"ERROR: Device {udid} said that the user denied the trust dialog.")
        return 1
    d["paired"] = True
    save(fixture)
    print(f"SUCCESS: Paired with device {udid}")
    return 0


def ideviceinfo(fixture):
    udid = option("-u")
    d = device(fixture, udid)
    if d is None:
        return missing(udid)
    values = {"DeviceName": d.get("name"), "DeviceClass": d.get("class", "iPhone"),
              "ProductType": d.get("product", "iPhone14,2"), "UniqueDeviceID": udid}
    values = {k: v for k, v in values.items() if v is not None}
    sys.stdout.buffer.write(plistlib.dumps(values, fmt=plistlib.FMT_XML))
    return 0


def ideviceinstaller(fixture):
    udid = option("-u")
    d = device(fixture, udid)
    if d is None:
        return missing(udid)
    if "-l" in ARGS:
        sys.stdout.buffer.write(plistlib.dumps(d.get("apps", []), fmt=plistlib.FMT_XML))
        return 0
    folder = option("-i")
    outcome = d.get("install", "complete")
    print(f"Uploading {os.path.basename(folder)} package contents...")
    print("Installing 'com.brennock.Quillmar'")
    if outcome == "unplugged":
        # The real tool exits 0 when the phone goes away part of the way through.
        print("Install: CreatingStagingDirectory (5%)")
        return 0
    if outcome == "verification":
        print('ERROR: Install failed. Got error "ApplicationVerificationFailed" with code 0xe8008015')
        return 0
    with open(os.path.join(folder, "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    apps = [a for a in d.get("apps", []) if a.get("CFBundleIdentifier") != info.get("CFBundleIdentifier")]
    apps.append({k: info[k] for k in ("CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion") if k in info})
    d["apps"] = apps
    save(fixture)
    print("Install: InstallingApplication (90%)")
    print("Install: Complete")
    return 0


def wifi(fixture):
    command, udid = ARGS[0], ARGS[1]
    d = device(fixture, udid)
    if d is None:
        print("ERROR: No device found with this UDID. Connect it by USB.", file=sys.stderr)
        return 1
    if command == "enable":
        d["wifi"] = True
        save(fixture)
        return 0
    if not d.get("wifi"):
        print("ERROR: Wi-Fi connections are not set up on the device.", file=sys.stderr)
        return 1
    return 0


def main():
    record()
    tools = {"idevice_id": idevice_id, "idevicepair": idevicepair, "ideviceinfo": ideviceinfo,
             "ideviceinstaller": ideviceinstaller, "quillmar-device-wifi": wifi}
    # Runs for two devices at once would otherwise each write back the state they read, losing the other's.
    with open(os.path.join(FOLDER, "fixture.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return tools[TOOL](load())


if __name__ == "__main__":
    sys.exit(main())

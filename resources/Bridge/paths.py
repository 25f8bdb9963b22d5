"""Where the bridge lives and where it keeps its state.

The host folder holds the bridge's runtime and its own ".state" folder. That
".state" folder belongs to one machine, named in ".state/runtime-owner.json";
any other machine that runs the same host folder (a shared home, a synced
disk) keeps its state in a per-machine folder under the data folder, so that
two machines never share a pairing token. The application decides the same
folder with the same rule, so both sides must agree on every step here.
"""

import hashlib
import json
import os
import re
import sys

from store import write_json_atomic

# Fixed 17-character prefix of the machine identity; the application and the
# installer hash the platform UUID with the same text.
MACHINE_IDENTITY_PREFIX = "quillmar-machine:"

MACHINE_ID_FILES = ("/etc/machine-id", "/var/lib/dbus/machine-id")

_HEX64 = re.compile(r"^[0-9a-fA-F]{64}$")


def data_home(environ=None):
    """The platform's "Application Support": $XDG_DATA_HOME or ~/.local/share."""
    environ = os.environ if environ is None else environ
    value = environ.get("XDG_DATA_HOME", "")
    if value and os.path.isabs(value):
        return value
    return os.path.join(os.path.expanduser("~"), ".local", "share")


def platform_uuid(files=MACHINE_ID_FILES):
    for path in files:
        try:
            with open(path, "r", encoding="utf-8") as handle:
                value = handle.read().strip()
        except OSError:
            continue
        if value:
            return value.upper()
    return None


def machine_identity(uuid):
    digest = hashlib.sha256((MACHINE_IDENTITY_PREFIX + uuid.upper()).encode("utf-8"))
    return digest.hexdigest()


def default_host_folder():
    """The folder above the one this script lives in ("<host>/Bridge/...")."""
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def runtime_state_folder(host, uuid_files=MACHINE_ID_FILES, environ=None):
    """The state folder for this machine, following the owner-file rule.

    Returns the path; the host's own ".state" when there is no owner file.
    """
    own_state = os.path.join(host, ".state")
    owner_path = os.path.join(own_state, "runtime-owner.json")
    if not os.path.exists(owner_path):
        return own_state
    unavailable = os.path.join(own_state, "unavailable-runtime")
    try:
        with open(owner_path, "r", encoding="utf-8") as handle:
            owner = json.load(handle)
    except (OSError, ValueError):
        return unavailable
    if not isinstance(owner, dict):
        return unavailable
    schema = owner.get("schema")
    if not isinstance(schema, int) or isinstance(schema, bool) or schema != 1:
        return unavailable
    machine = owner.get("machine")
    if not isinstance(machine, str) or not _HEX64.match(machine):
        return unavailable
    uuid = platform_uuid(uuid_files)
    if uuid is None:
        return unavailable
    own_identity = machine_identity(uuid)
    if machine == own_identity:
        return own_state
    return os.path.join(data_home(environ), "Quillmar", "Bridge", machine, own_identity)


def claim_host_state(host, uuid_files=MACHINE_ID_FILES):
    """Writes the owner file for this machine when the host has none yet.

    Only when the bridge uses the host's own ".state": the rule above then
    keeps giving the same folder, and another machine that later runs this
    host folder moves to a folder of its own instead of taking our token.
    """
    own_state = os.path.join(host, ".state")
    owner_path = os.path.join(own_state, "runtime-owner.json")
    if os.path.exists(owner_path):
        return
    uuid = platform_uuid(uuid_files)
    if uuid is None:
        return
    try:
        write_json_atomic(owner_path, {"schema": 1, "machine": machine_identity(uuid)}, mode=0o600)
    except OSError as error:
        print("bridge: could not write the owner file: %s" % error, file=sys.stderr)

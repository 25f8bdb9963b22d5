"""Small helpers for the bridge's files: private folders and atomic JSON."""

import json
import os
import stat
import tempfile


def ensure_private_dir(path):
    """Creates the folder (and parents) and keeps it readable by us only.

    A shared folder such as /tmp (sticky bit) is never narrowed: that would
    break it for everyone else. The files inside stay private regardless.
    """
    os.makedirs(path, mode=0o700, exist_ok=True)
    info = os.stat(path)
    if info.st_mode & stat.S_ISVTX or info.st_uid != os.getuid():
        return
    if stat.S_IMODE(info.st_mode) != 0o700:
        os.chmod(path, 0o700)


def write_bytes_atomic(path, data, mode=0o600):
    """Replaces the file in one step, so a crash never leaves half a file."""
    folder = os.path.dirname(path) or "."
    # Missing folders are made private; an existing one keeps its mode.
    os.makedirs(folder, mode=0o700, exist_ok=True)
    handle, temporary = tempfile.mkstemp(prefix=".tmp-", dir=folder)
    try:
        os.fchmod(handle, mode)
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def write_json_atomic(path, value, mode=0o600):
    data = json.dumps(value, indent=1, sort_keys=True).encode("utf-8")
    write_bytes_atomic(path, data + b"\n", mode=mode)


def read_json(path, default):
    """The file's JSON value, or the default when it is missing or broken."""
    try:
        with open(path, "r", encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return default


def read_json_object(path):
    value = read_json(path, {})
    return value if isinstance(value, dict) else {}

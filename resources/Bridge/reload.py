"""Loading updated files: after an install over a running bridge, the bridge restarts itself from
the new files once it has been idle for a while (five minutes unless told otherwise).

Idle means no turn running, no request waiting for an answer and no request being handled (held
event polls aside), for the whole idle time after both the last activity and the moment the new
files were seen. The restart replaces the process image in place: the same process id, the same
listening socket (so the port never closes) and the same state folder.
"""

import hashlib
import os
import sys
import time

DEFAULT_IDLE = 300.0


def _sources(folder):
    """The folder's Python files as sorted (name, bytes) pairs, or None while they cannot all be read."""
    try:
        sources = []
        for name in sorted(name for name in os.listdir(folder) if name.endswith(".py")):
            with open(os.path.join(folder, name), "rb") as handle:
                sources.append((name, handle.read()))
    except OSError:
        return None
    return sources


def _digest(sources):
    digest = hashlib.sha256()
    for name, data in sources:
        digest.update(name.encode("utf-8") + b"\0" + data + b"\0")
    return digest.hexdigest()


def _compiles(folder, sources):
    try:
        for name, data in sources:
            compile(data, os.path.join(folder, name), "exec")
    except (SyntaxError, ValueError):
        return False
    return True


def fingerprint(folder):
    """A digest of the bridge's Python files, or None while they cannot all be read."""
    sources = _sources(folder)
    return None if sources is None else _digest(sources)


def loadable(folder):
    """Whether every Python file of the folder compiles; broken files are never loaded."""
    sources = _sources(folder)
    return sources is not None and _compiles(folder, sources)


class WatchedFiles:
    """The bridge's files as last read, for IdleReload's read and the check before a reload, so
    that a tick reads them once. Files that do not compile are not compiled again every tick:
    only once they change."""

    def __init__(self):
        self._folder = None
        self._sources = None
        self._fingerprint = None
        self._rejected = None

    def fingerprint(self, folder):
        self._folder = folder
        self._sources = _sources(folder)
        self._fingerprint = None if self._sources is None else _digest(self._sources)
        return self._fingerprint

    def loadable(self):
        """Whether the files last read compile; broken files are never loaded."""
        if self._sources is None or self._fingerprint == self._rejected:
            return False
        if _compiles(self._folder, self._sources):
            return True
        self._rejected = self._fingerprint
        return False


class IdleReload:
    """Decides when updated files are loaded; the clock is injectable."""

    def __init__(self, folder, idle=DEFAULT_IDLE, clock=time.monotonic, read=fingerprint):
        self.folder = folder
        self.idle = float(idle)
        self._clock = clock
        self._read = read
        self._running = read(folder)
        self._seen_at = None  # when files other than the running ones were first seen
        self._busy_at = float("-inf")  # when work (a turn, a waiting request) was last seen

    def due(self, busy, last_activity):
        now = self._clock()
        if busy:
            self._busy_at = now
        current = self._read(self.folder)
        if current is None or current == self._running:
            self._seen_at = None
            return False
        if self._seen_at is None:
            self._seen_at = now
        if busy:
            return False
        return now - max(self._seen_at, last_activity, self._busy_at) >= self.idle


def restart_in_place(listen_fd, variable):
    """Replaces this process with a fresh start of the same command, handing over the socket."""
    os.set_inheritable(listen_fd, True)
    environ = dict(os.environ)
    environ[variable] = str(listen_fd)
    arguments = list(getattr(sys, "orig_argv", []))[1:] or list(sys.argv)
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(sys.executable, [sys.executable] + arguments, environ)

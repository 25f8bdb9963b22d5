"""Desktop actions: delegated to the application's "--codex-ui" mode.

The application gives its executable in QUILLMAR_APP_EXECUTABLE; each action
is one run of that executable with the request on stdin and one JSON result
on stdout, and that result is the reply for every action. Only where no
executable is given does a screenshot answer with a generated picture, so
that the live view has something to show.

One action runs at a time: two at once would fight over the same pointer,
keyboard and window. Request bodies (typed text, login fields) go to the
mode's standard input only; they are never logged or kept.
"""

import base64
import json
import os
import signal
import struct
import subprocess
import threading
import zlib

# Typing 8,000 characters took 33 seconds in a trial; a login fill or hand-off waits for the
# application on top of that.
ACTION_TIMEOUT = 100.0
# A result is one JSON object: a window picture at most.
RESULT_LIMIT = 64 * 1024 * 1024
_one_at_a_time = threading.Lock()
WIDTH, HEIGHT = 320, 200


class DesktopError(Exception):
    def __init__(self, message, status=502):
        super().__init__(message)
        self.message = message
        self.status = status


def png(width, height, pixel):
    """Encodes an RGB image; pixel(x, y) gives an (r, g, b) tuple."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type: none
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def placeholder_screen(width=WIDTH, height=HEIGHT):
    """A dark window with a title bar and a few text-like bars."""

    def pixel(x, y):
        if y < 18:
            return (40, 48, 66)
        if 30 <= y < 150 and (y - 30) % 20 < 8 and 16 <= x < width - 16 - ((y // 20) % 3) * 40:
            return (38, 122, 255)
        return (6, 9, 17)

    return png(width, height, pixel)


def screenshot_reply():
    return {
        "image": base64.b64encode(placeholder_screen()).decode("ascii"),
        "windowId": 1,
        "title": "Quillmar bridge (no desktop control on this computer)",
        "width": WIDTH,
        "height": HEIGHT,
        "x": 0,
        "y": 0,
    }


def perform(request, environ=None):
    """Runs one desktop action and returns its result object."""
    environ = os.environ if environ is None else environ
    action = request.get("action") if isinstance(request.get("action"), str) else "screenshot"
    executable = environ.get("QUILLMAR_APP_EXECUTABLE", "")
    if executable and os.access(executable, os.X_OK):
        with _one_at_a_time:
            return _delegate(executable, request)
    if action != "screenshot":
        raise DesktopError("Desktop control is not available on this computer.", 501)
    return screenshot_reply()


def available(environ=None):
    """Whether the application's desktop-control mode can be run."""
    environ = os.environ if environ is None else environ
    executable = environ.get("QUILLMAR_APP_EXECUTABLE", "")
    return bool(executable) and os.access(executable, os.X_OK)


def _delegate(executable, request):
    try:
        # A session of its own, so that a run past its time is ended with everything it started.
        process = subprocess.Popen(
            [executable, "--codex-ui"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
    except OSError as error:
        raise DesktopError("The desktop action could not start: %s" % error.strerror)
    try:
        output, _ = process.communicate(json.dumps(request).encode("utf-8"), timeout=ACTION_TIMEOUT)
    except subprocess.TimeoutExpired:
        _kill_group(process)
        raise DesktopError("The desktop action did not finish in time.", 504)
    except BaseException:
        _kill_group(process)
        raise
    if len(output) > RESULT_LIMIT:
        raise DesktopError("The desktop action gave no readable result.")
    try:
        result = json.loads(output.decode("utf-8"))
    except ValueError:
        raise DesktopError("The desktop action gave no readable result.")
    if not isinstance(result, dict):
        raise DesktopError("The desktop action gave no readable result.")
    error = result.get("error")
    if isinstance(error, str) and error:
        raise DesktopError(error, 409)
    return result


def _kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except OSError:
        pass
    try:
        process.communicate(timeout=5)
    except (subprocess.TimeoutExpired, OSError, ValueError):
        pass

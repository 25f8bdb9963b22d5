"""Desktop actions: delegated to the application's "--codex-ui" mode.

The application gives its executable in QUILLMAR_APP_EXECUTABLE; each action
is one run of that executable with the request on stdin and one JSON result
on stdout. Where that mode is not available a screenshot still answers with
a generated picture, so that the live view has something to show.
"""

import base64
import json
import os
import struct
import subprocess
import zlib

ACTION_TIMEOUT = 30.0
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
        try:
            return _delegate(executable, request)
        except DesktopError:
            if action != "screenshot":
                raise
    elif action != "screenshot":
        raise DesktopError("Desktop control is not available on this computer.", 501)
    return screenshot_reply()


def _delegate(executable, request):
    try:
        completed = subprocess.run(
            [executable, "--codex-ui"],
            input=json.dumps(request).encode("utf-8"),
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            timeout=ACTION_TIMEOUT,
        )
    except subprocess.TimeoutExpired:
        raise DesktopError("The desktop action did not finish in time.", 504)
    except OSError as error:
        raise DesktopError("The desktop action could not start: %s" % error.strerror)
    try:
        result = json.loads(completed.stdout.decode("utf-8"))
    except ValueError:
        raise DesktopError("The desktop action gave no readable result.")
    if not isinstance(result, dict):
        raise DesktopError("The desktop action gave no readable result.")
    error = result.get("error")
    if isinstance(error, str) and error:
        raise DesktopError(error, 409)
    return result

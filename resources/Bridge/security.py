"""Tokens and pairing codes.

The local pairing token lives in the state folder for this computer's own
application. Devices that pair get tokens of their own, kept only as SHA-256
hashes. Every comparison runs in constant time.
"""

import collections
import hashlib
import hmac
import os
import secrets
import threading
import time

from store import ensure_private_dir, read_json_object, write_bytes_atomic, write_json_atomic


class Refusal(Exception):
    """A request the bridge refuses: an HTTP status and a sentence."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def _digest(token):
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


def new_token():
    return secrets.token_urlsafe(32)


def load_or_create_local_token(state_dir):
    """Reads "pairing-token", writing a fresh one (mode 0600) when absent."""
    ensure_private_dir(state_dir)
    path = os.path.join(state_dir, "pairing-token")
    try:
        with open(path, "r", encoding="utf-8") as handle:
            token = handle.read().strip()
    except OSError:
        token = ""
    if token:
        try:
            os.chmod(path, 0o600)
        except OSError:
            pass
        return token
    token = new_token()
    write_bytes_atomic(path, (token + "\n").encode("utf-8"), mode=0o600)
    return token


class TokenStore:
    """Tokens issued by pairing, stored hashed in "paired-tokens.json"."""

    def __init__(self, state_dir):
        self._path = os.path.join(state_dir, "paired-tokens.json")
        self._lock = threading.Lock()
        saved = read_json_object(self._path).get("tokens")
        self._entries = [
            entry
            for entry in (saved if isinstance(saved, list) else [])
            if isinstance(entry, dict) and isinstance(entry.get("sha256"), str)
        ]

    def issue(self):
        token = new_token()
        with self._lock:
            self._entries.append({"sha256": _digest(token), "created": time.time()})
            write_json_atomic(self._path, {"tokens": self._entries})
        return token

    def matches(self, token):
        digest = _digest(token)
        with self._lock:
            entries = list(self._entries)
        found = False
        for entry in entries:  # no early exit: the time does not tell which entry matched
            found = hmac.compare_digest(digest, entry["sha256"]) or found
        return found


class Pairing:
    """One-use six-digit codes that expire, with a lockout against guessing."""

    MAX_FAILURES = 5
    WINDOW = 60.0
    MAX_CODES = 8

    def __init__(self, ttl=180.0, lockout=300.0, clock=time.monotonic):
        self.ttl = float(ttl)
        self.lockout = float(lockout)
        self._clock = clock
        self._codes = collections.OrderedDict()  # code -> expiry
        # Codes used lately, so that the device that showed one can say "Used"; a used code is no secret.
        self._redeemed = collections.deque(maxlen=self.MAX_CODES)
        self._failures = collections.deque()
        self._locked_until = 0.0
        self._lock = threading.Lock()

    def start(self):
        with self._lock:
            now = self._clock()
            self._prune(now)
            code = "%06d" % secrets.randbelow(1000000)
            while code in self._codes or code in self._redeemed:
                code = "%06d" % secrets.randbelow(1000000)
            self._codes[code] = now + self.ttl
            while len(self._codes) > self.MAX_CODES:
                self._codes.popitem(last=False)
            return code, self.ttl

    def redeemed(self):
        """The codes used lately, oldest first."""
        with self._lock:
            return list(self._redeemed)

    def redeem(self, code):
        """Consumes a valid code; raises Refusal otherwise."""
        with self._lock:
            now = self._clock()
            if now < self._locked_until:
                raise Refusal(429, "Too many wrong pairing codes. Wait a few minutes, then make a new code on the computer that runs the bridge.")
            self._prune(now)
            # Anything but six ASCII digits is a guess too, and counts as one.
            well_formed = isinstance(code, str) and len(code) == 6 and all("0" <= c <= "9" for c in code)
            matched = None
            if well_formed:
                for candidate in list(self._codes):
                    if hmac.compare_digest(candidate.encode("ascii"), code.encode("ascii")):
                        matched = candidate
            if matched is not None:
                del self._codes[matched]
                self._redeemed.append(matched)
                return
            self._failures.append(now)
            while self._failures and now - self._failures[0] > self.WINDOW:
                self._failures.popleft()
            if len(self._failures) >= self.MAX_FAILURES:
                # Codes that were being guessed at are dropped with the lockout.
                self._locked_until = now + self.lockout
                self._failures.clear()
                self._codes.clear()
            if not well_formed:
                raise Refusal(400, "A pairing code is six digits. Check the code and try again.")
            raise Refusal(403, "This pairing code is wrong or has expired. Make a new code on the computer that runs the bridge.")

    def _prune(self, now):
        for code, expiry in list(self._codes.items()):
            if expiry <= now:
                del self._codes[code]

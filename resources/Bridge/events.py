"""The bridge's event log: every change, numbered, for the long poll."""

import collections
import threading
import time
import uuid


class EventLog:
    """Keeps the newest events in memory with increasing sequence numbers.

    The log starts afresh with every process, under a new epoch, so that a
    client holding a cursor of an older log can tell the positions apart.
    """

    def __init__(self, capacity=2000):
        self.epoch = str(uuid.uuid4())
        self._capacity = max(1, int(capacity))
        self._events = collections.deque()
        self._sequence = 0
        self._closed = False
        self._condition = threading.Condition()

    @property
    def sequence(self):
        with self._condition:
            return self._sequence

    def append(self, method, params):
        with self._condition:
            self._sequence += 1
            entry = {
                "sequence": self._sequence,
                "at": time.time(),
                "message": {"method": method, "params": params},
            }
            self._events.append(entry)
            while len(self._events) > self._capacity:
                self._events.popleft()
            self._condition.notify_all()
            return self._sequence

    def close(self):
        """Wakes every waiting poll; used when the bridge shuts down."""
        with self._condition:
            self._closed = True
            self._condition.notify_all()

    def read(self, after, wait=0.0):
        """Events after the cursor, holding up to `wait` seconds for one.

        Returns (events, cursor, gap). The gap is true when events the caller
        has not seen are gone from the log, or when its cursor lies ahead of
        the log (it belongs to an earlier run); the cursor then restarts at
        the current position.
        """
        deadline = time.monotonic() + max(0.0, wait)
        with self._condition:
            while True:
                if after > self._sequence:
                    return [], self._sequence, True
                if after < self._sequence or self._closed:
                    break
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    break
                self._condition.wait(remaining)
            oldest = self._events[0]["sequence"] if self._events else self._sequence + 1
            gap = after + 1 < oldest and after < self._sequence
            events = [dict(entry) for entry in self._events if entry["sequence"] > after]
            return events, self._sequence, gap

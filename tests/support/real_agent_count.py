#!/usr/bin/env python3
"""Counts the tests that ran against the real codex agent in CTest logs (LastTest.log), and says
why any were skipped.

    real_agent_count.py LOG...
"""

import re
import sys

PYTHON = re.compile(r"\((tests\.Bridge\.test_real_agent\.[\w.]+)\)(?:\n[^\n]*)? \.\.\. (ok|skipped|FAIL|ERROR)(.*)")
QT = re.compile(r"^(PASS|SKIP|FAIL!)\s*: (RealAgentEndToEndTest::\w+)\(\)(.*)$", re.M)
FIXTURES = ("initTestCase", "cleanupTestCase", "init", "cleanup")


def count(text):
    ran, skipped, failed, reasons = 0, 0, 0, set()
    outcomes = [(outcome, rest) for _, outcome, rest in PYTHON.findall(text)]
    outcomes += [({"PASS": "ok", "SKIP": "skipped", "FAIL!": "FAIL"}[outcome], rest)
                 for outcome, name, rest in QT.findall(text) if name.split("::")[1] not in FIXTURES]
    for outcome, rest in outcomes:
        if outcome == "ok":
            ran += 1
        elif outcome == "skipped":
            skipped += 1
            reasons.add(rest.strip().strip("'\"")[:300])
        else:
            ran += 1
            failed += 1
    return ran, skipped, failed, reasons


def main(paths):
    total_ran = 0
    for path in paths:
        try:
            with open(path, "r", encoding="utf-8", errors="replace") as handle:
                ran, skipped, failed, reasons = count(handle.read())
        except OSError:
            continue
        total_ran += ran
        print("Real-agent tests in %s: %d ran (%d failed), %d skipped" % (path, ran, failed, skipped))
        for reason in sorted(reasons):
            print("  skipped: %s" % reason)
    print("Real-agent tests that ran: %d" % total_ran)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

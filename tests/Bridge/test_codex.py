"""The real `codex app-server` behind the bridge, where Codex is installed."""

import os
import shutil
import unittest

from tests.Bridge.bridge_fixture import Bridge


def installed_codex():
    explicit = os.environ.get("QUILLMAR_CODEX", "")
    if explicit:
        return explicit if os.access(explicit, os.X_OK) else None
    return shutil.which("codex")


CODEX = installed_codex()


@unittest.skipUnless(CODEX, "no codex program is installed here (set QUILLMAR_CODEX or put codex on PATH)")
class CodexAgentTest(unittest.TestCase):
    def test_thread_and_model_lists_come_from_codex(self):
        bridge = Bridge(agent="codex")
        # Codex keeps its files in a temporary home here, never the real one.
        bridge.extra_env = {"QUILLMAR_CODEX": CODEX, "CODEX_HOME": os.path.join(bridge.home, ".codex")}
        os.makedirs(bridge.extra_env["CODEX_HOME"])
        bridge.start()
        self.addCleanup(bridge.cleanup)
        self.assertEqual(bridge.ok("GET", "/health")["agent"], "codex")
        threads = bridge.rpc("thread/list", {"limit": 50, "sortKey": "updated_at", "sourceKinds": []})
        self.assertIsInstance(threads["data"], list)
        models = bridge.rpc("model/list", {})
        self.assertIsInstance(models["data"], list)


if __name__ == "__main__":
    unittest.main()

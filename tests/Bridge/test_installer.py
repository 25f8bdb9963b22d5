"""The installer scripts with real files: a developer's own bridge sources are never replaced."""

import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

from tests.Bridge.bridge_fixture import BRIDGE_DIR, ROOT, copy_bridge

PORTABLE = os.path.join(ROOT, "resources", "install-portable-bridge")
DEVELOPER = os.path.join(ROOT, "resources", "install-developer-bridge")
STRING_LIST = 6  # the settings store's type of a list of texts


@unittest.skipUnless(os.path.exists("/etc/machine-id") or os.path.exists("/var/lib/dbus/machine-id"),
                     "the installer needs this computer's machine id")
class DeveloperFolderTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="installer-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.first = os.path.join(self.home, "src", "first")  # listed first, without a bridge
        self.second = os.path.join(self.home, "src", "second")  # the developer's bridge sources
        os.makedirs(self.first)
        copy_bridge(self.second)
        self.work = os.path.join(self.second, "Bridge", "work-in-progress.py")
        with open(self.work, "w", encoding="utf-8") as handle:
            handle.write("# not committed yet\n")
        self.settings([self.first, self.second])

    def settings(self, folders):
        """The application's settings store with the developer source folders in it."""
        folder = os.path.join(self.home, ".config", "Quillmar")
        os.makedirs(folder, exist_ok=True)
        database = sqlite3.connect(os.path.join(folder, "defaults.sqlite"))
        with database:
            database.execute("PRAGMA journal_mode=WAL")
            database.execute("CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY, type INTEGER NOT NULL, "
                             "value BLOB NOT NULL)")
            database.execute("INSERT OR REPLACE INTO defaults VALUES ('developer-source-folders', ?, ?)",
                             (STRING_LIST, json.dumps(folders).encode("utf-8")))
        database.close()

    def run_script(self, script, bridge_folder, host=None):
        env = {key: value for key, value in os.environ.items() if not key.startswith(("QUILLMAR_", "XDG_"))}
        env.update(HOME=self.home, QUILLMAR_BRIDGE_PORT="19876")
        if host:
            env["QUILLMAR_BRIDGE_HOME"] = host
        return subprocess.run(["/bin/sh", script, bridge_folder], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)

    def sources_untouched(self):
        self.assertTrue(os.path.isfile(self.work))
        listed = sorted(os.listdir(os.path.join(self.second, "Bridge")))
        expected = sorted(name for name in os.listdir(BRIDGE_DIR) if name != "__pycache__")
        self.assertEqual(listed, sorted(expected + ["work-in-progress.py"]))

    def test_the_portable_installer_never_writes_into_a_developer_folder(self):
        for host in (self.second, self.first):
            with self.subTest(host=host):
                before = sorted(os.listdir(host))
                run = self.run_script(PORTABLE, BRIDGE_DIR, host)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(b"developer source folder", run.stdout)
                self.assertEqual(sorted(os.listdir(host)), before)
        self.sources_untouched()

    def test_the_developer_installer_sets_up_the_folders_own_bridge_in_place(self):
        run = self.run_script(DEVELOPER, BRIDGE_DIR, self.second)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.sources_untouched()
        self.assertTrue(os.access(os.path.join(self.second, ".venv", "bin", "python"), os.X_OK))
        state = os.path.join(self.second, ".state")
        with open(os.path.join(state, "local-bridge.json"), encoding="utf-8") as handle:
            self.assertEqual(json.load(handle), {"endpoint": "http://127.0.0.1:19876"})
        self.assertTrue(os.path.isfile(os.path.join(state, "pairing-token")))

    def test_the_default_host_is_installed_while_developer_folders_are_listed(self):
        run = self.run_script(PORTABLE, BRIDGE_DIR)
        self.assertEqual(run.returncode, 0, run.stdout)
        host = os.path.join(self.home, ".local", "share", "Quillmar", "Host")
        self.assertTrue(os.path.isfile(os.path.join(host, "Bridge", "server.py")))
        self.assertFalse(os.path.exists(os.path.join(host, "Bridge", "work-in-progress.py")))
        self.sources_untouched()

    def test_a_folder_no_longer_listed_is_an_ordinary_host(self):
        self.settings([self.first])
        run = self.run_script(PORTABLE, BRIDGE_DIR, self.second)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertFalse(os.path.exists(self.work))  # replaced by the copy, as for any host


if __name__ == "__main__":
    unittest.main()

"""The registration script against IPAs signed by a per-run certificate authority."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "resources", "Bridge", "mobile_registration.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import signed_ipa  # noqa: E402

UDID = "00008110-001A2B3C4D5E6F70"
OTHER = "00008110-00FFFFFFFFFFFF00"


class MobileRegistrationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="quillmar-registration-")
        cls.authority = signed_ipa.Authority(os.path.join(cls.work.name, "authority"))
        cls.stranger = signed_ipa.Authority(os.path.join(cls.work.name, "stranger"), name="Someone Else")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def run_script(self, ipa, udid=UDID, anchor=None, destination=None):
        destination = destination or tempfile.mkdtemp(prefix="dest-", dir=self.work.name) + "/out"
        environment = dict(os.environ)
        environment["QUILLMAR_REGISTRATION_TRUST_ANCHOR"] = self.authority.certificate if anchor is None else anchor
        done = subprocess.run([sys.executable, "-I", "-B", SCRIPT, "--ipa", ipa, "--udid", udid,
                               "--destination", destination],
                              env=environment, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        return done.returncode, json.loads(done.stdout.decode()), destination

    def ipa(self, name, **options):
        authority = options.pop("authority", self.authority)
        udids = options.pop("udids", [UDID])
        return signed_ipa.make_ipa(os.path.join(self.work.name, name + ".ipa"), authority, udids, **options)

    def test_covered_build_is_unpacked_and_described(self):
        status, output, destination = self.run_script(self.ipa("covered", build="37", version="1.4"))
        self.assertEqual(status, 0, output)
        self.assertEqual(output["build"], "37")
        self.assertEqual(output["version"], "1.4")
        self.assertIs(output["otaEligible"], True)
        self.assertGreater(output["profileExpires"], 1700000000)
        self.assertEqual(output["folder"], os.path.realpath(destination))
        app = os.path.join(destination, "Quillmar.app")
        self.assertTrue(os.path.isfile(os.path.join(app, "Info.plist")))
        self.assertTrue(os.access(os.path.join(app, "Quillmar"), os.X_OK))
        # The hardware ID matches whatever its letter case.
        status, _, _ = self.run_script(self.ipa("covered-lower"), udid=UDID.lower())
        self.assertEqual(status, 0)

    def test_refusals(self):
        # name, IPA options, script options, words of the error
        cases = [
            ("not covered", {"udids": [OTHER]}, {}, "does not cover this iPhone"),
            ("expired", {"expires_in_days": -1}, {}, "has expired"),
            ("wrong identifier", {"bundle_identifier": "com.example.Other"}, {}, "not Quillmar"),
            ("other authority", {"authority": self.stranger}, {}, "not signed by the publisher"),
            ("no anchor", {}, {"anchor": ""}, "No certificate authority"),
            ("absolute entry", {"extra_entries": [("/etc/evil", b"x")]}, {}, "unsafe file path"),
            ("parent entry", {"extra_entries": [("Payload/Quillmar.app/../../evil", b"x")]}, {}, "unsafe file path"),
            ("link entry", {"extra_entries": [signed_ipa.link_entry("Payload/Quillmar.app/link", "/etc/passwd")]},
             {}, "link"),
            ("outside Payload", {"extra_entries": [("Other/file", b"x")]}, {}, "not an iPhone app archive"),
        ]
        for name, ipa_options, script_options, words in cases:
            with self.subTest(name):
                status, output, destination = self.run_script(self.ipa(name.replace(" ", "-"), **ipa_options),
                                                              **script_options)
                self.assertEqual(status, 1)
                self.assertIn(words, output["error"])
                self.assertNotIn("folder", output)
                self.assertFalse(os.path.exists(os.path.join(destination, "Quillmar.app", "link")))

    def test_development_build_is_not_for_direct_installation(self):
        status, output, _ = self.run_script(self.ipa("development", get_task_allow=True))
        self.assertEqual(status, 0, output)
        self.assertIs(output["otaEligible"], False)

    def test_malformed_inputs_end_in_a_sentence(self):
        garbage = os.path.join(self.work.name, "garbage.ipa")
        with open(garbage, "wb") as handle:
            handle.write(b"not a zip file")
        empty = os.path.join(self.work.name, "empty.ipa")
        open(empty, "wb").close()
        for name, ipa, udid, words in [
            ("not a zip", garbage, UDID, "not an iPhone app archive"),
            ("empty file", empty, UDID, "up to 256 MB"),
            ("missing file", os.path.join(self.work.name, "missing.ipa"), UDID, "could not be read"),
            ("path as udid", self.ipa("udid"), "../../etc/passwd-000000000000000", "hardware ID"),
            ("short udid", self.ipa("short"), "0000", "hardware ID"),
        ]:
            with self.subTest(name):
                status, output, _ = self.run_script(ipa, udid=udid)
                self.assertEqual(status, 1)
                self.assertIn(words, output["error"])


if __name__ == "__main__":
    unittest.main()

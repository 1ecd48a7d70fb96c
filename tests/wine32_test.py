#!/usr/bin/python3
"""The folders tools/wine32.py binds into its i386 root for a Wine command:
the programs and the Wine server started there see only those, so a folder
left out is a file Wine cannot find (or a prefix its server cannot use)."""

import os
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import wine32  # noqa: E402

TREE = Path(wine32.__file__).resolve().parents[1]


class SharedFolders(unittest.TestCase):
    def test_folders(self):
        with tempfile.TemporaryDirectory() as scratch:
            outside = Path(scratch).resolve()
            for name in ("prefix", "work/deeper", "other"):
                (outside / name).mkdir(parents=True)
            # (current directory, environment, folders bound besides the tree)
            cases = [
                ("inside the tree, nothing else", TREE / "tools", {}, set()),
                ("a prefix outside the tree", TREE, {"WINEPREFIX": outside / "prefix"}, {outside / "prefix"}),
                ("a current directory outside the tree", outside / "other", {}, {outside / "other"}),
                (
                    "shared folders, one inside another, and a prefix inside one",
                    TREE,
                    {
                        "WINE32_SHARED": f"{outside / 'work'}:{outside / 'work/deeper'}:",
                        "WINEPREFIX": outside / "work/deeper",
                    },
                    {outside / "work"},
                ),
                ("a prefix not made yet", TREE, {"WINEPREFIX": outside / "missing"}, set()),
            ]
            for name, cwd, env, want in cases:
                with self.subTest(name), mock.patch.dict(os.environ, {k: str(v) for k, v in env.items()}):
                    for key in {"WINEPREFIX", "WINE32_SHARED"} - env.keys():
                        os.environ.pop(key, None)
                    here = os.getcwd()
                    os.chdir(cwd)
                    try:
                        seen = set(wine32.shared_folders())
                    finally:
                        os.chdir(here)
                    self.assertEqual(seen, {TREE} | want)


class PassedEnvironment(unittest.TestCase):
    def test_variables(self):
        # The root sees the CI job's variables and what the fixtures read;
        # nothing else of the caller's environment.
        env = {"GITHUB_ACTIONS": "true", "PROBE_TEST_PLANT": "Z:\\r.xml", "SECRET_TOKEN": "x", "PROBE_TESTS": "y"}
        with mock.patch.dict(os.environ, env), mock.patch.object(wine32, "problem", return_value=None):
            seen = wine32.command("wine", ["probe.exe"])
        self.assertIn("GITHUB_ACTIONS=true", seen)
        self.assertIn("PROBE_TEST_PLANT=Z:\\r.xml", seen)
        self.assertFalse([a for a in seen if a.startswith(("SECRET_TOKEN=", "PROBE_TESTS="))])
        self.assertEqual(seen[-2:], ["wine", "probe.exe"])


if __name__ == "__main__":
    unittest.main()

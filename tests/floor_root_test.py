#!/usr/bin/python3
"""The Debian 11 root of tools/floor.py, in the parts that hold no network
or root privileges: its libraries' links lead into the root when it is read
from outside as a sysroot (an absolute link would lead to this machine's
own, newer libraries, or nowhere), and it is made from the archive the
machine's apt uses for its own release."""

import os
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import apt_sources  # noqa: E402
import floor  # noqa: E402


class Links(unittest.TestCase):
    def test_absolute_links_lead_into_the_root(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            libs = root / "usr/lib/x86_64-linux-gnu"
            libs.mkdir(parents=True)
            (root / "usr/lib64").mkdir()
            (root / "lib").symlink_to("usr/lib")
            (libs / "ld-2.31.so").write_text("loader")
            (libs / "libz.so.1.2.11").write_text("zlib")
            # (link, target as debootstrap leaves it)
            links = [
                ("usr/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-2.31.so"),
                ("usr/lib/x86_64-linux-gnu/libz.so", "/lib/x86_64-linux-gnu/libz.so.1.2.11"),
                ("usr/lib/x86_64-linux-gnu/libz.so.1", "libz.so.1.2.11"),
            ]
            for link, target in links:
                (root / link).symlink_to(target)
            floor.relative_links(root)
            for link, target in links:
                with self.subTest(link):
                    self.assertFalse(os.readlink(root / link).startswith("/"))
                    resolved = (root / link).resolve()
                    self.assertTrue(resolved.is_relative_to(root.resolve()), resolved)
                    self.assertEqual(resolved.name, Path(target).name)
            self.assertEqual(os.readlink(root / "usr/lib/x86_64-linux-gnu/libz.so.1"), "libz.so.1.2.11")


class Sources(unittest.TestCase):
    FILES = [
        (
            "/etc/apt/sources.list.d/debian.sources",
            "Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\n\n"
            "Types: deb\nURIs: http://mirror.example/debian-security\nSuites: bookworm-security\nComponents: main\n",
        )
    ]

    def test_the_archive_of_the_machines_own_release(self):
        with mock.patch.object(apt_sources, "machine_files", return_value=self.FILES), mock.patch.object(
            apt_sources, "machine_suite", return_value="bookworm"
        ):
            self.assertEqual(floor.sources(), ("http://mirror.example/debian", "http://mirror.example/debian-security"))

    def test_no_source_for_the_release_is_said(self):
        with mock.patch.object(apt_sources, "machine_files", return_value=self.FILES), mock.patch.object(
            apt_sources, "machine_suite", return_value="trixie"
        ), self.assertRaises(floor.Unavailable) as raised:
            floor.sources()
        self.assertIn("trixie main", str(raised.exception))


if __name__ == "__main__":
    unittest.main()

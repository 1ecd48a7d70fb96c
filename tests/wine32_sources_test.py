#!/usr/bin/python3
"""The archive tools/wine32.py makes its i386 root from: the machine's own
apt sources name it, in either of apt's formats; a wrong pick is a root
made from another suite, or from a source the machine does not use."""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import wine32  # noqa: E402

ARCHIVE = "http://mirror.example/debian"
SECURITY = "http://mirror.example/debian-security"
LIST = "/etc/apt/sources.list"
PARTS = "/etc/apt/sources.list.d/"

# A machine's stanzas as Debian 12 writes them, comments between the fields.
DEB822 = f"""Types: deb
# {ARCHIVE}/snapshot
URIs: {ARCHIVE}
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: {SECURITY}
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""


class Mirrors(unittest.TestCase):
    def test_choice(self):
        # (files read, the archive and the security source chosen)
        cases = [
            ("deb822 as Debian 12 has it", [(PARTS + "debian.sources", DEB822)], (ARCHIVE, SECURITY)),
            (
                "one-line form: options, comments, deb-src and a cdrom first",
                [
                    (
                        LIST,
                        "# deb http://other.example/debian bookworm main\n"
                        "deb cdrom:[Debian GNU/Linux 12 _Bookworm_]/ bookworm main\n"
                        "deb-src http://other.example/debian bookworm main\n"
                        "deb http://other.example/debian bookworm-backports main\n"
                        f"deb [ arch=amd64 signed-by=/k.gpg ] {ARCHIVE} bookworm main contrib  # the archive\n"
                        f"deb {SECURITY} bookworm-security main\n",
                    )
                ],
                (ARCHIVE, SECURITY),
            ),
            (
                "several URIs and suites in a stanza; a disabled one and one without main before it",
                [
                    (
                        PARTS + "a.sources",
                        "Types: deb\nURIs: http://other.example/debian\nSuites: bookworm\nComponents: main\n"
                        "Enabled: no\n\n"
                        "Types: deb\nURIs: http://other.example/debian\nSuites: bookworm\nComponents: contrib\n",
                    ),
                    (
                        PARTS + "b.sources",
                        f"Types: deb-src deb\nURIs: {ARCHIVE}\n http://other.example/debian\n"
                        "Suites: bookworm-updates bookworm bookworm-security\nComponents: non-free main\n",
                    ),
                ],
                (ARCHIVE, ARCHIVE),
            ),
            (
                "a local mirror only when there is no http(s) one; no security source",
                [
                    (PARTS + "local.list", "deb file:/srv/mirror bookworm main\n"),
                    (PARTS + "net.sources", f"Types: deb\nURIs: {ARCHIVE}\nSuites: bookworm\nComponents: main\n"),
                ],
                (ARCHIVE, None),
            ),
            (
                "a local mirror alone",
                [(PARTS + "local.list", "deb file:/srv/mirror bookworm main\n")],
                ("file:/srv/mirror", None),
            ),
        ]
        for name, files, want in cases:
            with self.subTest(name):
                self.assertEqual(wine32.mirrors(files), want)

    def test_none(self):
        # (files read) none of which offers bookworm main: the message names them
        cases = [
            ("no files", []),
            ("security only", [(LIST, f"deb {SECURITY} bookworm-security main\n")]),
            (
                "other suites and disabled",
                [
                    (PARTS + "debian.sources", DEB822.replace("Types: deb\n", "Enabled: no\nTypes: deb\n", 1)),
                    (PARTS + "x.list", "deb http://other.example/debian trixie main\n"),
                ],
            ),
        ]
        for name, files in cases:
            with self.subTest(name), self.assertRaises(wine32.Unavailable) as raised:
                wine32.mirrors(files)
            for file, _ in files:
                self.assertIn(file, str(raised.exception))
            self.assertIn("bookworm", str(raised.exception))


if __name__ == "__main__":
    unittest.main()

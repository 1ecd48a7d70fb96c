#!/usr/bin/python3
"""probe --target ROOT: a library judged against another system's files.

Two tables. Roots made here of a few files (no privileges): the search in
the root's ld.so.conf, cache and system folders, and its links followed
inside the root, never to this machine. Then the libraries of
fixtures/target judged for the Debian 11 root of tools/floor.py, each
verdict compared with a real load in that root (chrooted, as root), and
the ship list checked by loading the library there again with what it
says to bring copied beside it; skipped, with the reason, where the root
is missing or the test is not root."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
TREE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TREE / "tools"))
import floor  # noqa: E402

ARGS = None
TRIPLET = "x86_64-linux-gnu"


def probe(library, root, *more):
    """(exit code, the verdict's JSON) of the probe on library for root."""
    env = {k: v for k, v in os.environ.items() if k not in ("CI", "LD_LIBRARY_PATH")}
    done = subprocess.run(
        [ARGS.probe, str(library), "--target", str(root), "--json", *more],
        capture_output=True,
        text=True,
        timeout=180,
        env=env,
    )
    try:
        return done.returncode, json.loads(done.stdout)
    except ValueError:
        raise AssertionError(f"no JSON (exit code {done.returncode}): {done.stdout!r} {done.stderr!r}") from None


def probe_text(library, root):
    env = {k: v for k, v in os.environ.items() if k not in ("CI", "LD_LIBRARY_PATH")}
    return subprocess.run(
        [ARGS.probe, str(library), "--target", str(root)], capture_output=True, text=True, timeout=180, env=env
    ).stdout


def machine_library(name):
    """This machine's own file for a library name, its links followed."""
    for folder in (f"/usr/lib/{TRIPLET}", f"/lib/{TRIPLET}", "/usr/lib64", "/lib64"):
        if (Path(folder) / name).exists():
            return (Path(folder) / name).resolve()
    raise unittest.SkipTest(f"this machine has no {name}")


def fresh(prefix):
    Path(ARGS.work).mkdir(parents=True, exist_ok=True)
    return Path(tempfile.mkdtemp(prefix=prefix, dir=ARGS.work))


class MadeRoot(unittest.TestCase):
    """A root of a few files: the C library and its loader copied from this
    machine, and the private library of fixtures/target/private where the
    case puts it. The library judged is that fixture's libfunction.so alone,
    in a folder of its own, so that it finds the private one only in the
    root."""

    def setUp(self):
        if os.uname().machine != "x86_64":
            self.skipTest(f"the roots made here are x86-64 ones; the machine is {os.uname().machine}")
        self.work = fresh("made-root-")
        self.root = self.work / "root"
        libs = self.root / "usr/lib" / TRIPLET
        libs.mkdir(parents=True)
        (self.root / "lib").symlink_to("usr/lib")
        (self.root / "etc").mkdir()
        for name in ("libc.so.6", "ld-linux-x86-64.so.2"):
            shutil.copy(machine_library(name), libs / name)
        self.library = self.work / "alone" / "libfunction.so"
        self.library.parent.mkdir()
        shutil.copy(Path(ARGS.fixtures) / "private" / "libfunction.so", self.library)
        self.private = Path(ARGS.fixtures) / "private" / "libtargetprivate.so"

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def put(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def place_private(self, folder, link_target=None):
        """The private library in folder of the root: the file itself, or a
        link there to link_target (as written: absolute ones are the root's)."""
        where = self.root / folder.lstrip("/")
        where.mkdir(parents=True, exist_ok=True)
        if link_target is None:
            shutil.copy(self.private, where / self.private.name)
        else:
            (where / self.private.name).symlink_to(link_target)

    def test_the_roots_search(self):
        # (case, how the root is laid out, reason, what the verdict must say)
        conf = "include /etc/ld.so.conf.d/*.conf\n"
        cases = [
            (
                "ld.so.conf and its includes name the folder",
                lambda: (
                    self.put("etc/ld.so.conf", conf),
                    self.put("etc/ld.so.conf.d/private.conf", "# the private libraries\n/opt/private/lib/\n"),
                    self.place_private("/opt/private/lib"),
                ),
                None,
                {},
            ),
            (
                "an absolute link in the root leads to the root's file",
                lambda: (
                    self.put("etc/ld.so.conf", conf),
                    self.put("etc/ld.so.conf.d/private.conf", "/opt/private/lib\n"),
                    self.place_private("/opt/private/real"),
                    self.place_private("/opt/private/lib", "/opt/private/real/libtargetprivate.so"),
                ),
                None,
                {},
            ),
            (
                "an absolute link to a file only this machine has leads to nothing there",
                lambda: (
                    self.put("etc/ld.so.conf", conf),
                    self.put("etc/ld.so.conf.d/private.conf", "/opt/private/lib\n"),
                    self.place_private("/opt/private/lib", str(self.private)),
                ),
                "missing-dependency",
                {"dependency": "libtargetprivate.so", "found": "link-to-missing " + str(self.private)},
            ),
            (
                "the system folders of its architecture, without ld.so.conf",
                lambda: self.place_private(f"/usr/lib/{TRIPLET}"),
                None,
                {},
            ),
            (
                "a folder the root's ld.so.conf does not name is not searched",
                lambda: (self.put("etc/ld.so.conf", conf), self.place_private("/opt/private/lib")),
                "missing-dependency",
                {"dependency": "libtargetprivate.so"},
            ),
        ]
        for name, lay_out, reason, said in cases:
            with self.subTest(name):
                shutil.rmtree(self.root / "opt", ignore_errors=True)
                shutil.rmtree(self.root / "etc", ignore_errors=True)
                (self.root / "etc").mkdir()
                (self.root / "usr/lib" / TRIPLET / self.private.name).unlink(missing_ok=True)
                lay_out()
                code, verdict = probe(self.library, self.root)
                self.assertEqual(verdict["reason"], reason, verdict["detail"])
                self.assertEqual(code, 0 if reason is None else 3)
                self.assertTrue(verdict["detail"].startswith(f"on {self.root}: "), verdict["detail"])
                self.assertEqual(
                    verdict["target"], {"name": str(self.root), "root": str(self.root), "from_table": False}
                )
                self.assertIsNone(verdict["loaded"])
                if reason is None:
                    self.assertIn("judged from its files; not run there", verdict["detail"])
                    # The root has no GTK: the host itself would not start.
                    self.assertIn("the host itself needs libgtk-3.so.0", verdict["detail"])
                    self.assertNotIn("returned", verdict["detail"])
                    self.assertEqual(verdict["ship"], {"bring": [], "do_not_ship": []})
                if "dependency" in said:
                    self.assertEqual(verdict["dependency"], said["dependency"])
                    searched = [place["path"] for place in verdict["searched"]]
                    self.assertTrue(all(p.startswith(str(self.root)) for p in searched[1:]), searched)
                if "found" in said:
                    self.assertIn(said["found"], [place["found"] for place in verdict["searched"]])

    def test_the_roots_cache(self):
        # The root's cache, made by this machine's ldconfig for the root:
        # the paths it lists are the root's, and no ld.so.conf is read then.
        ldconfig = shutil.which("ldconfig") or "/sbin/ldconfig"
        self.put("etc/ld.so.conf", "/opt/private/lib\n")
        self.place_private("/opt/private/lib")
        made = subprocess.run([ldconfig, "-r", str(self.root)], capture_output=True, text=True)
        if made.returncode != 0 or not (self.root / "etc/ld.so.cache").exists():
            self.skipTest(f"ldconfig cannot make a cache for the root here: {made.stderr.strip()}")
        (self.root / "etc/ld.so.conf").unlink()
        code, verdict = probe(self.library, self.root)
        self.assertEqual((code, verdict["reason"]), (0, None), verdict["detail"])
        # Gone from the folder the cache lists, it is missing, and the cache's
        # path is told as the root's.
        (self.root / "opt/private/lib" / self.private.name).unlink()
        code, verdict = probe(self.library, self.root)
        self.assertEqual((code, verdict["reason"]), (3, "missing-dependency"), verdict["detail"])
        self.assertIn(
            {"path": str(self.root / "opt/private/lib" / self.private.name), "rule": "ld.so.cache", "found": "absent"},
            verdict["searched"],
        )

    def test_what_must_not_be_shipped_beside_it(self):
        # A C library put beside it is found there first ($ORIGIN), and one
        # of the host's toolkit beside it, needed or not, would be too.
        self.place_private(f"/usr/lib/{TRIPLET}")
        beside = self.library.parent
        shutil.copy(machine_library("libc.so.6"), beside / "libc.so.6")
        (beside / "libgtk-3.so.0").write_bytes(b"")
        _, verdict = probe(self.library, self.root)
        shipped = {entry["name"]: entry for entry in verdict["ship"]["do_not_ship"]}
        self.assertEqual(sorted(shipped), ["libc.so.6", "libgtk-3.so.0"], verdict["ship"])
        self.assertEqual(shipped["libc.so.6"]["path"], str(beside / "libc.so.6"))
        self.assertIn("the C library", shipped["libc.so.6"]["why"])
        self.assertIn("toolkit", shipped["libgtk-3.so.0"]["why"])
        self.assertEqual(verdict["ship"]["bring"], [])

    def test_the_text_says_which_system(self):
        self.place_private(f"/usr/lib/{TRIPLET}")
        text = probe_text(self.library, self.root)
        self.assertIn(f"target:  {self.root} (its files read; nothing run there)\n", text)
        self.assertIn(f"ok: on {self.root}: it would load (judged from its files; not run there)", text)
        self.assertIn("ship:    nothing: every library it needs is the system's own\n", text)


# Loads a library as the host does (now, every symbol bound) and says how
# it went; run by the root's own python3.
LOADER = """
import ctypes, os, sys
try:
    ctypes.CDLL(sys.argv[1], mode=os.RTLD_NOW | os.RTLD_LOCAL)
except OSError as error:
    print(error)
    sys.exit(1)
print("loaded")
"""


def load_in_root(library, share):
    """(loaded, the loader's words) for library loaded in the Debian 11 root."""
    done = subprocess.run(
        ["/usr/bin/python3", str(TREE / "tools" / "floor.py"), "run", "/usr/bin/python3", "-c", LOADER, str(library)],
        capture_output=True,
        text=True,
        timeout=120,
        env={**os.environ, "FLOOR_SHARED": str(share)},
        cwd="/",
    )
    return done.returncode == 0, (done.stdout + done.stderr).strip()


class Debian11(unittest.TestCase):
    """fixtures/target judged for the Debian 11 root, and loaded there."""

    # (fixture, reason, what the verdict names, what the loader's words
    # hold, whether it loads there with the ship list beside it)
    CASES = [
        (
            "thread",
            "unresolved-symbol",
            {"symbol_version": "GLIBC_2.34", "symbol": "pthread_create"},
            "GLIBC_2.34",
            False,
        ),
        ("glib", "unresolved-symbol", {"symbols": ["g_strv_builder_new"]}, "g_strv_builder", False),
        ("cxx", "unresolved-symbol", {"symbol_version": "GLIBCXX_3.4.30"}, "GLIBCXX_3.4.30", False),
        ("private", None, {"bring": ["libtargetprivate.so"]}, "loaded", True),
        ("gtk", None, {"bring": []}, "loaded", True),
        ("xss", "missing-dependency", {"dependency": "libXss.so.1", "bring": ["libXss.so.1"]}, "libXss.so.1", True),
    ]

    def setUp(self):
        reason = floor.problem() or (None if os.geteuid() == 0 else "loading in the root needs root (chroot)")
        if reason:
            self.skipTest(f"no real load in Debian 11 here: {reason}")
        self.work = fresh("debian11-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_verdicts_agree_with_real_loads(self):
        for fixture, reason, said, loader_says, ship_loads in self.CASES:
            with self.subTest(fixture):
                given = Path(ARGS.fixtures) / fixture
                if not (given / "libfunction.so").exists():
                    self.skipTest(f"fixture {fixture} is not built here")
                # As shipped: the library with what lies beside it.
                shipped = self.work / fixture / "as-built"
                shutil.copytree(given, shipped)
                code, verdict = probe(shipped / "libfunction.so", floor.ROOT)
                self.assertEqual(verdict["reason"], reason, verdict["detail"])
                self.assertEqual(code, 0 if reason is None else 3)
                self.assertTrue(verdict["detail"].startswith(f"on {floor.ROOT}: "), verdict["detail"])
                self.assertNotIn("the host itself needs", verdict["detail"])
                if "symbol_version" in said:
                    self.assertEqual(verdict["symbol_version"], said["symbol_version"])
                if "symbol" in said:
                    self.assertEqual(verdict["symbol"], said["symbol"])
                for symbol in said.get("symbols", []):
                    self.assertIn(symbol, verdict["symbols_unresolved"])
                if "dependency" in said:
                    self.assertEqual(verdict["dependency"], said["dependency"])
                if "bring" in said:
                    self.assertEqual([entry["name"] for entry in verdict["ship"]["bring"]], said["bring"])
                loaded, words = load_in_root(shipped / "libfunction.so", self.work)
                self.assertEqual(loaded, reason is None, words)
                self.assertIn(loader_says, words)
                # With what the ship list brings copied beside it.
                beside = self.work / fixture / "with-ship"
                shutil.copytree(given, beside)
                for entry in verdict["ship"]["bring"]:
                    shutil.copy(entry["found"], beside / entry["name"])
                loaded, words = load_in_root(beside / "libfunction.so", self.work)
                self.assertEqual(loaded, ship_loads, words)

    def test_cxx_runtime_from_here_needs_a_newer_c_library(self):
        # Shipping this machine's C++ library does not help on Debian 11:
        # it needs a newer C library itself, and the ship list says so.
        if not (Path(ARGS.fixtures) / "cxx" / "libfunction.so").exists():
            self.skipTest("fixture cxx is not built here")
        _, verdict = probe(Path(ARGS.fixtures) / "cxx" / "libfunction.so", floor.ROOT)
        (entry,) = [e for e in verdict["ship"]["bring"] if e["name"] == "libstdc++.so.6"]
        self.assertIn("lacks GLIBCXX_3.4.30", entry["why"])
        self.assertIn("of libc.so.6, which the system lacks", entry["why"])

    def test_thread_says_not_to_ship_the_c_library(self):
        _, verdict = probe(Path(ARGS.fixtures) / "thread" / "libfunction.so", floor.ROOT)
        (entry,) = [e for e in verdict["ship"]["do_not_ship"] if e["name"] == "libc.so.6"]
        self.assertIn("GLIBC_2.34", entry["why"])


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Shows that check-windows-exe.sh refuses an executable that imports a DLL
outside the KnownDLLs list: each case renames one imported DLL in a copy of
the built executable (names of equal length, so nothing else moves) and
expects the check to fail naming it. Usage: check-windows-exe-test.py EXE"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "check-windows-exe.sh")
EXE = None

CASES = [
    # (imported name, replacement, the text the check must print)
    # Shipped with Windows, but searched for in the program's folder first.
    (b"ADVAPI32.dll", b"IPHLPAPI.DLL", "imports iphlpapi.dll, which is not a KnownDLL"),
    (b"WS2_32.dll", b"dnsapi.dll", "imports dnsapi.dll, which is not a KnownDLL"),
    (b"WS2_32.dll", b"Secur3.dll", "imports secur3.dll, which is not a KnownDLL"),
]


def run_check(data):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "velkarodiag.exe")
        with open(path, "wb") as f:
            f.write(data)
        p = subprocess.run(["bash", CHECK, path], capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr


class ImportCheck(unittest.TestCase):
    def setUp(self):
        with open(EXE, "rb") as f:
            self.data = f.read()

    def test_built_exe_passes(self):
        rc, out = run_check(self.data)
        self.assertEqual(rc, 0, out)
        self.assertNotIn("not a KnownDLL", out)

    def test_each_import_outside_known_dlls_is_refused(self):
        for old, new, expected in CASES:
            with self.subTest(new.decode()):
                self.assertEqual(len(old), len(new))
                self.assertEqual(self.data.count(old), 1, old)
                rc, out = run_check(self.data.replace(old, new))
                self.assertNotEqual(rc, 0, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()

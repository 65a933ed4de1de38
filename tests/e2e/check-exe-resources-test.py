#!/usr/bin/env python3
"""Shows that check-exe-resources.py rejects what it must: each case alters one
thing in a copy of the built executable, in memory, and expects the checker to
name it. Usage: check-exe-resources-test.py EXE"""
import importlib.util
import os
import struct
import sys
import unittest

# The checker is a program, not a module: loaded by its path.
_CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                        "check-exe-resources.py")
_spec = importlib.util.spec_from_file_location("check_exe_resources", _CHECKER)
cer = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(cer)

EXE = None


def u16(text):
    return text.encode("utf-16-le")


def replace_all(old, new, count):
    """An edit that replaces every occurrence of old (there must be count)."""
    assert len(old) == len(new), (old, new)

    def edit(data):
        assert data.count(old) == count, (old, data.count(old))
        return data.replace(old, new)
    return edit


def set_pe_timestamp(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return data[:pe + 8] + struct.pack("<I", 0x5F000000) + data[pe + 12:]


def set_file_version_ms(data):
    # VS_FIXEDFILEINFO: signature, struct version, then dwFileVersionMS.
    at = data.index(struct.pack("<I", 0xFEEF04BD)) + 8
    return data[:at] + struct.pack("<I", 0x00010006) + data[at + 4:]


def drop_resource_directory(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    at = pe + 24 + 112 + 2 * 8
    return data[:at] + bytes(8) + data[at + 8:]


ELEVATED = b'level="asInvoker" uiAccess="false"'
CASES = [
    # (name, edit, a text the checker must report)
    ("requires elevation",
     replace_all(ELEVATED, b'level="requireAdministrator"'.ljust(len(ELEVATED)), 1),
     "requestedExecutionLevel"),
    ("wrong description",
     replace_all(u16("Quellbox diagnostics collector"), u16("Quellbox diagnostics collectoR"), 1),
     "FileDescription"),
    ("version strings drift",
     replace_all(u16("1.05\0"), u16("1.06\0"), 2),
     "ProductVersion"),
    ("numeric version drifts", set_file_version_ms, "numeric file version"),
    ("Windows 7 not declared",
     replace_all(b"35138b9a-5d96", b"35138b9a-5d97", 1),
     "Windows 7"),
    ("no long paths",
     replace_all(b">true</longPathAware>", b">TRUX</longPathAware>", 1),
     "longPathAware"),
    ("link time stamp", set_pe_timestamp, "time stamp"),
    ("no resources", drop_resource_directory, "version resource"),
]


class CheckerRejects(unittest.TestCase):
    def setUp(self):
        with open(EXE, "rb") as f:
            self.data = f.read()

    def test_built_exe_passes(self):
        problems, _ = cer.check(self.data)
        self.assertEqual(problems, [])

    def test_each_fault_is_named(self):
        for name, edit, expected in CASES:
            with self.subTest(name):
                problems, _ = cer.check(edit(self.data))
                self.assertTrue(any(expected in p for p in problems),
                                "%s: %s" % (name, problems))


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()

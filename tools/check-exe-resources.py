#!/usr/bin/env python3
"""Reads the resources of a Windows executable and checks what Explorer,
installers and security products read there: the version resource (exact
strings and the numeric version) and the application manifest (runs as the
invoker, declares Windows 7 to 11, long paths). Also checks that the PE header
carries no link time stamp.

A small reader of the PE .rsrc tree rather than objdump's hex dump or
icoutils' wrestool: it needs nothing beyond python3, and it compares each
version string by its key and whole value and the manifest as XML, not as
byte patterns that could match by accident.

Usage: check-exe-resources.py EXE
"""
import struct
import sys
import xml.etree.ElementTree as ET

EXPECTED_STRINGS = {
    "CompanyName": "Velkaro",
    "FileDescription": "Quellbox diagnostics collector",
    "FileVersion": "1.05",
    "InternalName": "velkarodiag",
    "OriginalFilename": "velkarodiag.exe",
    "ProductName": "Quellbox",
    "ProductVersion": "1.05",
}
EXPECTED_NUMERIC_VERSION = (1, 5, 0, 0)

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

RT_VERSION = 16
RT_MANIFEST = 24
NS_ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
NS_ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
NS_COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
NS_WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"


class PEError(Exception):
    pass


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PEError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PEError("no PE signature")
        (_, nsections, self.timestamp, _, _, opt_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        if magic != 0x20B:
            raise PEError("not a PE32+ (x64) image: optional header magic %#x" % magic)
        ndirs = struct.unpack_from("<I", data, opt + 108)[0]
        if ndirs <= 2:
            raise PEError("no resource directory entry")
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", data, opt + 112 + 2 * 8)
        self.sections = []
        for i in range(nsections):
            s = opt + opt_size + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rawsize), rawptr, rawsize))

    def offset(self, rva):
        for va, size, rawptr, rawsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rawsize:
                    raise PEError("RVA %#x lies in uninitialised data" % rva)
                return rawptr + rva - va
        raise PEError("RVA %#x is in no section" % rva)

    def resources(self):
        """{(type, name): [(language, bytes)]} for every resource with a numeric
        type and name; named ones are skipped (this program has none)."""
        if self.rsrc_rva == 0:
            return {}
        base = self.offset(self.rsrc_rva)
        out = {}

        def entries(off):
            named, ids = struct.unpack_from("<HH", self.data, base + off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + off + 16 + 8 * i)
                yield name, target

        for rtype, t in entries(0):
            if rtype & 0x80000000 or not t & 0x80000000:
                continue
            for rname, n in entries(t & 0x7FFFFFFF):
                if rname & 0x80000000 or not n & 0x80000000:
                    continue
                for lang, leaf in entries(n & 0x7FFFFFFF):
                    if leaf & 0x80000000:
                        raise PEError("resource tree deeper than three levels")
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    out.setdefault((rtype, rname), []).append(
                        (lang, self.data[start:start + size]))
        return out


def align4(n):
    return (n + 3) & ~3


def parse_block(buf, off):
    """One VS_VERSIONINFO-style node: (key, value bytes, value type, children, end)."""
    length, value_len, vtype = struct.unpack_from("<HHH", buf, off)
    end = off + length
    p = off + 6
    key_end = p
    while buf[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = buf[p:key_end].decode("utf-16-le")
    p = align4(key_end + 2)
    # Text values count UTF-16 units, binary values bytes.
    nbytes = value_len * 2 if vtype == 1 else value_len
    value = buf[p:p + nbytes]
    p = align4(p + nbytes)
    children = []
    while p < end:
        child = parse_block(buf, p)
        children.append(child)
        p = align4(child[4])
    return key, value, vtype, children, end


def read_version(buf):
    key, fixed, _, children, _ = parse_block(buf, 0)
    if key != "VS_VERSION_INFO":
        raise PEError("version resource key is %r" % key)
    sig, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", fixed, 0)
    if sig != 0xFEEF04BD:
        raise PEError("VS_FIXEDFILEINFO signature %#x" % sig)

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    tables = {}
    for ckey, _, _, tchildren, _ in children:
        if ckey != "StringFileInfo":
            continue
        for tkey, _, _, strings, _ in tchildren:
            table = tables.setdefault(tkey, {})
            for skey, sval, _, _, _ in strings:
                table[skey] = sval.decode("utf-16-le").split("\0", 1)[0]
    return quad(fms, fls), quad(pms, pls), tables


def check_manifest(text, fail):
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        fail("manifest is not well-formed XML: %s" % e)
        return
    if root.tag != "{%s}assembly" % NS_ASM_V1:
        fail("manifest root is %s" % root.tag)
    levels = [e.get("level") for e in root.iter("{%s}requestedExecutionLevel" % NS_ASM_V3)]
    if levels != ["asInvoker"]:
        fail("requestedExecutionLevel: %s, expected one asInvoker" % levels)
    ui = [e.get("uiAccess", "false") for e in root.iter("{%s}requestedExecutionLevel" % NS_ASM_V3)]
    if any(u != "false" for u in ui):
        fail("uiAccess must be false: %s" % ui)
    declared = {e.get("Id", "").lower() for e in root.iter("{%s}supportedOS" % NS_COMPAT)}
    for guid, name in SUPPORTED_OS.items():
        if guid not in declared:
            fail("manifest does not declare %s (supportedOS %s)" % (name, guid))
    long_paths = [(e.text or "").strip().lower() for e in root.iter("{%s}longPathAware" % NS_WS2016)]
    if long_paths != ["true"]:
        fail("longPathAware: %s, expected true" % long_paths)


def check(data):
    """Returns (problems, notes) for the executable's bytes."""
    problems = []
    notes = []
    fail = problems.append
    pe = PE(data)

    if pe.timestamp != 0:
        fail("PE header time stamp is %#x, expected 0 (reproducible builds)" % pe.timestamp)

    res = pe.resources()
    version = res.get((RT_VERSION, 1), [])
    if len(version) != 1:
        fail("expected one version resource (type 16, id 1), found %d" % len(version))
    else:
        fileversion, productversion, tables = read_version(version[0][1])
        for label, got in (("file", fileversion), ("product", productversion)):
            if got != EXPECTED_NUMERIC_VERSION:
                fail("numeric %s version %s, expected %s" % (label, got, EXPECTED_NUMERIC_VERSION))
        if list(tables) != ["040904B0"]:
            fail("string tables %s, expected one 040904B0 (U.S. English, Unicode)" % list(tables))
        for table in tables.values():
            for key, want in EXPECTED_STRINGS.items():
                if table.get(key) != want:
                    fail("%s is %r, expected %r" % (key, table.get(key), want))
            notes.append("version strings: " + ", ".join("%s=%s" % kv for kv in sorted(table.items())))

    manifest = res.get((RT_MANIFEST, 1), [])
    if len(manifest) != 1:
        fail("expected one application manifest (type 24, id 1), found %d" % len(manifest))
    else:
        before = len(problems)
        check_manifest(manifest[0][1], fail)
        if len(problems) == before:
            notes.append("manifest: asInvoker, Windows 7 to 11, longPathAware")
    return problems, notes


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        problems, notes = check(data)
    except (PEError, struct.error, UnicodeDecodeError) as e:
        problems, notes = ["cannot read resources: %s" % e], []
    for n in notes:
        print(n)
    for p in problems:
        print("%s: %s" % (path, p), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes COUNT hostile reports of just under SIZE_MIB (default 64: the
largest `show` reads) into OUT_DIR, for bench/fleet-hostile.sh: what anyone allowed to drop
files on the share can drop. Each is a valid report made from TEMPLATE (a
collector-made report), swollen one way, the ways taken in turn:

  hostname   a host name of 64 MiB
  issuers    ~600,000 failed TLS issues, each naming another issuer
  lines      ~3 million short ipconfig lines
  issue      one issue text of 64 MiB

    hostile-reports.py TEMPLATE OUT_DIR [COUNT [SIZE_MIB]]
"""
import pathlib
import sys

KINDS = ["hostname", "issuers", "lines", "issue"]


def swell(template, kind, n, size):
    host = f"HOSTILE-{n:02d}"
    text = template.replace("\n    hostname: DESKTOP-WIN11-HOME\n", f"\n    hostname: {host}\n", 1)
    room = size - len(text.encode("utf-8"))
    if kind == "hostname":
        filler = chr(ord("A") + n % 26) * (room - 16)
        return text.replace(f"\n    hostname: {host}\n", f"\n    hostname: {host}{filler}\n", 1)
    if kind == "issue":
        return text.replace("\n    issues:\n", "\n    issues:\n        - " + "x" * (room - 16) + "\n", 1)
    if kind == "issuers":
        def issue(i):
            return (f"        - 'TLS to api.localhost (127.0.0.1) failed: certificate verification failed; "
                    f"presented \"api.localhost\" issued by \"Hostile CA {n:02d}-{i:07d}\"'\n")
        return text.replace("\n    issues:\n", "\n    issues:\n" + lines_within(room - 16, issue), 1)
    filler = lines_within(room - 16, lambda i: f"        - l{i}\n")
    return text.replace("\n    ipconfig_lines:\n", "\n    ipconfig_lines:\n" + filler, 1)


def lines_within(room, line):
    """line(0), line(1), ... joined, as many as fit in room characters."""
    lines, used = [], 0
    while used + len(next_line := line(len(lines))) <= room:
        lines.append(next_line)
        used += len(next_line)
    return "".join(lines)


def main():
    if len(sys.argv) not in (3, 4, 5):
        sys.exit("usage: hostile-reports.py TEMPLATE OUT_DIR [COUNT [SIZE_MIB]]")
    template = pathlib.Path(sys.argv[1]).read_text(encoding="utf-8")
    assert "\n    issues:\n" in template and "\n    ipconfig_lines:\n" in template
    out = pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    count = int(sys.argv[3]) if len(sys.argv) >= 4 else 10
    size = (int(sys.argv[4]) if len(sys.argv) == 5 else 64) * 1024 * 1024 - 4096
    for n in range(count):
        kind = KINDS[n % len(KINDS)]
        data = swell(template, kind, n, size).encode("utf-8")
        assert len(data) <= size + 4096, (kind, len(data))
        (out / f"hostile-{n:02d}-{kind}.yaml").write_bytes(data)


if __name__ == "__main__":
    main()

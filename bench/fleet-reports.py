#!/usr/bin/env python3
"""Writes COUNT reports of a made-up fleet into OUT_DIR, for
bench/fleet-summary.sh: copies of the collector-made reports in
tests/testdata/reports/ with another host name and timestamp each, and a few
issues added or an interceptor renamed, so that the roll-up has work to do.
The same arguments give the same files.

    fleet-reports.py REPORTS_DIR OUT_DIR [COUNT]

One host in five has a second, earlier or later report; reports are spread
over ten site folders.
"""
import pathlib
import random
import sys
from datetime import datetime, timedelta, timezone

TEMPLATES = {  # file: its host name
    "healthy.yaml": "DESKTOP-WIN11-HOME",
    "gateway-failed.yaml": "DESKTOP-WIN11-HOME",
    "tls-inspection.yaml": "DESKTOP-WIN11-HOME",
    "german.yaml": "vujh",
}
EXTRA_ISSUES = [
    "Gateway ping failed",
    "Internet ping failed",
    "Quellbox process not running",
    "'Canary lookup failed: no answer from 127.0.0.1'",
    "'Registry DNS override uses public IP on Ethernet: 203.0.113.53'",
    "'Proxy detection error: WinHttpGetIEProxyConfigForCurrentUser failed: 12180'",
    "'Missing agent files: service.log'",
    "'Unexpected: the hosts file could not be read'",
]
ISSUERS = ["Test Inspection CA", "Branch Office Proxy CA", "Web Shield Root"]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: fleet-reports.py REPORTS_DIR OUT_DIR [COUNT]")
    source = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) == 4 else 10000
    templates = [(source / name).read_text(encoding="utf-8") for name in TEMPLATES]
    hosts = max(1, count * 5 // 6)
    rng = random.Random(20261216)
    start = datetime(2026, 12, 16, 6, 0, tzinfo=timezone.utc)
    for i in range(count):
        t = i % len(templates)
        text = templates[t].replace(list(TEMPLATES.values())[t], f"WS-{i % hosts:05d}")
        when = start + timedelta(seconds=rng.randrange(12 * 3600), microseconds=rng.randrange(10**6))
        stamp = when.strftime("%Y-%m-%dT%H:%M:%S.%f") + f"{rng.randrange(10)}Z"
        text = text.replace(text[text.index("\ntimestamp: "):text.index("\n", text.index("\ntimestamp: ") + 1)],
                            f"\ntimestamp: {stamp}", 1)
        added = rng.sample(EXTRA_ISSUES, rng.choice([0, 0, 0, 1, 1, 2, 3]))
        if added:
            lines = "".join(f"        - {issue}\n" for issue in added)
            if "\n    issues: []\n" in text:
                text = text.replace("\n    issues: []\n", "\n    issues:\n" + lines, 1)
                text = text.replace("\n    status: ok\n", "\n    status: warning\n", 1)
            else:
                text = text.replace("\n    issues:\n", "\n    issues:\n" + lines, 1)
        if "Test Inspection CA" in text:
            text = text.replace("Test Inspection CA", ISSUERS[rng.randrange(len(ISSUERS))])
        folder = out / f"site-{i % 10:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"WS-{i % hosts:05d}-{i:05d}.yaml").write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()

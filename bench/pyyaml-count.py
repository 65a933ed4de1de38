#!/usr/bin/env python3
"""The roll-up a support team would script: every report under the folders
given loaded with PyYAML's C loader, the latest report of each host kept, and
its issues counted per code. Prints {"code": machines, ...} as JSON.

    pyyaml-count.py FOLDER...
"""
import json
import pathlib
import sys

import yaml

# Issue texts and their codes, as velkarotriage names them.
RULES = [
    ("Quellbox process not running", False, "agent-not-running"),
    ("Gateway ping failed", False, "gateway-unreachable"),
    ("Internet ping failed", False, "internet-unreachable"),
    ("Canary lookup failed: ", True, "canary-lookup-failed"),
    ("Registry DNS override uses 0.0.0.0 on ", True, "registry-dns-zero"),
    ("Registry DNS override uses public IP on ", True, "registry-dns-public"),
    ("Proxy detection error: ", True, "proxy-detection-error"),
    ("Missing agent files: ", True, "agent-files-missing"),
]


def code_of(issue):
    for text, prefix, code in RULES:
        if issue.startswith(text) if prefix else issue == text:
            return code
    head, sep, _ = issue.partition(") failed: ")
    if issue.startswith("TLS to ") and sep and " (" in head:
        return "api-tls-failed"
    return "other"


def main():
    if not yaml.__with_libyaml__:
        sys.exit("pyyaml-count.py: this PyYAML has no C loader (libyaml)")
    latest = {}  # host: (time, file, codes)
    files = sorted(p for folder in sys.argv[1:] for p in pathlib.Path(folder).rglob("*")
                   if p.suffix.lower() in (".yaml", ".yml") and p.is_file())
    for path in files:
        with open(path, encoding="utf-8") as f:
            report = yaml.load(f, Loader=yaml.CSafeLoader)
        host = report["system"]["hostname"]
        codes = {code_of(issue) for issue in report["summary"]["issues"] or []}
        seen = latest.get(host)
        if seen is None or report["timestamp"] > seen[0]:
            latest[host] = (report["timestamp"], str(path), codes)
    machines = {}
    for _, _, codes in latest.values():
        for code in codes:
            machines[code] = machines.get(code, 0) + 1
    print(json.dumps(dict(sorted(machines.items())), indent=1))


if __name__ == "__main__":
    main()

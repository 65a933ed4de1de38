"""Reads back a batch of generated reports with python3-yaml's safe_load.

Usage: check-safe-load.py GENERATOR COUNT [SEED]

Runs the generator into a temporary folder, loads every report-N.yaml with
yaml.safe_load (the pure-Python YAML 1.1 reader) and compares it value for
value, key order included, with report-N.json: every text must come back as
the same str (bytes for texts that are not UTF-8), never as a bool, number,
date or None.
"""

import datetime
import json
import os
import subprocess
import sys
import tempfile

import yaml

EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def compare(actual, expected, path, errors):
    if isinstance(expected, dict) and "$bytes_hex" in expected:
        if type(actual) is not bytes or actual.hex() != expected["$bytes_hex"]:
            errors.append(f"{path}: expected bytes {expected['$bytes_hex']}, got {actual!r}")
    elif isinstance(expected, dict) and "$int" in expected:
        want = int(expected["$int"])
        if type(actual) is not int or actual != want:
            errors.append(f"{path}: expected integer {want}, got {actual!r}")
    elif isinstance(expected, dict) and "$time_ns" in expected:
        # PyYAML keeps microseconds; it drops the digits after them.
        want = EPOCH + datetime.timedelta(microseconds=int(expected["$time_ns"]) // 1000)
        if not isinstance(actual, datetime.datetime) or actual != want:
            errors.append(f"{path}: expected time {want.isoformat()}, got {actual!r}")
    elif isinstance(expected, dict):
        if type(actual) is not dict:
            errors.append(f"{path}: expected a mapping, got {actual!r}")
            return
        if list(actual.keys()) != list(expected.keys()):
            errors.append(f"{path}: keys {list(actual.keys())} != {list(expected.keys())}")
            return
        for key, value in expected.items():
            compare(actual[key], value, f"{path}.{key}", errors)
    elif isinstance(expected, list):
        if type(actual) is not list or len(actual) != len(expected):
            errors.append(f"{path}: expected a list of {len(expected)}, got {actual!r}")
            return
        for i, (a, e) in enumerate(zip(actual, expected)):
            compare(a, e, f"{path}[{i}]", errors)
    elif type(actual) is not type(expected) or actual != expected:
        errors.append(f"{path}: expected {expected!r}, got {actual!r}")


def main():
    generator, count = sys.argv[1], int(sys.argv[2])
    seed = sys.argv[3] if len(sys.argv) > 3 else "20261214"
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([generator, folder, seed, str(count)], check=True)
        for i in range(count):
            base = os.path.join(folder, f"report-{i}")
            with open(base + ".json", "rb") as f:
                expected = json.loads(f.read().decode("utf-8"))
            with open(base + ".yaml", "rb") as f:
                text = f.read()
            errors = []
            try:
                actual = yaml.safe_load(text)
            except yaml.YAMLError as e:
                errors.append(f"safe_load failed: {e}")
            else:
                compare(actual, expected, "", errors)
            if errors:
                failed += 1
                if failed <= 5:
                    print(f"report-{i} (seed {seed}):", file=sys.stderr)
                    for e in errors[:10]:
                        print("  " + e, file=sys.stderr)
    print(f"{count - failed} of {count} reports read back unchanged")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

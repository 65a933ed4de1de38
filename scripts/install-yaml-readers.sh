#!/usr/bin/env bash
# Installs the JavaScript YAML readers the report round trip is checked with
# (js-yaml and yaml, versions pinned by package-lock.json) into
# tests/report/readers/node_modules. Needs node and npm (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/../tests/report/readers"
npm ci --ignore-scripts --no-audit --no-fund

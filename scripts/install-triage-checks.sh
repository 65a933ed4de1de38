#!/usr/bin/env bash
# Installs what the checks of velkarotriage's fleet output run on
# (@duckdb/node-api with its native binding for this platform, and
# playwright-core, versions pinned by package-lock.json) into
# tests/triage/browser/node_modules. No browser is downloaded: the page check
# drives Debian's chromium (scripts/install-deps.sh). Needs node and npm.
set -euo pipefail
cd "$(dirname "$0")/../tests/triage/browser"
npm ci --ignore-scripts --no-audit --no-fund

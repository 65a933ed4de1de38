#!/usr/bin/env bash
# Writes a batch of seeded random reports and reads them back with Ruby's
# Psych and the JavaScript readers js-yaml and yaml (installed into this
# folder by scripts/install-yaml-readers.sh); every value must come back
# unchanged.
#
# Usage: check-readers.sh GENERATOR COUNT [SEED]
set -euo pipefail

generator=$1
count=$2
seed=${3:-20261214}
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -d "$here/node_modules/js-yaml" ] || [ ! -d "$here/node_modules/yaml" ]; then
  echo "the JavaScript YAML readers are not installed: run scripts/install-yaml-readers.sh" >&2
  exit 1
fi

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$generator" "$folder" "$seed" "$count"

status=0
ruby "$here/check-psych.rb" "$folder" "$count" || status=1
node "$here/check-node-readers.mjs" "$folder" "$count" || status=1
[ "$status" -eq 0 ] || echo "seed $seed" >&2
exit "$status"

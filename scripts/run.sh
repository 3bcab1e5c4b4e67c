#!/usr/bin/env bash
# Installs what is missing, builds and starts the editor (on FILE when given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -x build/bin/pagrove ]; then
  exec build/bin/pagrove "$@"
fi
exec build/bin/pagrove-cli --help

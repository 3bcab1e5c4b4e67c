#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default build/); extra arguments go to
# CMake's configure step. PG_JOBS sets the number of parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
      -DPG_WERROR=${PG_WERROR:-OFF} "$@"
cmake --build "$BUILD_DIR" -j"${PG_JOBS:-$(nproc)}"

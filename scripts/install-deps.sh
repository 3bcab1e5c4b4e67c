#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# skipping the ones already present.
set -euo pipefail
PKGS=(cmake g++ ninja-build pkg-config
      zlib1g-dev libdeflate-dev libzstd-dev libwebp-dev liblzma-dev libjpeg62-turbo-dev libturbojpeg0-dev libqpdf-dev liblcms2-dev libpoppler-cpp-dev qt6-base-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      libtiff-dev libtiff-tools imagemagick qpdf poppler-utils ghostscript parallel img2pdf unpaper
      clang libclang-rt-14-dev)
# Benchmarks also time libvips and generate their inputs with a TrueType font.
[ "${PG_WITH_BENCH_PEERS:-0}" = 1 ] && PKGS+=(libvips-tools fonts-dejavu-core)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs every Debian package Yelk needs to build and test. Safe to run again:
# packages already present are skipped, and nothing asks a question.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  libicu-dev libsqlite3-dev libssl-dev nlohmann-json3-dev libsimdjson-dev
  libpoppler-cpp-dev tesseract-ocr-eng libtesseract-dev libleptonica-dev
  libsecret-1-dev libglib2.0-dev gnome-keyring dbus dbus-x11
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  postgresql-15 libpq-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=300 update -q
  apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
fi

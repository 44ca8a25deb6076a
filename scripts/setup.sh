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
  postgresql-15 libpq-dev openssl
  # the app: Qt 6 Quick with its QML modules, fonts for Latin, Greek, Cyrillic and CJK, Xvfb for the start check
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev qt6-pdf-dev libqt6gui6
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtquick-templates qml6-module-qtqml-workerscript fonts-dejavu-core fonts-noto-cjk xvfb xauth libgl1-mesa-dri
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

#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking kiv
# need. Does nothing when all are present; as a non-root user it only names
# the missing ones and fails.
set -euo pipefail

packages=(cmake g++ tcl-dev tcl8.6-dev googletest libgtest-dev libbenchmark-dev libsqlite3-tcl make)

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg -s "$pkg" 2>/dev/null | grep -q '^Status: install ok installed$'; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup-deps: missing packages: ${missing[*]}" >&2
    echo "setup-deps: install them as root: apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists yet; a failed refresh still
# leaves the install to try with what is there.
apt-get update || echo "setup-deps: apt-get update failed, trying the install anyway" >&2
apt-get install -y "${missing[@]}"

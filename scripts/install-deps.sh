#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet.
# Quick on a prepared machine: apt-get runs only when something is missing.
#   install-deps.sh [--no-services] PACKAGE...
# --no-services keeps the packages' services from being started by their installation (a
# server package such as openssh-server that a test only runs by itself, on loopback).
set -euo pipefail
no_services=false
if [ "${1:-}" = --no-services ]; then
  no_services=true
  shift
fi
missing=()
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    # Nothing can install them for this user: the one command for root, then stop.
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: there is no sudo; run this as root (for example after su -), then again:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# invoke-rc.d asks policy-rc.d whether to start a service; 101 says no. One that is there
# already is the machine's own and stays as it is.
policy=/usr/sbin/policy-rc.d
if $no_services && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

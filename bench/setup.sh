#!/usr/bin/env bash
# Installs what the benchmarks run beside the launcher and the build does not
# need: curl and md5sum to compare with, Xvfb to show the window on, and nginx
# (Debian's nginx-light) as a real file host for bench_download. The tests
# never need any of them. Packages already present are left alone.
set -euo pipefail

packages=(curl coreutils xvfb nginx-light)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
# The package would start a system-wide nginx on every address: the benchmark
# runs its own on 127.0.0.1, so services are kept from starting meanwhile
# (where nothing else keeps them already).
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
fi
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

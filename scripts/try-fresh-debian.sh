#!/usr/bin/env bash
# The newcomer's path, tried for real: a fresh Debian bookworm made by mmdebstrap (its base
# system only: no make, compiler, git, sudo, man or python3), the project's files copied in
# without their git history, and the README's two commands run in it.
#   1. As a user without sudo, `./setup test` must stop and name the command for root.
#   2. As root, `./setup demo`, then `./setup test`, must install what they need and pass.
# Needs root (for chroot) and the network to Debian's mirror. Skipped, saying why, where
# mmdebstrap cannot be had. The whole try is bounded (TRY_SECONDS, default 2700).
# COMPILER_CACHE=FOLDER (as the Makefile's, CI sets it): its native objects are lent to the
# fresh system, whose builds then compile through ccache (installed there by make's own deps),
# with the caller's WERROR.
#   try-fresh-debian.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bound=${TRY_SECONDS:-2700}
suite=${TRY_SUITE:-bookworm}
jobs=${JOBS:-$(nproc)}

if [ "$(id -u)" -ne 0 ]; then
    echo "try-fresh-debian: skipped: a chroot needs root"
    exit 0
fi
if ! command -v mmdebstrap >/dev/null 2>&1 &&
   ! scripts/install-deps.sh mmdebstrap >/dev/null 2>&1; then
    echo "try-fresh-debian: skipped: mmdebstrap is not installed and cannot be installed here"
    exit 0
fi

root=$(mktemp -d /tmp/dravel-fresh.XXXXXX)
cache=${COMPILER_CACHE:-}
cleanup() {
    for mount in "${cache:+${cache#/}/native}" proc sys dev; do
        [ -n "$mount" ] || continue
        umount -R "$root/$mount" 2>/dev/null || umount -l "$root/$mount" 2>/dev/null || true
    done
    # The compiler cache is the machine's: nothing is removed while any mount is left inside.
    if findmnt -rn -o TARGET | grep -q "^$root/"; then
        echo "try-fresh-debian: $root still holds mounts: left in place" >&2
        return
    fi
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
deadline=$((SECONDS + bound))
left() { echo $((deadline - SECONDS > 0 ? deadline - SECONDS : 1)); }

echo "--- mmdebstrap $suite $root"
timeout "$(left)" mmdebstrap --quiet "$suite" "$root"
for tool in make git sudo; do
    if chroot "$root" sh -c "command -v $tool" >/dev/null; then
        echo "try-fresh-debian: the fresh system has $tool already; it does not try what it should" >&2
        exit 1
    fi
done

# The files a clone has, readable by every user; no .git, no build tree.
mkdir -p "$root/src/dravel"
scripts/source-files.sh '*' 2>/dev/null | tar -cf - -T - | tar -xf - -C "$root/src/dravel"
chmod -R a+rX "$root/src"
inside() {
    timeout "$(left)" chroot "$@"
}
clean_env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
           LANG=C.UTF-8 TERM=dumb)

mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
cache_args=()
if [ -n "$cache" ]; then
    mkdir -p "$cache/native" "$root$cache/native"
    mount --bind "$cache/native" "$root$cache/native"
    # With the caller's WERROR (CI's is ON) the fresh system compiles what the caller's make test
    # compiled, and the cache has it.
    cache_args=(COMPILER_CACHE="$cache" WERROR="${WERROR:-OFF}")
fi

echo "--- as a user without sudo: ./setup test"
status=0
out=$(inside --userspec=65534:65534 "$root" "${clean_env[@]}" HOME=/tmp \
          bash -c 'cd /src/dravel && ./setup test' 2>&1) || status=$?
printf '%s\n' "$out"
if [ "$status" -eq 0 ] || ! grep -q 'apt-get update && apt-get install -y' <<<"$out"; then
    echo "try-fresh-debian: without sudo, ./setup test did not stop with the command for root" >&2
    exit 1
fi

for target in demo test; do
    echo "--- as root: ./setup $target"
    start=$SECONDS
    inside "$root" "${clean_env[@]}" HOME=/root \
        bash -c "cd /src/dravel && ./setup $target JOBS=$jobs ${cache_args[*]}"
    echo "--- ./setup $target: $((SECONDS - start)) s"
done
echo "try-fresh-debian: ./setup demo and ./setup test work on a fresh $suite"

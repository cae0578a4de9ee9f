#!/usr/bin/env bash
# Runs the demo update in a fresh scratch folder: builds a "release" and an installed "app",
# starts the installed program so that its file is in use, runs dravel-run on update.ini, and
# stops the program again. Usage: run-demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
run="$build/src/dravel-run"
helper="$build/tests/dravel-helper"
demo="$build/demo"

rm -rf "$demo"
mkdir -p "$demo/release/bin" "$demo/release/data/maps" "$demo/release/data/sounds" \
         "$demo/app/bin" "$demo/app/packed"
cd "$demo"

# The new release: a program, a readme, and a data tree.
cp "$helper" release/bin/dravel-helper
echo "Demo application, version 2" > release/bin/readme.txt
echo "level one, version 2" > release/data/maps/level1.map
echo "level two, version 2" > release/data/maps/level2.map
echo "boom" > release/data/sounds/boom.wav

# The installed version: the program and a read-only readme.
cp "$helper" app/bin/dravel-helper
echo "Demo application, version 1" > app/bin/readme.txt
chmod a-w app/bin/readme.txt
cp "$here/update.ini" update.ini

# The installed program is running, so its file is in use while the update copies over it.
DRAVEL_HELPER_MODE=stay DRAVEL_HELPER_SECONDS=30 app/bin/dravel-helper > /dev/null &
running=$!
trap 'kill $running 2>/dev/null || true; wait $running 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -e "/proc/$running/exe" ] && [ "$(readlink "/proc/$running/exe")" = "$demo/app/bin/dravel-helper" ] && break
  sleep 0.05
done

echo "=== dravel-run --yes --workdir=$demo update.ini"
status=0
DRAVEL_HELPER_MODE=echo DRAVEL_HELPER_OUT="$demo/started.txt" \
  "$run" --yes --workdir="$demo" update.ini || status=$?
echo "=== dravel-run exit code: $status"

kill $running 2>/dev/null || true
wait $running 2>/dev/null || true
trap - EXIT

echo "=== what the update left in $demo/app"
(cd app && find . -type f | sort | sed 's|^\./|  |')
echo "=== the started program saw (argv and folder)"
sed 's/^/  /' started.txt
exit $status

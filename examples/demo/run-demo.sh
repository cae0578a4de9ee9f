#!/usr/bin/env bash
# Runs the demo update in a fresh scratch folder: builds a "release" and an installed "app",
# starts the installed program so that its file is in use, shows the plan of the update
# (--dry-run), runs dravel-run on update.ini, lists the run, undoes it, shows that app/ is as it
# was before, and stops the program again. The runs folder is the scratch folder's own.
# Usage: run-demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
run="$build/src/dravel-run"
helper="$build/tests/dravel-helper"
demo="$build/demo"

rm -rf "$demo"
mkdir -p "$demo/release/bin" "$demo/release/data/maps" "$demo/release/data/sounds" \
         "$demo/app/bin" "$demo/packed"
cd "$demo"
# The manifests of the demo's runs stay in the scratch folder.
export XDG_STATE_HOME="$demo/state"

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

# Every file and folder of app/ with its permissions and, for a file, its checksum.
listing() {
  (cd app && find . -printf '%M %p\n' | sort &&
   find . -type f -exec sha256sum {} + | sort -k 2)
}
listing > app-before.txt

echo "=== dravel-run --dry-run --workdir=$demo update.ini: the plan, nothing is changed"
"$run" --dry-run --workdir="$demo" update.ini 2>/dev/null || true

echo "=== dravel-run --yes --workdir=$demo update.ini"
status=0
DRAVEL_HELPER_MODE=echo DRAVEL_HELPER_OUT="$demo/started.txt" \
  "$run" --yes --workdir="$demo" update.ini || status=$?
echo "=== dravel-run exit code: $status"

echo "=== what the update left in $demo/app"
(cd app && find . -type f | sort | sed 's|^\./|  |')
echo "=== the started program saw (argv and folder)"
sed 's/^/  /' started.txt

echo "=== dravel-run --list-runs"
"$run" --list-runs
echo "=== dravel-run --undo=last (the old program is still running)"
undo_status=0
"$run" --undo=last || undo_status=$?
echo "=== dravel-run --undo exit code: $undo_status"
listing > app-after.txt
if diff app-before.txt app-after.txt > /dev/null; then
  echo "=== app/ is back as it was before the run: every file, folder, permission and checksum"
else
  echo "=== app/ differs from before the run:"
  diff app-before.txt app-after.txt || true
  undo_status=1
fi

kill $running 2>/dev/null || true
wait $running 2>/dev/null || true
trap - EXIT
[ "$status" -eq 0 ] || exit $status
exit $undo_status

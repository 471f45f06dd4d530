#!/usr/bin/env bash
# Takes pictures of Haloview's windows as a user would see them: builds the
# project, starts a virtual X server (Xvfb) and runs the GUI test cases whose
# suite name contains "Screenshot" on the xcb platform. The pictures land in
# build/screenshots/*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

qarv_install_packages xvfb xauth libxcb-cursor0 openbox
qarv_build build

out="$PWD/build/screenshots"
rm -rf "$out"
mkdir -p "$out"

status=0
# The suites named "SmallScreenScreenshot" show the window as it opens on a
# 1024 x 768 screen with a window manager (its title bar and frame); the
# others take their pictures on a large screen.
large='*Screenshot*:-*SmallScreenScreenshot*'
small='*SmallScreenScreenshot*'
for program in build/tests/test_haloview_*; do
  [ -x "$program" ] || continue
  # Only programs that hold screenshot cases.
  if "$program" --gtest_list_tests --gtest_filter="$large" | grep -q '^ '; then
    echo "== $(basename "$program")"
    if ! QT_QPA_PLATFORM=xcb QARV_SCREENSHOT_DIR="$out" \
         xvfb-run -a -s "-screen 0 1600x1200x24" "$program" --gtest_filter="$large"; then
      status=1
    fi
  fi
  if "$program" --gtest_list_tests --gtest_filter="$small" | grep -q '^ '; then
    echo "== $(basename "$program") on 1024 x 768 with a window manager"
    if ! QT_QPA_PLATFORM=xcb QARV_SCREENSHOT_DIR="$out" \
         xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
           openbox & wm=$!
           sleep 1
           "$1" --gtest_filter="$2"; result=$?
           kill "$wm"
           exit $result' sh "$program" "$small"; then
      status=1
    fi
  fi
done

# Every picture a test case takes (takeScreenshot(widget, "name") or
# takeScreenshotOfScreen(window, "name") in tests/haloview) must be there: a case that stopped before it, or a picture
# that was not written, fails the script.
missing=0
expected=$(grep -ohE 'takeScreenshot(OfScreen)?\([^,]+, "[^"]+"\)' tests/haloview/*.cpp | sed -E 's/.*"([^"]+)"\)$/\1/' | sort -u)
for name in $expected; do
  if [ ! -s "$out/$name.png" ]; then
    echo "missing picture: $out/$name.png" >&2
    missing=$((missing + 1))
  fi
done
count=$(find "$out" -name '*.png' | wc -l)
echo "$count pictures in $out, $(echo "$expected" | wc -w) expected, $missing missing"
if [ -z "$expected" ] || [ "$missing" -ne 0 ]; then status=1; fi
exit $status

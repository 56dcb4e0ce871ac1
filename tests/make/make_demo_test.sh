#!/usr/bin/env bash
# `make demo` builds with a few jobs (at most 4), not with every core of the
# machine: a dry run of it in the source folder, against this build.
#
#   make_demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
commands=$(make -n --no-print-directory -C "$src" demo BUILD="$build" JOBS=64)
jobs=$(printf '%s\n' "$commands" | sed -n 's/^cmake --build .* -j \([0-9]*\).*/\1/p' | head -n 1)
if [ -z "$jobs" ]; then
    echo "make -n demo built nothing:"
    printf '%s\n' "$commands"
    exit 1
fi
if [ "$jobs" -gt 4 ]; then
    echo "make demo builds with -j $jobs"
    exit 1
fi
echo "make demo builds with -j $jobs"

#!/usr/bin/env bash
# pelitrax-dump against cat on one generated trace of about 500 MB (a day at
# full line rate is about 570 MB): the file is written into a temporary
# folder, read once to bring it into the page cache, then timed three ways
# in the same run.  Prints seconds, MB/s and each time as a multiple of cat.
#
#   bench/dump_bench.sh [BUILD_DIR] [MEGABYTES]     (defaults: build, 500)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
megabytes=${2:-500}
dump=$build/tools/dump/pelitrax-dump
gen=$build/tools/dump/trace-gen
for program in "$dump" "$gen"; do
    [ -x "$program" ] || { echo "dump_bench: $program missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trace=$work/bench.TRC
"$gen" "$trace" "$megabytes"
bytes=$(stat -c %s "$trace")
cat "$trace" > /dev/null

# Best of three: the least disturbed run of each.
best() {
    local best_ns=
    for _ in 1 2 3; do
        local start end
        start=$(date +%s%N)
        "$@" > /dev/null
        end=$(date +%s%N)
        local ns=$((end - start))
        if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
    done
    echo "$best_ns"
}

cat_ns=$(best cat "$trace")
stats_ns=$(best "$dump" --stats "$trace")
text_ns=$(best "$dump" "$trace")
json_ns=$(best "$dump" --format json "$trace")

report() {  # name nanoseconds
    awk -v name="$1" -v ns="$2" -v bytes="$bytes" -v cat_ns="$cat_ns" 'BEGIN {
        printf "%-26s %8.3f s %9.0f MB/s %7.1fx cat\n", name, ns / 1e9, bytes / 1e6 / (ns / 1e9), ns / cat_ns }'
}
printf "trace: %d bytes (%s MB asked)\n" "$bytes" "$megabytes"
report "cat FILE" "$cat_ns"
report "pelitrax-dump --stats" "$stats_ns"
report "pelitrax-dump (text)" "$text_ns"
report "pelitrax-dump --format json" "$json_ns"

#!/usr/bin/env bash
# pelitrax-dump against cat on one generated trace of about 500 MB (a day at
# full line rate is about 570 MB): the file is written into a temporary
# folder, read once to bring it into the page cache, then timed three ways
# in the same run.  Prints seconds, MB/s and each time as a multiple of cat.
# Then the worst inputs known for the stream aligner (trace-gen --worst:
# damaged accessory double packets with extra 0x3F characters, gaps of 4096
# characters, long runs of one accessory packet), WORST_MEGABYTES of them,
# with --stats: MB/s beside the ordinary trace's.
#
#   bench/dump_bench.sh [BUILD_DIR] [MEGABYTES]     (defaults: build, 500)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
megabytes=${2:-500}
worst_megabytes=${WORST_MEGABYTES:-2}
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

worst=$work/worst.TRC
"$gen" --worst "$worst" "$worst_megabytes"
worst_bytes=$(stat -c %s "$worst")
cat "$worst" > /dev/null
worst_ns=$(best "$dump" --stats "$worst")
awk -v bytes="$bytes" -v ns="$stats_ns" -v wbytes="$worst_bytes" -v wns="$worst_ns" 'BEGIN {
    ordinary = bytes / 1e6 / (ns / 1e9); w = wbytes / 1e6 / (wns / 1e9)
    printf "%-26s %8.3f s %9.2f MB/s %7.4fx the ordinary trace (%d bytes)\n", "worst inputs --stats", wns / 1e9, w, w / ordinary, wbytes }'

#!/usr/bin/env bash
# Builds the libFuzzer target of the trace reader and decoder with clang++
# (-fsanitize=fuzzer,address,undefined) into a folder of its own, seeds it
# with a few generated traces and fuzzes for SECONDS (default 60).
# Exits non-zero when the fuzzer finds a crash, a leak or undefined behaviour.
#
#   tools/dump/fuzz/run.sh [SECONDS]      (BUILD_FUZZ=dir to build elsewhere)
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${BUILD_FUZZ:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
mkdir -p "$out/corpus" "$out/artifacts"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$root" -DPELITRAX_VERSION_TEXT='"fuzz"')
"$cxx" "${flags[@]}" -o "$out/fuzz_dump" \
    "$root/tools/dump/fuzz/fuzz_dump.cpp" "$root/tools/dump/dump_report.cpp" \
    "$root/tools/dump/views/dump_lines.cpp" "$root/tools/dump/views/dump_stats.cpp" "$root/tools/dump/views/dump_stats_json.cpp" \
    "$root/tools/dump/views/dump_output.cpp" "$root/tools/dump/decode/stream_aligner.cpp" \
    "$root/tools/dump/decode/likely_decoder.cpp" "$root/tools/dump/decode/gap_resolver.cpp" \
    "$root/tools/dump/decode/trace_reader.cpp" "$root/tools/mm/mm_decode.cpp" \
    "$root/tools/dump/decode/layout_state.cpp" "$root/tools/dump/decode/layout_changes.cpp" \
    "$root/tools/dump/views/dump_filter.cpp" "$root/tools/dump/views/dump_vcd.cpp" "$root/tools/dump/views/dump_plot.cpp" \
    "$root/tools/mm/mm_encode.cpp" "$root/tools/mm/mm_address_table.cpp" \
    "$root/tools/common/fd_io.cpp"

# Seeds: a small trace of every kind of record, under several option bytes,
# and the same trace cut short.  Written by plain shell, no build needed.
seed() {  # seed NAME OPTIONBYTE: header, loco pair, accessory, idle, partial
    {
        printf "\\x$2"
        printf '\xe8\x7a\xbe\x38\x65\x05\x00'
        for t in '\x10' '\x14'; do
            printf "$t"'\x00\x00\x00\x65\x4f\x12'
            printf '\x00\x00\x00\x3f\x3f\x3f\x00\x00\x00\x00\x00\x00\x3f\x3f\x00\x00\x3f\x00'
        done
        printf '\x20\x00\x00\x00\x65\x4f\x12'
        printf '\x04\x34\x37\x04\x37\x04\x37\x04\x04\x04\x34\x37\x04\x37\x04\x37\x04\x04'
        printf '\x30\x00\x00\x00\x65\x4f\x12'
        printf '\x00\x3f\x00\x3f\x00\x3f\x00\x3f\x3f\x3f\x3f\x3f\x3f\x3f\x3f\x3f\x3f\x3f'
        printf '\x40\x00\x00\x00\x65\x4f\x05\x3f\x00\x3f\x07\x38'
    } > "$out/corpus/$1"
}
seed text 00
seed json-stats 06
seed csv-all-invert 1a
seed seams 4d
head -c 30 "$out/corpus/text" > "$out/corpus/cut"

cd "$out"
"./fuzz_dump" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus"

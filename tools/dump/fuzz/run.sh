#!/usr/bin/env bash
# Builds the libFuzzer target of the trace reader and decoder (the CMake
# target fuzz_dump, configured with -DPELITRAX_FUZZ=ON: clang++,
# AddressSanitizer and UBSan, assertions on) into a folder of its own,
# seeds it with the generator's traces (fuzz-seeds: longer than the
# aligner's buffer, so the code that shifts it runs from the first input)
# and a few hand-made ones, and fuzzes for SECONDS (default 60) with the
# MM dictionary and inputs up to 64 KiB, in parallel processes.
# Exits non-zero when the fuzzer finds a crash, a leak or undefined behaviour.
#
#   tools/dump/fuzz/run.sh [SECONDS]      (BUILD_FUZZ=dir to build elsewhere,
#                                          FUZZ_JOBS=n processes)
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${BUILD_FUZZ:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(( cores > 8 ? 4 : (cores + 1) / 2 ))}
mkdir -p "$out/corpus" "$out/artifacts"

# Build type None: -O1 without NDEBUG, so the aligner's bounds assertions hold.
cmake -S "$root" -B "$out/build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer" -DPELITRAX_FUZZ=ON \
      -DPELITRAX_SANITIZE=address,undefined -DBUILD_TESTING=OFF >"$out/cmake.log" ||
    { cat "$out/cmake.log"; exit 1; }
cmake --build "$out/build" -j "$cores" --target fuzz_dump fuzz-seeds >"$out/build.log" ||
    { tail -50 "$out/build.log"; exit 1; }
"$out/build/tools/dump/fuzz/fuzz-seeds" "$out/corpus"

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
"$out/build/tools/dump/fuzz/fuzz_dump" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
    -rss_limit_mb=4096 -dict="$root/tools/dump/fuzz/mm.dict" -fork="$jobs" \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus"

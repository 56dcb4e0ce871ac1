#!/usr/bin/env bash
# docs/decoder-quality.md from line-sweep: the tuned seeds FIRST..LAST cut
# into PROCS ranges, and the tolerance sweep's seeds (line-sweep --tolerance)
# TOL_FIRST..TOL_LAST alike; each of PROCS processes runs one range of each
# in turn, writing their totals, and the totals are added (line-sweep --sum)
# and written as Markdown under a header that says how, on which seeds, at
# which commit and when.  The held-out half is never run here (line-sweep
# refuses its seeds without --held-out, and the tolerance sweep has none).
#
#   tools/dump/tests/decoder_quality.sh BUILD_DIR FIRST LAST PROCS OUT TOL_FIRST TOL_LAST
#
# BUILD_DIR holds a built tools/dump/line-sweep (make decoder-quality builds
# it); each range's totals and its lines of phantoms stay in
# BUILD_DIR/decoder-quality/.  OUT is written only when every range ran.
set -u

if [ $# -ne 7 ]; then
    echo "usage: $0 BUILD_DIR FIRST LAST PROCS OUT TOL_FIRST TOL_LAST" >&2
    exit 2
fi
build=$1 first=$2 last=$3 procs=$4 out=$5 tolFirst=$6 tolLast=$7
sweep=$build/tools/dump/line-sweep
[ -x "$sweep" ] || { echo "decoder-quality: $sweep: not built" >&2; exit 1; }
for n in "$first" "$last" "$procs" "$tolFirst" "$tolLast"; do
    case $n in
        '' | *[!0-9]*) echo "decoder-quality: $n: not a number" >&2; exit 2 ;;
    esac
done
if [ "$first" -lt 1 ] || [ "$last" -lt "$first" ] || [ "$procs" -lt 1 ] ||
    [ "$tolFirst" -lt 1 ] || [ "$tolLast" -lt "$tolFirst" ]; then
    echo "decoder-quality: seeds $first..$last, $tolFirst..$tolLast in $procs processes: no such range" >&2
    exit 2
fi

# Taken before anything is written, so that the file's own rewrite does not
# mark the tree dirty.
root=$(cd "$(dirname "$0")/../../.." && pwd)
commit=$(git -C "$root" describe --always --dirty 2>/dev/null) || commit="unknown (not a git checkout)"
started=$(date -u '+%Y-%m-%d %H:%M UTC')

work=$build/decoder-quality
mkdir -p "$work" || exit 1
rm -f "$work"/range-*.tsv "$work"/range-*.txt "$work"/tolerance-*.tsv "$work"/tolerance-*.txt

# Range K of PROCS over FROM..TO as "first last", as even as the seeds
# allow, the first ranges taking the remainder; empty where there are fewer
# seeds than ranges and K gets none.
Range() {
    local k=$1 n=$2 lo=$3 hi=$4
    local count=$((hi - lo + 1))
    local size=$((count / n + (k < count % n ? 1 : 0)))
    local start=$((lo + k * (count / n) + (k < count % n ? k : count % n)))
    [ "$size" -gt 0 ] && echo "$start $((start + size - 1))"
}

pids=()
for ((k = 0; k < procs; k++)); do
    family=$(Range "$k" "$procs" "$first" "$last")
    tolerance=$(Range "$k" "$procs" "$tolFirst" "$tolLast")
    (
        # shellcheck disable=SC2086 # the range is two numbers
        [ -z "$family" ] || "$sweep" --totals "$work/range-$k.tsv" $family >"$work/range-$k.txt" 2>&1 || exit 1
        # shellcheck disable=SC2086
        [ -z "$tolerance" ] || "$sweep" --tolerance --totals "$work/tolerance-$k.tsv" $tolerance \
            >"$work/tolerance-$k.txt" 2>&1
    ) &
    pids+=($!)
done
failed=0
for ((k = 0; k < procs; k++)); do
    wait "${pids[$k]}" || {
        echo "decoder-quality: range $k failed, see $work/range-$k.txt and $work/tolerance-$k.txt" >&2
        failed=1
    }
done
[ "$failed" -eq 0 ] || exit 1

"$sweep" --sum --markdown "$work/tables.md" "$work"/range-*.tsv "$work"/tolerance-*.tsv \
    >"$work/sum.txt" || exit 1
{
    echo "# How well the decoder decodes, measured"
    echo
    echo "Written by \`make decoder-quality\` (tools/dump/tests/decoder_quality.sh) from the"
    echo "output of \`line-sweep\`; no figure on this page is edited by hand. How the decoder is"
    echo "judged, the family of lines and the split into a tuned and a held-out half:"
    echo "[line-family.md](line-family.md)."
    echo
    echo "- Command: \`make decoder-quality QUALITY_FIRST=$first QUALITY_LAST=$last QUALITY_PROCS=$procs"
    echo "  TOLERANCE_FIRST=$tolFirst TOLERANCE_LAST=$tolLast\`"
    echo "- Seeds: $first..$last of the tuned half, in $procs processes (\`line-sweep --totals FILE"
    echo "  FROM TO\` each, added by \`line-sweep --sum --markdown\`); the held-out half is not run"
    echo "- Edge asymmetry and jitter: seeds $tolFirst..$tolLast of the tuned half, every cell once a"
    echo "  seed (\`line-sweep --tolerance --totals FILE FROM TO\`, in the same processes)"
    echo "- Measured at: \`$commit\` (\`git describe --always --dirty\`)"
    echo "- Date: $started"
    echo
    cat "$work/tables.md"
} >"$out.tmp" && mv "$out.tmp" "$out" || exit 1
echo "decoder-quality: $out written (seeds $first..$last, tolerance $tolFirst..$tolLast, $commit)"

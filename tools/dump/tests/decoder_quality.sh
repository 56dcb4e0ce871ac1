#!/usr/bin/env bash
# docs/decoder-quality.md from line-sweep: the tuned seeds FIRST..LAST cut
# into PROCS ranges, each range one line-sweep process writing its totals,
# the totals added (line-sweep --sum) and written as Markdown under a header
# that says how, on which seeds, at which commit and when.  The held-out
# half is never run here (line-sweep refuses its seeds without --held-out).
#
#   tools/dump/tests/decoder_quality.sh BUILD_DIR FIRST LAST PROCS OUT
#
# BUILD_DIR holds a built tools/dump/line-sweep (make decoder-quality builds
# it); each range's totals and its lines of phantoms stay in
# BUILD_DIR/decoder-quality/.  OUT is written only when every range ran.
set -u

if [ $# -ne 5 ]; then
    echo "usage: $0 BUILD_DIR FIRST LAST PROCS OUT" >&2
    exit 2
fi
build=$1 first=$2 last=$3 procs=$4 out=$5
sweep=$build/tools/dump/line-sweep
[ -x "$sweep" ] || { echo "decoder-quality: $sweep: not built" >&2; exit 1; }
for n in "$first" "$last" "$procs"; do
    case $n in
        '' | *[!0-9]*) echo "decoder-quality: $n: not a number" >&2; exit 2 ;;
    esac
done
if [ "$first" -lt 1 ] || [ "$last" -lt "$first" ] || [ "$procs" -lt 1 ]; then
    echo "decoder-quality: seeds $first..$last in $procs processes: no such range" >&2
    exit 2
fi

# Taken before anything is written, so that the file's own rewrite does not
# mark the tree dirty.
root=$(cd "$(dirname "$0")/../../.." && pwd)
commit=$(git -C "$root" describe --always --dirty 2>/dev/null) || commit="unknown (not a git checkout)"
started=$(date -u '+%Y-%m-%d %H:%M UTC')

work=$build/decoder-quality
mkdir -p "$work" || exit 1
rm -f "$work"/range-*.tsv "$work"/range-*.txt

# Ranges as even as the seeds allow; the first ones take the remainder.
count=$((last - first + 1))
[ "$procs" -le "$count" ] || procs=$count
pids=()
from=$first
for ((k = 0; k < procs; k++)); do
    size=$((count / procs + (k < count % procs ? 1 : 0)))
    to=$((from + size - 1))
    "$sweep" --totals "$work/range-$k.tsv" "$from" "$to" >"$work/range-$k.txt" 2>&1 &
    pids+=($!)
    from=$((to + 1))
done
failed=0
for ((k = 0; k < procs; k++)); do
    wait "${pids[$k]}" || { echo "decoder-quality: range $k failed, see $work/range-$k.txt" >&2; failed=1; }
done
[ "$failed" -eq 0 ] || exit 1

"$sweep" --sum --markdown "$work/tables.md" "$work"/range-*.tsv >"$work/sum.txt" || exit 1
{
    echo "# How well the decoder decodes, measured"
    echo
    echo "Written by \`make decoder-quality\` (tools/dump/tests/decoder_quality.sh) from the"
    echo "output of \`line-sweep\`; no figure on this page is edited by hand. How the decoder is"
    echo "judged, the family of lines and the split into a tuned and a held-out half:"
    echo "[line-family.md](line-family.md)."
    echo
    echo "- Command: \`make decoder-quality QUALITY_FIRST=$first QUALITY_LAST=$last QUALITY_PROCS=$procs\`"
    echo "- Seeds: $first..$last of the tuned half, in $procs processes (\`line-sweep --totals FILE"
    echo "  FROM TO\` each, added by \`line-sweep --sum --markdown\`); the held-out half is not run"
    echo "- Measured at: \`$commit\` (\`git describe --always --dirty\`)"
    echo "- Date: $started"
    echo
    cat "$work/tables.md"
} >"$out.tmp" && mv "$out.tmp" "$out" || exit 1
echo "decoder-quality: $out written (seeds $first..$last, $commit)"

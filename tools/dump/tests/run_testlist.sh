#!/bin/sh
# Runs every case of FIXTURES/TESTLIST through pelitrax-dump and compares
# its standard output byte for byte with the expected file; a diff for each
# case that differs, and the exit status 1 if any did.  Each case's trace
# with its truth (NAME.truth beside NAME.trc) is also decoded as JSON with
# the case's decoder and wiring, and truth-check names every packet shown
# that was never sent: that fails the case too.  The cases of
# FIXTURES/TESTLIST.known (output that still shows a packet never sent) are
# run and reported the same way, but do not fail the run.
#
#   run_testlist.sh PELITRAX-DUMP TRUTH-CHECK FIXTURES [NAME]
#
# With NAME only that case runs.
set -u
dump=$1
check=$2
fixtures=$3
only=${4:-}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

failed=0
ran=0

# decoding OPTIONS...: the words of OPTIONS that choose how the trace is
# decoded (the decoder, the wiring), the rest left out.
decoding() {
    while [ $# -gt 0 ]; do
        case $1 in
            --decoder) printf ' %s %s' "$1" "${2:-}" && shift ;;
            --decoder=* | -i | --invert) printf ' %s' "$1" ;;
        esac
        shift
    done
}
# run_list LIST STRICT: each case of LIST; STRICT 1 counts a difference.
run_list() {
    [ -f "$1" ] || return 0
    while read -r name input expected options; do
        case $name in '' | '#'*) continue ;; esac
        [ -z "$only" ] || [ "$name" = "$only" ] || continue
        ran=$((ran + 1))
        # $options unquoted on purpose: the words of the options column.
        # shellcheck disable=SC2086
        "$dump" $options "$fixtures/$input" >"$work/out" 2>"$work/err"
        status=$?
        if [ $status -ne 0 ]; then
            echo "FAIL $name: pelitrax-dump $options $input: exit status $status"
            cat "$work/err"
            [ "$2" = 1 ] && failed=1
        elif cmp -s "$fixtures/$expected" "$work/out"; then
            if [ "$2" = 1 ]; then
                echo "ok   $name"
            else
                echo "known $name: unchanged, still the packet never sent that TESTLIST.known names"
            fi
        else
            if [ "$2" = 1 ]; then
                echo "FAIL $name: pelitrax-dump $options $input differs from $expected:"
                failed=1
            else
                echo "known $name: changed (check it against the truth; it may move to TESTLIST):"
            fi
            diff -u "$fixtures/$expected" "$work/out" | head -n 60
        fi
        truth=$fixtures/${input%.trc}.truth
        [ -f "$truth" ] || continue
        # shellcheck disable=SC2046,SC2086
        if "$dump" --format json $(decoding $options) "$fixtures/$input" |
            "$check" "$truth" >"$work/never"; then
            continue
        fi
        if [ "$2" = 1 ]; then
            echo "FAIL $name: packets shown that ${truth##*/} never sent:"
            head -n 5 "$work/never"
            failed=1
        else
            echo "known $name: $(grep -c . "$work/never") packets shown that ${truth##*/} never sent"
        fi
    done <"$1"
}

[ -f "$fixtures/TESTLIST" ] || { echo "no $fixtures/TESTLIST"; exit 1; }
run_list "$fixtures/TESTLIST" 1
run_list "$fixtures/TESTLIST.known" 0
[ $ran -gt 0 ] || { echo "no case ran${only:+ named $only}"; exit 1; }
exit $failed

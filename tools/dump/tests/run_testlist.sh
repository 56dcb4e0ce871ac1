#!/bin/sh
# Runs every case of FIXTURES/TESTLIST through pelitrax-dump and compares
# its standard output byte for byte with the expected file; a diff for each
# case that differs, and the exit status 1 if any did.  The cases of
# FIXTURES/TESTLIST.known (output that still shows a packet never sent) are
# run and reported the same way, but do not fail the run.
#
#   run_testlist.sh PELITRAX-DUMP FIXTURES [NAME]
#
# With NAME only that case runs.
set -u
dump=$1
fixtures=$2
only=${3:-}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

failed=0
ran=0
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
    done <"$1"
}

[ -f "$fixtures/TESTLIST" ] || { echo "no $fixtures/TESTLIST"; exit 1; }
run_list "$fixtures/TESTLIST" 1
run_list "$fixtures/TESTLIST.known" 0
[ $ran -gt 0 ] || { echo "no case ran${only:+ named $only}"; exit 1; }
exit $failed

#!/usr/bin/env bash
# The whole chain without hardware: the signal generator plays its default
# scenario into a pseudo-terminal, the recorder records it from there for
# about five seconds, and the decoder shows what was recorded.
#
#   tools/sim/demo.sh BUILD_DIR
#
# BUILD_DIR holds a finished build (pelitrax, tools/sim/pelitrax-sim and, if
# it is built, tools/dump/pelitrax-dump); this script builds nothing.  It runs
# in a temporary directory, never opens a real serial port, and exits 0 when
# the recorder ran and recorded.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" 2>/dev/null && pwd) || { echo "demo: $1: no such directory" >&2; exit 1; }
sim=$build/tools/sim/pelitrax-sim
recorder=$build/pelitrax
dump=$build/tools/dump/pelitrax-dump
seconds=${PELITRAX_DEMO_SECONDS:-5}
for program in "$sim" "$recorder"; do
    [ -x "$program" ] || { echo "demo: $program: not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pelitrax-demo.XXXXXX") || exit 1
sim_pid=
recorder_pid=
cleanup() {
    exec 3>&- 2>/dev/null
    [ -n "$recorder_pid" ] && kill -TERM "$recorder_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The generator prints the slave's path as its first line, then plays as
# soon as someone opens the slave.
"$sim" --pty --log "$work/sent.log" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
slave=
for _ in $(seq 50); do
    slave=$(head -n 1 "$work/sim.out" 2>/dev/null)
    [ -n "$slave" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
case $slave in
    /dev/pts/*) ;;
    *) echo "demo: pelitrax-sim gave no pseudo-terminal" >&2
       cat "$work/sim.err" >&2
       exit 1 ;;
esac
echo "== pelitrax-sim plays its default scenario into $slave"

# The recorder reads its keys from a pipe: Esc (0x1B) on it ends the
# recording the way the key would.
mkfifo "$work/keys"
echo "== pelitrax 1 with PELITRAX_COM1=$slave, for $seconds seconds"
(cd "$work" && exec env PELITRAX_COM1="$slave" "$recorder" 1 <"$work/keys") &
recorder_pid=$!
exec 3>"$work/keys"
sleep "$seconds"
printf '\033' >&3
for _ in $(seq 50); do
    kill -0 "$recorder_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$recorder_pid" 2>/dev/null; then
    echo "demo: the recorder did not end on Esc; sending SIGTERM" >&2
    kill -TERM "$recorder_pid"
fi
wait "$recorder_pid"
recorder_status=$?
recorder_pid=
exec 3>&-

kill -TERM "$sim_pid" 2>/dev/null
wait "$sim_pid"
sim_pid=

if [ "$recorder_status" -ne 0 ]; then
    echo "demo: pelitrax exited with status $recorder_status" >&2
    exit 1
fi
trace=$work/Pelitrax.TRC
if [ ! -s "$trace" ]; then
    echo "demo: no trace file was written" >&2
    exit 1
fi
records=$(( ($(stat -c %s "$trace") - 7) / 25 ))
sent=$(grep -vc '^#' "$work/sent.log")
echo "== $sent packets sent; Pelitrax.TRC is $(stat -c %s "$trace") bytes (about $records full records)"

if [ -x "$dump" ]; then
    echo "== pelitrax-dump Pelitrax.TRC (first 25 lines)"
    "$dump" "$trace" | head -n 25
    echo "== pelitrax-dump --stats Pelitrax.TRC"
    "$dump" --stats "$trace"
else
    echo "== (pelitrax-dump is not built; the trace is not decoded)"
fi
[ "$(stat -c %s "$trace")" -gt 7 ] || { echo "demo: the trace holds no packets" >&2; exit 1; }
exit 0

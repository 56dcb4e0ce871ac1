#!/usr/bin/env bash
# What the recorder costs, how exact its stamps are, and where it stops
# keeping up: the measurements behind `make bench`, printed as one table
# with the peers measured beside the recorder in the same run.
#
#   bash bench/run.sh BUILD_DIR        (BUILD_DIR holds pelitrax and tools/)
#
# 1 ceiling    CEILING_CHARS characters at full speed into a pty, read by the
#              recorder, cat, jpnevulator --read --timing-print and socat:
#              characters per second, CPU (user+sys) per million characters,
#              peak resident memory, and whether sent = read = recorded.
# 2 line rate  pelitrax-sim in real time (38400 bit/s, one character per
#              208 us bit, the built-in scenario) for LINE_SECONDS, read by
#              the recorder and by cat at the same time: CPU share of one
#              core, wake-ups and system calls per second.
# 3 stamps     the generator's send log of run 2 against the records' stamps.
# 4 idle       IDLE_SECONDS without a signal: CPU share and wake-ups of the
#              recorder (which then waits without a time limit) beside cat
#              and a bare 10 ms poll loop.
# 5 decoder    bench/dump_bench.sh, where it exists.
# 6 live view  pelitrax-dump --live on a pty (script(1)) following the trace
#              that the recorder of run 2 writes, beside tail -f on the same
#              file: CPU share of one core over the same window.
# 7 follow     bench/followbench for FOLLOW_SECONDS: double packets written
#              into a pty at the line's pace, the recorder reading it,
#              pelitrax-dump --follow --format json reading the trace; the
#              delay from each double packet's last character written to
#              the dump's line about it read, on CLOCK_MONOTONIC; the
#              default decoder and --decoder likely side by side, each
#              with its own pty and recorder.
#
# Every comparison is a ratio between peers of the same run; the machine is
# shared and noisy, so the figures are for reading, not for failing a build.
# A peer that is not installed is left out with a note.  BENCH_KEEP=1 keeps
# the work folder with every output for a closer look; BENCH_SYSCALLS
# (perf, strace, none) chooses how system calls are counted.
set -u

BUILD=${1:-build}
CEILING_CHARS=${CEILING_CHARS:-20000000}
LINE_SECONDS=${LINE_SECONDS:-60}
IDLE_SECONDS=${IDLE_SECONDS:-30}
FOLLOW_SECONDS=${FOLLOW_SECONDS:-30}
HERE=$(cd "$(dirname "$0")" && pwd)

RECORDER=$BUILD/pelitrax
SIM=$BUILD/tools/sim/pelitrax-sim
for program in "$RECORDER" "$SIM"; do
    if [ ! -x "$program" ]; then
        echo "bench: $program is missing; build first (make)" >&2
        exit 1
    fi
done
RECORDER=$(cd "$(dirname "$RECORDER")" && pwd)/pelitrax
SIM=$(cd "$(dirname "$SIM")" && pwd)/pelitrax-sim

# ptybench is built with everything else (bench/CMakeLists.txt).
PTYBENCH=$BUILD/bench/ptybench
if [ ! -x "$PTYBENCH" ]; then
    echo "bench: $PTYBENCH is missing; build first (make)" >&2
    exit 1
fi
PTYBENCH=$(cd "$(dirname "$PTYBENCH")" && pwd)/ptybench

WORK=$(mktemp -d /tmp/pelitrax-bench.XXXXXX)
if [ "${BENCH_KEEP:-0}" = 1 ]; then
    echo "bench: outputs kept in $WORK" >&2
else
    trap 'rm -rf "$WORK"' EXIT
fi
NOTES=()
note() { NOTES+=("$*"); }
progress() { echo "bench: $*" >&2; }

# The value of KEY in a file of key=value lines, or an empty string.
get() { sed -n "s/^$2=//p" "$1" 2>/dev/null | tail -n 1; }
# Arithmetic with awk; prints "-" when a value is missing.
calc() {
    local expression=$1
    shift
    awk -v e="$expression" 'BEGIN {
        for (i = 1; i < ARGC; i++) if (ARGV[i] == "") { print "-"; exit }
        for (i = 1; i < ARGC; i++) v[i] = ARGV[i] + 0
        a = v[1]; b = v[2]; c = v[3]; d = v[4]
        if (e == "rate") r = a / b
        else if (e == "per_m") r = (a + b) / (c / 1e6)
        else if (e == "ratio") r = (b == 0 ? -1 : a / b)
        else if (e == "share") r = 100 * a / b
        else if (e == "per_s") r = a / b
        else if (e == "mb") r = a / 1024
        if (r < 0) { print "-"; exit }
        print r
    }' "$@"
}
# Formats a number with a fixed count of decimals; "-" passes through.
fmt() { [ "$2" = "-" ] || [ -z "$2" ] && echo "-" || printf "%.$1f" "$2"; }
# "yes" when every argument is the same non-empty value.
same() {
    local first=$1
    for v in "$@"; do [ -n "$v" ] && [ "$v" = "$first" ] || { echo "NO"; return; }; done
    echo "yes"
}
# met / MISSED for a comparison of two numbers ("le" or "ge").
verdict() {
    { [ "$2" = "-" ] || [ -z "$2" ]; } && { echo "n/a"; return; }
    awk -v v="$2" -v t="$3" -v op="$1" \
        'BEGIN { ok = (op == "le") ? (v <= t) : (v >= t); print ok ? "met" : "MISSED" }'
}

# How system calls are counted: perf's syscall tracepoint on a running
# process costs the reader next to nothing; strace -c in a separate
# instance is the fallback.
SYSCALLS=none
if [ -n "${BENCH_SYSCALLS:-}" ]; then
    SYSCALLS=$BENCH_SYSCALLS  # perf, strace or none, to try each way
elif command -v perf >/dev/null && perf stat -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
    SYSCALLS=perf
elif command -v strace >/dev/null; then
    SYSCALLS=strace
    note "perf cannot count system calls here; strace -c counts them in a second instance, over its whole run"
else
    note "neither perf nor strace: system calls not counted (apt-get install linux-perf strace)"
fi

# ---------------------------------------------------------------- 1 ceiling
declare -A CEIL
ceiling() {  # NAME then the ptybench options and command
    local name=$1
    shift
    local dir=$WORK/ceiling-$name
    mkdir -p "$dir"
    progress "ceiling: $CEILING_CHARS characters through $name"
    "$PTYBENCH" run --feed "$CEILING_CHARS" --dir "$dir" "$@" >"$dir/result.txt" 2>"$dir/bench.err"
    local r=$dir/result.txt
    local sent read recorded
    sent=$(get "$r" sent)
    case $name in
        pelitrax)
            read=$(sed -n 's/^\([0-9]*\) bytes read.*/\1/p' "$dir/stdout.txt")
            recorded=$(sed -n 's/.*read, \([0-9]*\) bytes recorded/\1/p' "$dir/stdout.txt")
            "$PTYBENCH" trace "$dir/Pelitrax.TRC" >"$dir/trace.txt"
            local inFile
            inFile=$(get "$dir/trace.txt" recorded_chars)
            [ "$inFile" = "$recorded" ] || recorded="$recorded (file $inFile)"
            ;;
        jpnevulator)
            # Its text: a time stamp line ending in ':', then bytes in hex.
            read=$(awk '!/:$/ { n += NF } END { print n + 0 }' "$dir/out.txt")
            recorded=$read
            ;;
        *)
            read=$(stat -c %s "$dir/out.bin" 2>/dev/null)
            recorded=$read
            ;;
    esac
    CEIL[$name.rate]=$(calc rate "$sent" "$(get "$r" feed_s)")
    CEIL[$name.cpu]=$(calc per_m "$(get "$r" user_s)" "$(get "$r" sys_s)" "$sent")
    CEIL[$name.rss]=$(calc mb "$(get "$r" maxrss_kb)")
    CEIL[$name.ok]=$(same "$CEILING_CHARS" "$sent" "$read" "$recorded")
    CEIL[$name.counts]="$sent/$read/$recorded"
}

CEILING_PEERS=(pelitrax cat)
ceiling pelitrax --ready Pelitrax.TRC:7 --watch Pelitrax.TRC --stop esc -- "$RECORDER"
ceiling cat --stdout out.bin --watch out.bin --expect "$CEILING_CHARS" --stop term -- cat @TTY
if command -v jpnevulator >/dev/null; then
    CEILING_PEERS+=(jpnevulator)
    ceiling jpnevulator --stdout out.txt --watch out.txt --stop term -- \
        jpnevulator --read --timing-print --tty @TTY
else
    note "jpnevulator not installed: left out (apt-get install jpnevulator)"
fi
if command -v socat >/dev/null; then
    CEILING_PEERS+=(socat)
    ceiling socat --stdout out.txt --watch out.bin --expect "$CEILING_CHARS" --stop term -- \
        socat -u OPEN:@TTY,rawer OPEN:out.bin,creat,trunc
else
    note "socat not installed: left out (apt-get install socat)"
fi

# ------------------------------------------------------- 2 line rate, 4 idle
# Each reader gets its own generator; readers for CPU and for counting
# system calls under strace run side by side.
declare -A LINE
measured() {  # KIND (line|idle) NAME COUNTING(0|1) then ptybench options and command
    local kind=$1 name=$2 counting=$3
    shift 3
    local dir=$WORK/$kind-$name$([ "$counting" = 1 ] && echo -strace)
    mkdir -p "$dir"
    local source
    if [ "$kind" = line ]; then
        source=(--feeder "'$SIM' --pty --duration ${LINE_SECONDS}s --log '$dir/sim.log'")
    else
        source=(--idle "$IDLE_SECONDS")
    fi
    local options=("$@")
    if [ "$counting" = 1 ]; then
        # The options end with "--" and the command: strace goes in between.
        local n=${#options[@]} i
        for ((i = 0; i < n; i++)); do [ "${options[$i]}" = -- ] && break; done
        options=("${options[@]:0:$((i + 1))}" strace -f -c -o "$dir/strace.txt"
            "${options[@]:$((i + 1))}")
    elif [ "$SYSCALLS" = perf ]; then
        options=(--perf "${options[@]}")
    fi
    "$PTYBENCH" run "${source[@]}" --dir "$dir" "${options[@]}" >"$dir/result.txt" 2>"$dir/bench.err"
}

line_and_idle() {  # KIND
    local kind=$1 what
    what=$([ "$kind" = line ] && echo "the generator in real time for $LINE_SECONDS s" ||
        echo "$IDLE_SECONDS s without a signal")
    progress "$kind: pelitrax and cat side by side, $what"
    local counting=0
    [ "$SYSCALLS" = strace ] && counting="0 1"
    local names=(pelitrax cat)
    for c in $counting; do
        measured "$kind" pelitrax "$c" --ready Pelitrax.TRC:7 --stop esc -- "$RECORDER" &
        measured "$kind" cat "$c" --stdout out.bin --stop term -- cat @TTY &
        if [ "$kind" = idle ]; then
            measured "$kind" poll10 "$c" --stop term -- "$PTYBENCH" poll10 @TTY &
        fi
    done
    wait
    [ "$kind" = idle ] && names+=(poll10)
    for name in "${names[@]}"; do
        local r=$WORK/$kind-$name/result.txt
        local window
        window=$(get "$r" window_s)
        LINE[$kind.$name.cpu]=$(calc share "$(get "$r" window_cpu_s)" "$window")
        LINE[$kind.$name.wake]=$(calc per_s "$(get "$r" window_switches)" "$window")
        LINE[$kind.$name.rss]=$(calc mb "$(get "$r" maxrss_kb)")
        LINE[$kind.$name.private]=$(calc mb "$(get "$r" private_kb)")
        if [ "$SYSCALLS" = perf ]; then
            LINE[$kind.$name.sys]=$(calc per_s "$(get "$r" window_syscalls)" "$window")
        elif [ "$SYSCALLS" = strace ]; then
            local s=$WORK/$kind-$name-strace
            local calls seconds
            calls=$(awk '$NF == "total" { print $4 }' "$s/strace.txt")
            seconds=$(sed -n 's/^# end after \([0-9.]*\) ms.*/\1/p' "$s/sim.log" 2>/dev/null)
            [ -z "$seconds" ] && seconds=$((IDLE_SECONDS * 1000))
            LINE[$kind.$name.sys]=$(calc per_s "$calls" "$(calc per_s "$seconds" 1000)")
        else
            LINE[$kind.$name.sys]=-
        fi
    done
}

# ---------------------------------------------------------------- 6 live view
# Time a single-threaded process has spent on a CPU, in ns (schedstat).
ticks() { awk '{ print $1 }' "/proc/$1/schedstat" 2>/dev/null; }
live_view() {
    local dir=$WORK/live trace=$WORK/line-pelitrax/Pelitrax.TRC
    mkdir -p "$dir"
    mkfifo "$dir/keys"
    local dump
    dump=$(cd "$(dirname "$BUILD/tools/dump/pelitrax-dump")" && pwd)/pelitrax-dump
    # script(1) gives the view a terminal; exec makes the view its child.
    TERM=xterm script -qfec "exec '$dump' --live '$trace'" /dev/null <"$dir/keys" >"$dir/screen.txt" 2>&1 &
    local script=$!
    exec 4>"$dir/keys"
    tail -F "$trace" >/dev/null 2>&1 &
    local tail=$!
    local view=
    for _ in $(seq 100); do
        view=$(pgrep -P "$script" | head -n 1)
        [ -n "$view" ] && [ -s "$trace" ] && break
        sleep 0.1
    done
    # The window: from 2 s after the recording began to 2 s before its end.
    sleep 2
    local window=$((LINE_SECONDS - 4))
    local v0 t0 v1 t1
    v0=$(ticks "$view")
    t0=$(ticks "$tail")
    sleep "$window"
    v1=$(ticks "$view")
    t1=$(ticks "$tail")
    printf q >&4
    exec 4>&-
    wait "$script"
    echo "status=$?" >"$dir/result.txt"
    kill "$tail" 2>/dev/null
    wait "$tail" 2>/dev/null
    {
        echo "view_cpu=$(calc share "$(calc per_s "$((v1 - v0))" 1e9)" "$window")"
        echo "tail_cpu=$(calc share "$(calc per_s "$((t1 - t0))" 1e9)" "$window")"
        echo "shown=$(grep -q 'MM[12]' "$dir/screen.txt" && echo yes || echo no)"
    } >>"$dir/result.txt"
}
if command -v script >/dev/null && command -v pgrep >/dev/null; then
    progress "live view: pelitrax-dump --live and tail -F on the recorder's trace of run 2"
    live_view &
    LIVE_PID=$!
else
    note "script(1) or pgrep missing: live view not measured"
    LIVE_PID=
fi
line_and_idle line
# line_and_idle's wait has usually reaped it already.
[ -n "$LIVE_PID" ] && wait "$LIVE_PID" 2>/dev/null
# What went onto the line, what the set-up flush took before recording began
# (the generator starts as soon as the port is opened), what was read and
# what was recorded.
L=$WORK/line-pelitrax
"$PTYBENCH" stamps "$L/sim.log" "$L/Pelitrax.TRC" >"$L/stamps.txt" 2>&1
sentChars() { sed -n 's/.* \([0-9]*\) characters written.*/\1/p' "$1"; }
LINE_SENT=$(sentChars "$L/sim.log")
LINE_FLUSHED=$(get "$L/stamps.txt" offset)
LINE_READ=$(sed -n 's/^\([0-9]*\) bytes read.*/\1/p' "$L/stdout.txt")
LINE_RECORDED=$(sed -n 's/.*read, \([0-9]*\) bytes recorded/\1/p' "$L/stdout.txt")
LINE_MISMATCH=$(get "$L/stamps.txt" mismatched)
LINE_OK=$(same "$((LINE_SENT - ${LINE_FLUSHED:-0}))" "$LINE_READ" "$LINE_RECORDED" \
    "$(get "$L/stamps.txt" recorded_chars)")
[ "${LINE_MISMATCH:-1}" = 0 ] || LINE_OK=NO
CAT_SENT=$(sentChars "$WORK/line-cat/sim.log")
CAT_READ=$(stat -c %s "$WORK/line-cat/out.bin" 2>/dev/null)
CAT_OK=$(same "$CAT_SENT" "$CAT_READ")
LINE_RATE=$(calc per_s "$LINE_SENT" "$(calc per_s "$(sed -n 's/^# end after \([0-9.]*\) ms.*/\1/p' "$L/sim.log")" 1000)")

line_and_idle idle

# ---------------------------------------------------------------- 5 decoder
DECODER=()
if [ -f "$HERE/dump_bench.sh" ]; then
    progress "decoder: bench/dump_bench.sh"
    if bash "$HERE/dump_bench.sh" "$BUILD" >"$WORK/dump_bench.txt" 2>"$WORK/dump_bench.err"; then
        mapfile -t DECODER <"$WORK/dump_bench.txt"
    else
        note "bench/dump_bench.sh failed: $(tail -n 1 "$WORK/dump_bench.err")"
    fi
else
    note "bench/dump_bench.sh not there yet: decoder not measured"
fi

# ---------------------------------------------------------------- 7 follow
FOLLOW=$WORK/follow
mkdir -p "$FOLLOW/rules" "$FOLLOW/likely"
progress "follow: $FOLLOW_SECONDS s of double packets through pty, recorder and --follow"
DUMP=$(cd "$BUILD/tools/dump" && pwd)/pelitrax-dump
FOLLOWERS=()
for dec in rules likely; do
    "$BUILD/bench/followbench" "$RECORDER" "$DUMP" "$FOLLOW_SECONDS" "$FOLLOW/$dec" \
        --decoder "$dec" >"$FOLLOW/$dec/result.txt" 2>"$FOLLOW/$dec/bench.err" &
    FOLLOWERS+=("$dec:$!")
done
for f in "${FOLLOWERS[@]}"; do
    wait "${f#*:}" || note "followbench --decoder ${f%%:*} failed: $(tail -n 1 "$FOLLOW/${f%%:*}/bench.err")"
done

# ---------------------------------------------------------------- the table
P=pelitrax
cpuVsCat=$(calc ratio "${CEIL[$P.cpu]}" "${CEIL[cat.cpu]}")
cpuVsJpn=$(calc ratio "${CEIL[$P.cpu]}" "${CEIL[jpnevulator.cpu]:-}")
lineVsCat=$(calc ratio "${LINE[line.$P.cpu]}" "${LINE[line.cat.cpu]}")
S=$L/stamps.txt
row() { printf "%-34s %14s %12s %12s %8s   %-24s %s\n" "$@"; }
peer() { [ -n "${CEIL[$1.rate]:-}" ] && fmt "$2" "${CEIL[$1.$3]}" || echo "-"; }
mrate() { [ -n "${CEIL[$1.rate]:-}" ] && fmt "$2" "$(calc per_s "${CEIL[$1.rate]}" 1e6)" || echo "-"; }

echo
echo "Pelitrax benchmarks: $(nproc) cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)), Linux $(uname -r), $(date '+%Y-%m-%d %H:%M')"
row "" pelitrax cat jpnevulator socat target verdict
row "1 ceiling: $CEILING_CHARS chars, full speed"
row "  million chars/s" "$(mrate $P 2)" "$(mrate cat 1)" "$(mrate jpnevulator 2)" "$(mrate socat 1)" \
    ">= 4.8 (1000x line)" "$(verdict ge "${CEIL[$P.rate]}" 4800000)"
row "  CPU s per million chars" "$(peer $P 4 cpu)" "$(peer cat 4 cpu)" "$(peer jpnevulator 4 cpu)" \
    "$(peer socat 4 cpu)"
row "  peak RSS, MB" "$(peer $P 2 rss)" "$(peer cat 2 rss)" "$(peer jpnevulator 2 rss)" "$(peer socat 2 rss)"
row "  sent = read = recorded" "${CEIL[$P.ok]}" "${CEIL[cat.ok]}" "${CEIL[jpnevulator.ok]:--}" \
    "${CEIL[socat.ok]:--}" "nothing lost" "$([ "${CEIL[$P.ok]}" = yes ] && echo met || echo MISSED)"
row "  CPU per char: pelitrax / peer" "" "$(fmt 1 "$cpuVsCat")" "$(fmt 3 "$cpuVsJpn")" "" \
    "<= 0.333 of jpnevulator" "$(verdict le "$cpuVsJpn" 0.3334)"
row "2 line rate: ${LINE_SECONDS} s, $(fmt 0 "$LINE_RATE") chars/s"
row "  CPU share of one core, %" "$(fmt 3 "${LINE[line.$P.cpu]}")" "$(fmt 3 "${LINE[line.cat.cpu]}")" "" "" \
    "< 1" "$(verdict le "${LINE[line.$P.cpu]}" 1)"
row "  CPU share pelitrax / cat" "" "$(fmt 2 "$lineVsCat")" "" "" "<= 2" "$(verdict le "$lineVsCat" 2)"
row "  wake-ups per s" "$(fmt 0 "${LINE[line.$P.wake]}")" "$(fmt 0 "${LINE[line.cat.wake]}")"
row "  system calls per s ($SYSCALLS)" "$(fmt 0 "${LINE[line.$P.sys]}")" "$(fmt 0 "${LINE[line.cat.sys]}")"
row "  peak RSS, MB" "$(fmt 2 "${LINE[line.$P.rss]}")" "$(fmt 2 "${LINE[line.cat.rss]}")" "" "" \
    "< 2" "$(verdict le "${LINE[line.$P.rss]}" 2)"
row "  private resident, MB" "$(fmt 2 "${LINE[line.$P.private]}")" "$(fmt 2 "${LINE[line.cat.private]}")"
row "  sent-flushed = read = recorded" "$LINE_OK" "$CAT_OK" "" "" "nothing lost" \
    "$([ "$LINE_OK" = yes ] && echo met || echo MISSED)"
row "  chars sent" "$LINE_SENT" "$CAT_SENT"
row "  flushed by the port set-up" "${LINE_FLUSHED:--}" "-"
row "  chars read / recorded" "$LINE_READ/$LINE_RECORDED" "$CAT_READ/$CAT_READ"
row "3 stamps vs send log, ms"
row "  18-char records: p99 / max" "$(fmt 2 "$(get "$S" full_p99_ms)") / $(fmt 2 "$(get "$S" full_max_ms)")" \
    "" "" "" "p99 <= 2" "$(verdict le "$(get "$S" full_p99_ms)" 2)"
row "  all records: median lateness" "$(fmt 2 "$(get "$S" all_median_ms)")" "" "" "" "<= 3" \
    "$(verdict le "$(get "$S" all_median_ms)" 3)"
row "  all records: p99 / max" "$(fmt 2 "$(get "$S" all_p99_ms)") / $(fmt 2 "$(get "$S" all_max_ms)")" \
    "" "" "" "max <= 12 (10 + 2)" "$(verdict le "$(get "$S" all_max_ms)" 12)"
row "  records: 18-char / shorter" "$(get "$S" full_n) / $(get "$S" short_n)"
row "4 idle: ${IDLE_SECONDS} s, no signal"
row "  CPU share of one core, %" "$(fmt 3 "${LINE[idle.$P.cpu]}")" "$(fmt 3 "${LINE[idle.cat.cpu]}")"
row "  wake-ups per s" "$(fmt 1 "${LINE[idle.$P.wake]}")" "$(fmt 1 "${LINE[idle.cat.wake]}")" "" "" \
    "<= 2" "$(verdict le "${LINE[idle.$P.wake]}" 2)"
row "  system calls per s ($SYSCALLS)" "$(fmt 0 "${LINE[idle.$P.sys]}")" "$(fmt 0 "${LINE[idle.cat.sys]}")"
row "  beside, a bare 10 ms poll loop (a read time-out that never rests):"
row "    CPU % / wake-ups/s / calls/s" "$(fmt 3 "${LINE[idle.poll10.cpu]}") / $(fmt 0 "${LINE[idle.poll10.wake]}") / $(fmt 0 "${LINE[idle.poll10.sys]}")"
if [ ${#DECODER[@]} -gt 0 ]; then
    row "5 decoder (bench/dump_bench.sh)"
    for line in "${DECODER[@]}"; do echo "  $line"; done
fi
if [ -n "$LIVE_PID" ]; then
    R=$WORK/live/result.txt
    liveVsTail=$(calc ratio "$(get "$R" view_cpu)" "$(get "$R" tail_cpu)")
    row "6 live view on run 2's trace" "--live" "tail -F"
    row "  CPU share of one core, %" "$(fmt 3 "$(get "$R" view_cpu)")" "$(fmt 3 "$(get "$R" tail_cpu)")" "" "" \
        "< 2" "$(verdict le "$(get "$R" view_cpu)" 2)"
    row "  CPU share --live / tail -F" "" "$(fmt 1 "$liveVsTail")"
    row "  CPU share --live / pelitrax" "$(fmt 2 "$(calc ratio "$(get "$R" view_cpu)" "${LINE[line.$P.cpu]}")")"
    row "  ended by q: status / locos shown" "$(get "$R" status) / $(get "$R" shown)"
fi
F=$FOLLOW/rules/result.txt
G=$FOLLOW/likely/result.txt
row "7 follow: ${FOLLOW_SECONDS} s, pty -> recorder -> --follow" "rules" "likely"
row "  double packets sent / shown" "$(get "$F" sent) / $(get "$F" shown)" \
    "$(get "$G" sent) / $(get "$G" shown)"
row "  lines about no packet sent there" "$(get "$F" unmatched)" "$(get "$G" unmatched)" "" "" "0"
row "  delay, ms: median" "$(fmt 1 "$(get "$F" median_ms)")" "$(fmt 1 "$(get "$G" median_ms)")"
row "  delay, ms: p99" "$(fmt 1 "$(get "$F" p99_ms)")" "$(fmt 1 "$(get "$G" p99_ms)")" "" "" "<= 500" \
    "$(verdict le "$(get "$F" p99_ms)" 500)"
row "  delay, ms: worst" "$(fmt 1 "$(get "$F" worst_ms)")" "$(fmt 1 "$(get "$G" worst_ms)")" "" "" \
    "<= 1000" "$(verdict le "$(get "$F" worst_ms)" 1000)"
for n in "${NOTES[@]}"; do echo "note: $n"; done
[ "${CEIL[$P.ok]}" = yes ] || echo "note: ceiling counts sent/read/recorded: ${CEIL[$P.counts]}"

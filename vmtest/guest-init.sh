#!/bin/sh
# The guest's /init: runs the VM test's cases on the guest's own serial
# ports and reports on its console (ttyS0), one line each, for the host
# side (vmtest/run.sh):
#   @@ ready N          the recorder of case N waits for the host's signal
#   @@ ok N WHAT        a check of case N held
#   @@ bad N WHAT       a check of case N failed, with what was seen
#   @@ data N HEX       the characters that the trace of case N holds
#   @@ unplug ID        the host is to unplug QEMU's device ID now
#   @@ end N            case N is over
#   @@ done             all cases are over; the guest powers off
# The host answers a ready or an unplug with one line on the console:
# "go COUNT" once it has sent COUNT characters into the guest's ttyS1.
# Everything waits for an event with a time-out; nothing waits for a time.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp && mount -t tmpfs tmpfs /tmp
# The host's answers come in on the console; its echo would garble the
# report lines.
stty -echo
# The USB host and the adapter's driver, in the order of their
# dependencies; the adapter shows up while the 8250 cases run.
for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    insmod /lib/modules/$module.ko || echo "@@ note insmod $module failed"
done

UART=/dev/ttyS1
# Every COM name points at one of the guest's ports or at nothing, so that
# no case can reach the console on ttyS0.
for n in 1 2 3 4 5 6 7 8; do export PELITRAX_COM$n=/nonexistent/com$n; done
export PELITRAX_COM2=$UART PELITRAX_COM1=/dev/ttyUSB0

say() { echo "@@ $*"; }
check() { # case what command...: ok or bad with the command's output
    c=$1 what=$2
    shift 2
    if out=$("$@" 2>&1); then say ok "$c" "$what"; else say bad "$c" "$what: $out"; fi
}
# Waits for a command to succeed, 20 tries a second, up to SECONDS.
wait_for() {
    tries=$(($1 * 20))
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.05
    done
}
has() { grep -qxF -- "$2" "$1" || { echo "$1:" $(cat "$1") && return 1; }; }
# The recorder writes the trace's header once the port is programmed and
# flushed, right before its first read.  (Its standard output is a file
# here, and so written only at the end.)
started() { [ "$(stat -c %s "$1/Pelitrax.TRC" 2>/dev/null)" -ge 7 ] 2>/dev/null; }
# Waits for the host's "go COUNT" and leaves COUNT in $sent.
await_go() {
    sent=
    while read -r word sent; do [ "$word" = go ] && return 0; done
    return 1
}
chars_in() { pelitrax-vmguest trace "$1" | cut -d' ' -f2; }
holds() { [ "$(chars_in "$1")" -ge "$2" ] 2>/dev/null; }
received_ttyS1() { sed -n 's/^1: .* rx:\([0-9]*\).*/\1/p' /proc/tty/driver/serial; }
rx_reached() { [ "$(received_ttyS1)" -ge "$1" ]; }
modem_lines_ttyS1() { sed -n 's/^1: .* \([A-Z|]*\)$/\1/p' /proc/tty/driver/serial; }
rts_on_dtr_off() {
    lines="|$(modem_lines_ttyS1)|"
    case $lines in *"|RTS|"*) ;; *) echo "lines $lines" && return 1 ;; esac
    case $lines in *"|DTR|"*) echo "lines $lines" && return 1 ;; esac
}
stty_has() { # device word...: every word in stty -a
    all=" $(stty -F "$1" -a | tr '\n;' '  ') "
    shift
    for w in "$@"; do
        case $all in *" $w "*) ;; *) echo "no '$w' in:$all" && return 1 ;; esac
    done
}
file_is() { [ "$(cat "$1")" = "$2" ] || { echo "$1 holds '$(cat "$1")'" && return 1; }; }
same() { [ "$1" = "$2" ] || { echo "'$1', not '$2'" && return 1; }; }
not() { ! "$@"; }

# Starts the recorder on COMn in folder DIR; leaves its pid in $pid.
start_recorder() { # dir n [command prefix]
    mkdir -p "$1"
    (cd "$1" && exec $3 /bin/pelitrax "$2" </dev/null >out 2>err) &
    pid=$!
    wait_for 20 started "$1"
}
# Ends the recorder of $pid with SIGTERM; its exit status in $status.
stop_recorder() {
    kill -TERM "$pid"
    wait "$pid"
    status=$?
}
# The summary lines for COUNT characters in a trace of RECORDS records.
summary_counts() { # dir count
    records=$(pelitrax-vmguest trace "$1/Pelitrax.TRC" | cut -d' ' -f1)
    has "$1/out" "$2 bytes read, $2 bytes recorded" &&
        grep -q "^$records packets, average " "$1/out" &&
        grep -q ", 0 receive errors, " "$1/out" || { cat "$1/out" && return 1; }
}
# Everything the host sent in is in the trace, then the recorder ends.
record_and_report() { # case dir
    if wait_for 60 holds "$2/Pelitrax.TRC" "$sent"; then
        say ok "$1" "the trace holds $sent characters"
    else
        say bad "$1" "the trace holds $(chars_in "$2/Pelitrax.TRC") of $sent characters"
    fi
    stop_recorder
    check "$1" "exit status 0 after SIGTERM" [ "$status" -eq 0 ]
    check "$1" "summary counts" summary_counts "$2" "$sent"
    say data "$1" "$(pelitrax-vmguest trace "$2/Pelitrax.TRC" | cut -d' ' -f3)"
}

# 1: a recording fed by the host, and the port as the driver has it.
check 1 "ttyS1 is a 16550A" grep -q '^1: uart:16550A' /proc/tty/driver/serial
if start_recorder /tmp/c1 2; then
    # The modem lines first: every further open of the port (stty's too)
    # raises DTR and RTS in the kernel's tty layer.
    check 1 "RTS on, DTR off" rts_on_dtr_off
    check 1 "38400 cs6 -parenb -cstopb raw" stty_has $UART speed 38400 cs6 -parenb -cstopb \
        -crtscts -ixon -ixoff -icanon -echo -istrip -inpck "min = 1" "time = 0"
    check 1 "rx_trig_bytes 4" file_is /sys/class/tty/ttyS1/rx_trig_bytes 4
    say ready 1
    await_go
    record_and_report 1 /tmp/c1
else
    say bad 1 "the recorder did not start: $(cat /tmp/c1/out /tmp/c1/err)"
fi
say end 1

# 2: a flood while the recorder is stopped, then let go.
if start_recorder /tmp/c2 2; then
    before=$(received_ttyS1)
    kill -STOP "$pid"
    say ready 2
    await_go
    if wait_for 60 rx_reached $((before + sent)); then
        say ok 2 "the driver took all $sent characters while the recorder was stopped"
    else
        say bad 2 "the driver took $(($(received_ttyS1) - before)) of $sent characters"
    fi
    kill -CONT "$pid"
    record_and_report 2 /tmp/c2
else
    say bad 2 "the recorder did not start: $(cat /tmp/c2/out /tmp/c2/err)"
fi
say end 2

# 3: a second recorder on the port that the first one holds.
if start_recorder /tmp/c3 2; then
    first=$pid
    mkdir -p /tmp/c3b
    (cd /tmp/c3b && exec pelitrax 2 </dev/null >out 2>err)
    check 3 "the second one ends with status 1" [ $? -eq 1 ]
    check 3 "COM2: DosOpen: rc=32" has /tmp/c3b/out "COM2: DosOpen: rc=32"
    check 3 "the second one made no trace" [ ! -e /tmp/c3b/Pelitrax.TRC ]
    check 3 "the first one still runs" kill -0 "$first"
    say ready 3
    await_go
    record_and_report 3 /tmp/c3
else
    say bad 3 "the recorder did not start: $(cat /tmp/c3/out /tmp/c3/err)"
fi
say end 3

# 5: an ordinary user, who may use the port but not set the trigger level.
chmod 666 $UART
echo 8 >/sys/class/tty/ttyS1/rx_trig_bytes
mkdir -p /tmp/c5 && chmod 777 /tmp/c5
trigger_message="COM2: receive trigger level is 8 characters, not 4: Permission denied"
if start_recorder /tmp/c5 2 "pelitrax-vmguest asuser 1000"; then
    check 5 "the level stays 8" file_is /sys/class/tty/ttyS1/rx_trig_bytes 8
    check 5 "said once" same "$(grep -c 'trigger level' /tmp/c5/err)" 1
    check 5 "the message" has /tmp/c5/err "$trigger_message"
    stop_recorder
    check 5 "exit status 0" [ "$status" -eq 0 ]
    # trigger 8 characters (bits 5-6 = 10), wait-for-something, FIFO enabled
    check 5 "the DCB tells 8 characters" \
        same "$(pelitrax-vmguest asuser 1000 /bin/pelitrax-vmguest dcb 2 2>/dev/null)" fbTimeout=0x54
    check 5 "as root the DCB tells 4" same "$(pelitrax-vmguest dcb 2)" fbTimeout=0x34
else
    say bad 5 "the recorder did not start: $(cat /tmp/c5/out /tmp/c5/err)"
fi
chmod 600 $UART
say end 5

# 4: a UART without FIFO (a 16450, PORT_16450 = 2) is refused, untouched.
stty -F $UART 9600 cs8 icanon echo ixon
settings=$(stty -F $UART -g)
if pelitrax-vmguest uart $UART 2; then
    mkdir -p /tmp/c4
    (cd /tmp/c4 && exec pelitrax 2 </dev/null >out 2>err)
    check 4 "exit status 1" [ $? -eq 1 ]
    printf 'Pelitrax requires a buffered COM-port, but COM2 has no UART with FIFO buffer\n\n' \
        >/tmp/c4/expected
    check 4 "the FIFO message on stderr" cmp /tmp/c4/expected /tmp/c4/err
    check 4 "Pelitrax terminated." has /tmp/c4/out "Pelitrax terminated."
    check 4 "no trace" [ ! -e /tmp/c4/Pelitrax.TRC ]
    check 4 "stty -g as before" same "$(stty -F $UART -g)" "$settings"
    pelitrax-vmguest uart $UART 4 # back to a 16550A
else
    say bad 4 "the UART type could not be set"
fi
say end 4

# 6 and 7: the FTDI adapter of QEMU's usb-serial, through the xHCI host.
usb_ready() { [ -c /dev/ttyUSB0 ]; }
if wait_for 30 usb_ready; then
    mkdir -p /tmp/c6
    (cd /tmp/c6 && exec pelitrax 1 </dev/null >out 2>err)
    check 6 "exit status 1" [ $? -eq 1 ]
    check 6 "COM1: LineCtrl: rc=87" has /tmp/c6/out "COM1: LineCtrl: rc=87"
    check 6 "no trace" [ ! -e /tmp/c6/Pelitrax.TRC ]
    say end 6

    pelitrax-vmguest hangup 1 >/tmp/c7 2>&1 &
    reader=$!
    if wait_for 20 grep -q '^@@ reading' /tmp/c7; then
        say unplug adapter
        await_go
        if wait_for 30 grep -q '^rc=' /tmp/c7; then
            check 7 "the read after the unplug fails with rc=21" grep -q '^rc=21 ' /tmp/c7
        else
            say bad 7 "reads go on after the unplug: $(cat /tmp/c7)"
            kill "$reader"
        fi
        wait "$reader"
        check 7 "the port is gone" [ ! -e /dev/ttyUSB0 ]
    else
        say bad 7 "the port could not be read: $(cat /tmp/c7)"
    fi
    say end 7
else
    say bad 6 "no /dev/ttyUSB0: $(dmesg | grep -i -e usb -e ftdi | tail -5)"
    say end 6
    say bad 7 "no /dev/ttyUSB0"
    say end 7
fi

# 8: the recorder itself on a port that goes away: a 16550A on a PCI card,
# unplugged (ACPI hot-plug) while it records.
pci_tty() {
    for t in /sys/bus/pci/devices/*/tty/ttyS*; do
        [ -e "$t" ] && echo "${t##*/}" && return 0
    done
    return 1
}
ended() { [ ! -d "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status"; }
if wait_for 10 pci_tty; then
    card=/dev/$(pci_tty)
    export PELITRAX_COM3=$card
    if start_recorder /tmp/c8 3; then
        say unplug card
        await_go
        if wait_for 30 ended "$pid"; then
            wait "$pid"
            check 8 "exit status 0" same $? 0
            check 8 "one DosRead message" same "$(grep -c 'DosRead: ' /tmp/c8/out)" 1
            check 8 "COM3: DosRead: rc=21" has /tmp/c8/out "COM3: DosRead: rc=21"
            check 8 "the summary" grep -q '^Recordingtime ' /tmp/c8/out
            check 8 "Pelitrax terminated." has /tmp/c8/out "Pelitrax terminated."
            # (the 8250 driver gives the slot of the name back to a legacy port)
            check 8 "the card is gone" not pci_tty
        else
            say bad 8 "the recorder still runs after the unplug"
            kill -KILL "$pid"
        fi
    else
        say bad 8 "the recorder did not start: $(cat /tmp/c8/out /tmp/c8/err)"
    fi
else
    say bad 8 "no 8250 port on the PCI card: $(ls /sys/bus/pci/devices/*/)"
fi
say end 8

say done
poweroff -f

#!/usr/bin/env bash
# The recorder on the kernel's own serial drivers, in a QEMU guest.
#
#   vmtest/run.sh BUILD        (make vmtest runs it on build/)
#
# Builds an initramfs (busybox, the recorder and the guest helper of BUILD
# with the shared libraries they link, the USB modules, vmtest/guest-init.sh
# as /init) for a Debian kernel, boots it under QEMU without KVM and plays
# the host's side of the cases that the guest runs:
#   - the guest's console (ttyS0) is this script's pipe to QEMU: the guest
#     reports there with "@@ " lines and reads the host's answers;
#   - the guest's ttyS1, a 16550A driven by the 8250 driver, is the unix
#     socket line.sock, which the host feeds with pelitrax-sim or plain
#     bytes through one connection that stays open for the whole run;
#   - an FTDI adapter (QEMU usb-serial on an xHCI controller, the guest's
#     ttyUSB0 through ftdi_sio), unplugged through the QEMU monitor;
#   - a 16550A on a PCI card (QEMU pci-serial, the 8250_pci driver), also
#     unplugged, while the recorder records from it.
# Every step waits for the guest's report, with a time-out; nothing waits
# for a time.  One PASS or FAIL line per case, then "N passed, N failed";
# the exit status is 1 when a case failed or none ran, 2 on a set-up error.
#
# The kernel package is fetched with apt-get download and unpacked with
# dpkg -x into BUILD/vmtest-cache, never installed; a rerun finds it there.
# Needs qemu-system-x86, busybox-static, cpio and socat (see .ci/run).
#
# Any command that fails outside a test of its own ends the run as a set-up
# error, with the line it was on, before it can show later as a guest
# that gave no result.  QEMU and the host's line feeders end with the
# script, however it ends.
set -Eeuo pipefail
trap 'echo "vmtest: line $LINENO: $BASH_COMMAND failed" >&2; exit 2' ERR

build=$(realpath "${1:-build}")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=$build/vmtest-cache
work=$build/vmtest-run
# The whole run, boot included, takes well under a minute here; this is
# the limit for a guest that hangs.
limit_seconds=${PELITRAX_VMTEST_LIMIT:-240}
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)

die() {
    echo "vmtest: $*" >&2
    exit 2
}

qemu_pid=""
stop_qemu() {
    [ -n "$qemu_pid" ] || return 0
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=""
}
trap stop_qemu EXIT
# A write to a guest that is gone fails (an error, not the end of the script).
trap 'exit 2' INT TERM HUP PIPE

for tool in qemu-system-x86_64 cpio socat apt-get dpkg gzip; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install qemu-system-x86 cpio socat)"
done
[ -x /bin/busybox ] || die "/bin/busybox is missing (apt-get install busybox-static)"
for program in "$build/pelitrax" "$build/vmtest/pelitrax-vmguest" "$build/tools/sim/pelitrax-sim"; do
    [ -x "$program" ] || die "$program is missing: build first (make)"
done

# The kernel of Debian's linux-image-amd64 (the 8250 driver built in, the
# USB host and serial drivers as modules): vmlinuz and the modules above.
fetch_kernel() {
    [ -f "$cache/kernel/vmlinuz" ] && return 0
    mkdir -p "$cache/debs" "$cache/kernel/modules"
    local package
    # sed ends at the first match itself: head would cut the pipe (pipefail).
    package=$(apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n '/^ *Depends: \(linux-image-[0-9][^ ]*\)$/{s//\1/p;q}') || true
    [ -n "$package" ] || die "apt-cache knows no linux-image-amd64 (run apt-get update)"
    if ! ls "$cache/debs/${package}"_*.deb >/dev/null 2>&1; then
        echo "vmtest: downloading $package into $cache/debs"
        # As root apt warns that its _apt user cannot write here; harmless.
        (cd "$cache/debs" && apt-get download "$package") >"$cache/download.log" 2>&1 ||
            die "apt-get download $package failed: $(cat "$cache/download.log")"
    fi
    local unpacked
    unpacked=$(mktemp -d "$cache/unpack.XXXXXX")
    dpkg -x "$cache/debs/${package}"_*.deb "$unpacked" || die "dpkg -x failed"
    local module file
    for module in "${modules[@]}"; do
        file=$(find "$unpacked/lib/modules" -name "$module.ko*" -print -quit)
        [ -n "$file" ] || die "$package has no $module module"
        case $file in
        *.xz) xz -dc "$file" >"$cache/kernel/modules/$module.ko" ;;
        *) cp "$file" "$cache/kernel/modules/$module.ko" ;;
        esac
    done
    cp "$unpacked"/boot/vmlinuz-* "$cache/kernel/vmlinuz.part"
    mv "$cache/kernel/vmlinuz.part" "$cache/kernel/vmlinuz"
    rm -rf "$unpacked"
}

# Copies a program with the shared libraries it links, at their own paths.
copy_with_libraries() { # program root
    cp "$1" "$2/bin/"
    local libraries library
    libraries=$(ldd "$1" | grep -o '/[^ ]*')
    while IFS= read -r library; do
        mkdir -p "$2$(dirname "$library")"
        cp -L "$library" "$2$library"
    done <<<"$libraries"
}

make_initramfs() {
    local root=$work/root
    rm -rf "$root"
    mkdir -p "$root"/{bin,lib/modules,proc,sys,dev,tmp}
    cp /bin/busybox "$root/bin/busybox"
    ln -s busybox "$root/bin/sh" # for /init's #!; /init installs the rest
    copy_with_libraries "$build/pelitrax" "$root"
    copy_with_libraries "$build/vmtest/pelitrax-vmguest" "$root"
    cp "$cache"/kernel/modules/*.ko "$root/lib/modules/"
    cp "$source_dir/vmtest/guest-init.sh" "$root/init"
    chmod 755 "$root/init"
    (cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.gz"
}

fetch_kernel
rm -rf "$work"
mkdir -p "$work"
make_initramfs

# What each case shows; a case passes when the guest reported at least one
# check, none of them failed, and its trace holds what the host sent.
declare -A title=(
    [1]="8250: a recording fed by the host, 38400 cs6, trigger level 4, RTS on and DTR off"
    [2]="8250: a flood while the recorder is stopped, nothing lost"
    [3]="8250: a second recorder gets rc=32, the first goes on"
    [4]="8250: a UART without FIFO is refused and keeps every setting"
    [5]="8250: a trigger level that cannot be set is told once, the DCB tells the truth"
    [6]="FTDI: 6 data bits refused with LineCtrl rc=87"
    [7]="FTDI: the adapter unplugged while the port is read: rc=21 at once"
    [8]="8250 on PCI: the card unplugged while recording: one message, the summary, exit 0"
)
declare -A checks=() failures=() sent_file=()
passed=0
failed=0

# QEMU runs in the run's folder and names its sockets there: an option value
# such as path= ends at a comma, and socat's addresses do too, so a folder
# with a comma in its name would cut the path short.
coproc QEMU {
    cd "$work" && exec qemu-system-x86_64 -machine pc -accel tcg -m 512 -smp 1 -nodefaults -no-reboot \
        -display none -kernel "$cache/kernel/vmlinuz" -initrd "$work/initrd.gz" \
        -append "console=ttyS0 loglevel=3 panic=-1 rdinit=/init" \
        -chardev stdio,id=console,signal=off -serial chardev:console \
        -chardev socket,id=line,path=line.sock,server=on,wait=off -serial chardev:line \
        -device qemu-xhci,id=xhci \
        -chardev socket,id=usbline,path=usb.sock,server=on,wait=off \
        -device usb-serial,id=adapter,chardev=usbline,bus=xhci.0 \
        -chardev socket,id=pciline,path=pci.sock,server=on,wait=off \
        -device pci-serial,id=card,chardev=pciline \
        -chardev socket,id=monitor,path=monitor.sock,server=on,wait=off -mon chardev=monitor \
        2>qemu.log
}
# shellcheck disable=SC2153 # QEMU_PID is set by coproc
qemu_pid=$QEMU_PID
exec {to_guest}>&"${QEMU[1]}" {from_guest}<&"${QEMU[0]}"
started=$SECONDS

# QEMU listens on its sockets before the guest starts.
for _ in $(seq 100); do
    [ -S "$work/line.sock" ] && [ -S "$work/monitor.sock" ] && break
    kill -0 "$qemu_pid" 2>/dev/null || break
    sleep 0.1
done
[ -S "$work/line.sock" ] || die "QEMU did not start: $(cat "$work/qemu.log")"
# One connection for the whole run: a socket that closes while QEMU still
# holds data for the UART may lose that data.
exec {line}> >(cd "$work" && exec socat -u - UNIX-CONNECT:line.sock)
# QEMU plugs its usb-serial adapter in only while its socket is connected.
exec {usb_line}> >(cd "$work" && exec socat -u - UNIX-CONNECT:usb.sock)

answer() { echo "go $1" >&"$to_guest"; }

# The host's side of each "ready": send, then tell the guest how much.
feed() { # case
    local file=$work/sent$1
    case $1 in
    1) "$build/tools/sim/pelitrax-sim" --device - --count 120 \
        "loco 12 mm2 speed 7 forward; loco 3 mm1 speed 2; accessory 5 red on" | tee "$file" >&"$line" ;;
    2) # 12032 characters, 0 to 63 over and over: a lost or doubled
        # character shows as a break in the pattern.  At the line's 4800
        # characters a second that is 2.5 s of signal; QEMU hands them to
        # the UART as fast as the guest takes them.
        local pattern="" i
        for i in $(seq 0 63); do pattern+=$(printf '\\%03o' "$i"); done
        # shellcheck disable=SC2059 # the pattern is the format: its escapes
        for i in $(seq 188); do printf "$pattern"; done >"$file"
        cat "$file" >&"$line" ;;
    3) "$build/tools/sim/pelitrax-sim" --device - --count 40 \
        "loco 80 mm2 speed 14 reverse; accessory 200 green on" | tee "$file" >&"$line" ;;
    esac
    sent_file[$1]=$file
    answer "$(stat -c %s "$file")"
}

unplug() { # QEMU device id
    # A device that stays is the guest's case to find and report.
    (cd "$work" && echo "device_del $1" | socat - UNIX-CONNECT:monitor.sock) \
        >>"$work/monitor.log" 2>&1 || echo "vmtest: device_del $1 failed (see $work/monitor.log)" >&2
    answer 0
}

compare_data() { # case hex
    local expected
    expected=$(od -An -v -tx1 "${sent_file[$1]}" | tr -d ' \n')
    [ -n "$expected" ] || expected=-
    if [ "$2" = "$expected" ]; then
        checks[$1]=$((${checks[$1]:-0} + 1))
    else
        failures[$1]+="; the trace holds other characters than were sent (${#2} against ${#expected} hex digits)"
    fi
}

verdict() { # case
    local n=$1
    if [ "${checks[$n]:-0}" -gt 0 ] && [ -z "${failures[$n]:-}" ] &&
        { [ -z "${sent_file[$n]:-}" ] || [ "${data_seen[$n]:-}" = yes ]; }; then
        echo "PASS $n ${title[$n]}"
        passed=$((passed + 1))
    else
        echo "FAIL $n ${title[$n]}${failures[$n]:-; no checks reported}"
        failed=$((failed + 1))
    fi
    ended[$n]=yes
}

declare -A data_seen=() ended=()
while :; do
    remaining=$((limit_seconds - (SECONDS - started)))
    [ "$remaining" -gt 0 ] || { echo "vmtest: no end after $limit_seconds s" >&2 && break; }
    IFS= read -r -t "$remaining" report <&"$from_guest" || break
    report=${report%$'\r'}
    echo "$report" >>"$work/console.log"
    # The guest's words, never globbed against the host's folder: "@@ KIND CASE ...".
    read -r -a words <<<"$report"
    n=${words[2]:-?}
    case $report in
    "@@ ok "*) checks[$n]=$((${checks[$n]:-0} + 1)) ;;
    "@@ bad "*) failures[$n]+="; ${report#"@@ bad $n "}" ;;
    "@@ ready "*) feed "${report#@@ ready }" ;;
    "@@ data "*)
        data_seen[$n]=yes
        compare_data "$n" "${words[3]:-}"
        ;;
    "@@ unplug "*) unplug "${report#@@ unplug }" ;;
    "@@ end "*) verdict "${report#@@ end }" ;;
    "@@ done") break ;;
    esac
done

exec {line}>&- {usb_line}>&-
for n in 1 2 3 4 5 6 7 8; do
    [ -n "${ended[$n]:-}" ] || {
        echo "FAIL $n ${title[$n]}; the guest gave no result (see $work/console.log)"
        failed=$((failed + 1))
    }
done
# The guest powers off after its last case; a guest that hung is ended.
for _ in $(seq 50); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.1; done
stop_qemu
echo "vmtest: $((SECONDS - started)) s from the start of QEMU to its end"
echo "vmtest: $passed passed, $failed failed"
{ [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]; } || exit 1

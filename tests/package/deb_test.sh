#!/usr/bin/env bash
# The Debian package as `make deb` builds it, unpacked into a temporary root
# with dpkg -x (nothing is installed on the machine): it holds the three
# programs, their man pages and the decoder's page compressed, the
# copyright file and the changelog, and each program runs from there.  Each
# man page formats without a warning from man, and lintian (where
# installed) finds nothing but what the package's overrides explain.
#
#   tests/package/deb_test.sh BUILD_DIR VERSION
#
# A program whose --help names --version is run with it and must print its
# version; one that has no --version yet must name itself in its --help.
# The recorder is also run with a COM port that does not exist: it prints
# its banner with the version, reports the port and ends with status 1, as
# nothing was recorded.  Exit 77 (skipped) without cpack, dpkg-deb or man.
set -u
build=$1
version=$2
for tool in cpack dpkg-deb man; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
work=$(mktemp -d /tmp/pelitrax-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"

# Exactly the programs, the man pages and the decoder's rule of trust
# (gzipped, as Debian policy wants), the copyright file, the changelog and
# lintian's overrides.
pages=(man1/pelitrax.1 man1/pelitrax-dump.1 man1/pelitrax-sim.1 man5/pelitrax-trace.5)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort >"$work/files"
{
    printf '%s\n' usr/bin/pelitrax usr/bin/pelitrax-dump usr/bin/pelitrax-sim \
        usr/share/doc/pelitrax/copyright usr/share/doc/pelitrax/changelog.gz \
        usr/share/doc/pelitrax/decoder.md.gz \
        usr/share/lintian/overrides/pelitrax
    printf 'usr/share/man/%s.gz\n' "${pages[@]}"
} | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package's files"

root=$work/root
dpkg -x "$deb" "$root" || fail "dpkg -x"

# The copyright file in the machine-readable format, the changelog's
# version the package's.
doc=$root/usr/share/doc/pelitrax
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright: not the machine-readable format: $(head -n 1 "$doc/copyright")"
grep -q '^Files: \*$' "$doc/copyright" || fail "copyright: no Files: * paragraph"
top=$(gzip -dc "$doc/changelog.gz" | head -n 1)
case $top in "pelitrax ($version) "*) ;; *) fail "changelog begins: $top" ;; esac
gzip -dc "$doc/decoder.md.gz" | head -n 1 | grep -q '^# ' || fail "decoder.md.gz: no page"

# Every page gzipped, and formatted by man without a single warning (a
# macro it does not know, a line it cannot break, a bad escape).
for page in "${pages[@]}"; do
    file=$root/usr/share/man/$page.gz
    gzip -t "$file" || fail "$page.gz is no gzip file"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings -l $page.gz: $warnings"
    echo "man page $page: no warnings"
done

# lintian, where installed (.ci/run installs it): no error or warning but
# those the package's overrides explain.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log"; fail "lintian"; }
    echo "lintian: clean"
else
    echo "lintian: not installed, not run"
fi

# No real port is ever opened: every COM name points where nothing is.
for n in 1 2 3 4 5 6 7 8; do export "PELITRAX_COM$n=$work/no-such-port"; done

for program in pelitrax-dump pelitrax-sim pelitrax; do
    binary=$root/usr/bin/$program
    [ -x "$binary" ] || fail "$program is not executable"
    help=$(cd "$work" && "$binary" --help </dev/null 2>&1)
    if printf '%s' "$help" | grep -q -- '--version'; then
        out=$("$binary" --version </dev/null 2>&1) || fail "$program --version: exit $?: $out"
        case $out in *"$version"*) ;; *) fail "$program --version printed: $out" ;; esac
        echo "$program --version: $out"
    else
        case $help in *"$program"*) ;; *) fail "$program --help printed: $help" ;; esac
        echo "$program (no --version): --help runs"
    fi
done

out=$(cd "$work" && "$root/usr/bin/pelitrax" 1 </dev/null 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "pelitrax 1 without a port: exit $status, not 1: $out"
first=${out%%$'\n'*}
case $first in "Pelitrax version $version - "*) ;; *) fail "pelitrax banner: $first" ;; esac
case $out in *"COM1: DosOpen: rc=2"*"Pelitrax terminated."*) ;;
    *) fail "pelitrax 1 printed: $out" ;; esac
echo "pelitrax 1 without a port: banner '$first', exit 1"
echo "ok"

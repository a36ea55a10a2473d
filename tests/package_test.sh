#!/usr/bin/env bash
# The Debian package: built from the build folder, unpacked into a scratch root, and the
# program, its manual page and its completion used from there.
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || fail "libc6 missing from Depends"
# libcrypto is loaded at the first hash, ncursesw with the full screen, unseen by dpkg-shlibdeps.
[[ $depends == *libssl3* ]] || fail "libssl3 missing from Depends"
[[ $depends == *libncursesw6* ]] || fail "libncursesw6 missing from Depends"
[[ $depends == *zlib1g* ]] || fail "zlib1g missing from Depends"

root=$work/root
dpkg-deb -x "$deb" "$root"
flox=$root/usr/bin/flox
[[ -x $flox ]] || fail "no usr/bin/flox"
# libdsk is linked in and ncursesw loaded with the full screen: a shared library beyond
# the C library would cost every run its loading again.
needed=$(LC_ALL=C readelf -dW "$flox" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
         grep -vxE 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2' | tr '\n' ' ' || true)
[[ -z $needed ]] || fail "links shared libraries beyond the C library: $needed"
version=$(dpkg-deb -f "$deb" Version)
[[ $("$flox" --version) == *"$version" ]] || fail "flox --version does not say $version"

# Every catalogue code is in the manual page (compressed, as Debian keeps them), which
# renders without warnings.
packed=$root/usr/share/man/man1/flox.1.gz
[[ -f $packed ]] || fail "no compressed manual page"
page=$work/flox.1
gzip -dc "$packed" >"$page"
codes=$("$flox" --list | cut -c1-3)
[[ $(wc -l <<<"$codes") == 114 ]] || fail "flox --list does not list 114 entries"
page_codes=$(grep -A1 '^\.TP$' "$page" | sed -n 's/^\.B \([0-9][0-9][0-9]\)$/\1/p')
[[ $codes == "$page_codes" ]] || fail "the manual page's codes differ from flox --list"
warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff: $warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'DOS 1,44 Mo' || fail "manual page does not render the tables"

# What Debian asks of a package: the copyright in its machine-readable form, a changelog, a
# maintainer, a stripped program; lintian finds no error.
doc=$root/usr/share/doc/flox
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "no machine-readable copyright"
gzip -t "$doc/changelog.gz" || fail "no compressed changelog"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer == *"<"*"@"*">" && $maintainer != *localhost* ]] || fail "maintainer: $maintainer"
file "$flox" 2>/dev/null | grep -q 'not stripped' && fail "the program is not stripped"
if command -v lintian >/dev/null; then
    errors=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep '^E:' || true)
    [[ -z $errors ]] || fail "lintian: $errors"
fi

# One extraction by the installed program.
if command -v mformat >/dev/null; then
    mkdir "$work/files"
    head -c 3000 /dev/urandom >"$work/files/DATA.BIN"
    printf 'from the package\r\n' >"$work/files/NOTE.TXT"
    mformat -C -f 1440 -i "$work/disk.img" ::
    mcopy -i "$work/disk.img" "$work/files/DATA.BIN" "$work/files/NOTE.TXT" ::
    "$flox" --image="$work/disk.img" --format=516 --output="$work/out" </dev/null >/dev/null ||
        fail "extraction exited $?"
    cmp "$work/files/DATA.BIN" "$work/out/DATA.BIN" || fail "DATA.BIN differs"
    cmp "$work/files/NOTE.TXT" "$work/out/NOTE.TXT" || fail "NOTE.TXT differs"
    # The manifest's SHA-256, from the library loaded when the first hash is asked for.
    "$flox" --image="$work/disk.img" --format=516 --output="$work/out2" --manifest="$work/manifest.json" </dev/null \
        >"$work/manifest.log" 2>&1 || { cat "$work/manifest.log" >&2; fail "manifest run exited"; }
    sum=$(sha256sum "$work/files/DATA.BIN" | cut -d' ' -f1)
    grep -q "\"$sum\"" "$work/manifest.json" || fail "the manifest lacks the SHA-256 of DATA.BIN"
    # ... which is libcrypto where the package's Depends put it, and nothing without a hash.
    LD_DEBUG=files "$flox" --image="$work/disk.img" --format=516 --output="$work/out3" \
        --manifest="$work/manifest3.json" </dev/null >"$work/loads.log" 2>&1 || fail "manifest run exited"
    grep -q 'file=libcrypto\.so\.3' "$work/loads.log" || fail "libcrypto not loaded for the manifest"
    if grep -q 'file=libncursesw' "$work/loads.log"; then fail "libncursesw loaded by a command-line run"; fi
    LD_DEBUG=files "$flox" --version >"$work/loads.log" 2>&1
    if grep -q 'file=libcrypto' "$work/loads.log"; then fail "libcrypto loaded at start-up"; fi
    if grep -q 'file=libncursesw\|file=libtinfo' "$work/loads.log"; then fail "ncurses loaded at start-up"; fi
fi

# Completion: codes after --format= and /, options after --, files after /F:, after a
# format, after --identify and after --manifest=.
completion=$root/usr/share/bash-completion/completions/flox
[[ -f $completion ]] || fail "no completion"
complete_line() {  # the words as bash breaks them, the last being completed
    bash -c '
        source "$1"; shift
        COMP_LINE=$1; COMP_POINT=${#COMP_LINE}; shift
        COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _flox; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
[[ $(complete_line "flox --format=51" "$flox" --format = 51 | tr '\n' ' ') == "510 511 512 513 514 515 516 517 518 519 " ]] ||
    fail "--format=51 completion"
[[ $(complete_line "flox /32" "$flox" /32 | wc -l) == 10 ]] || fail "/32 completion"
[[ $(complete_line "flox --li" "$flox" --li | tr "\n" " ") == "--list-files --list " ]] || fail "--li completion"
# Every long option of --help completes.
for opt in $("$flox" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    complete_line "flox $opt" "$flox" "$opt" | grep -q -- "^$opt=\?\$" || fail "$opt completion"
done
(cd "$work" && [[ $(complete_line "flox /F:dis" "$flox" /F : dis) == "disk.img" ]]) || fail "/F: completion"
(cd "$work" && [[ $(complete_line "flox --format=516 dis" "$flox" --format = 516 dis) == "disk.img" ]]) ||
    fail "completion of an image after --format"
(cd "$work" && [[ $(complete_line "flox --identify dis" "$flox" --identify dis) == "disk.img" ]]) ||
    fail "completion of an image after --identify"
(cd "$work" && [[ $(complete_line "flox --manifest=dis" "$flox" --manifest = dis) == "disk.img" ]]) ||
    fail "--manifest= completion"
[[ $(complete_line "flox --format=au" "$flox" --format = au) == "auto" ]] || fail "--format=auto completion"
echo "package test passed"

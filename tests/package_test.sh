#!/usr/bin/env bash
# Builds the Debian package from the build folder, installs it into a fresh root
# with dpkg and plays an example with the installed program.
#   tests/package_test.sh BUILD_DIR VERSION
set -euo pipefail
# dpkg looks for ldconfig and start-stop-daemon on the PATH, which a user's may lack.
export PATH="$PATH:/usr/sbin:/sbin"
# lintian (perl) warns about a locale the machine lacks, and would be taken to have found something.
export LC_ALL=C.UTF-8
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
deb=$work/out/spieluhr_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack wrote: $(ls "$work/out")"

# Runtime libraries only: no development packages, no compiler runtime (it is linked in).
depends=$(dpkg-deb --field "$deb" Depends)
for library in libasound2 libsndfile1 libc6; do
  [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
done
[[ $depends != *-dev* && $depends != *libstdc++* ]] || fail "Depends names more than runtime libraries: $depends"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
force=(--force-depends)
[ "$(id -u)" -eq 0 ] || force+=(--force-not-root)
dpkg --root="$root" --log="$work/dpkg-actions.log" "${force[@]}" --install "$deb" >"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log" >&2
  fail "dpkg --install failed"
}

doc=usr/share/doc/spieluhr
for file in usr/bin/spieluhr usr/share/man/man1/spieluhr.1.gz usr/lib/udev/rules.d/90-spieluhr-pcspkr.rules \
  usr/share/bash-completion/completions/spieluhr $doc/examples/kuckuck.txt $doc/copyright $doc/changelog.gz; do
  [ -f "$root/$file" ] || fail "not installed: /$file"
done
grep -q '^License: Expat$' "$root/$doc/copyright" || fail "the copyright file names no licence"
zcat "$root/$doc/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, not $version"

# lintian finds nothing but the placeholder maintainer address, which whoever publishes the package sets.
if command -v lintian >/dev/null; then
  lintian --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog "$deb" >"$work/lintian.log" 2>&1 ||
    true
  grep -v '^running with root privileges' "$work/lintian.log" >"$work/lintian-tags.log" &&
    fail "lintian: $(cat "$work/lintian-tags.log")"
fi
zcat "$root/usr/share/man/man1/spieluhr.1.gz" | grep -q '^\.TH SPIELUHR 1' || fail "the manual page is not spieluhr(1)"
bash -c "source '$root/usr/share/bash-completion/completions/spieluhr' && complete -p spieluhr" >/dev/null ||
  fail "the completion does not load"

program=$root/usr/bin/spieluhr
example=$root/usr/share/doc/spieluhr/examples/kuckuck.txt
[ "$("$program" --version)" = "spieluhr $version" ] || fail "the installed program is not version $version"
"$program" --check "$example" | grep -q '^notes  *18$' || fail "--check of the example: $("$program" --check "$example")"
"$program" -q -o "$work/kuckuck.wav" "$example" || fail "rendering the example failed"
[ -s "$work/kuckuck.wav" ] || fail "the rendered example is empty"
# Played in real time on the silent device, at a tempo that keeps it short.
sed 's/%D[0-9]*/%D160/' "$example" | "$program" -d none >"$work/echo" || fail "playing the example failed"
grep -q 'Kuckuck' "$work/echo" || fail "the example was not echoed"
echo "package test: $(basename "$deb") installs and plays"

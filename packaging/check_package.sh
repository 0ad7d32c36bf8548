#!/bin/sh
# usage: check_package.sh BUILD_DIR VERSION
#
# Builds the Debian package of BUILD_DIR with cpack, unpacks it with dpkg-deb
# into a scratch root and runs every program in it as a new user would
# (--version, --help, an unknown option); then installs the build with
# `cmake --install` into a scratch prefix and checks the layout there.
set -eu
build=$(cd "$1" && pwd)
version=$2
work=$build/package-check
rm -rf "$work"
mkdir -p "$work"

fail() { echo "check_package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/packages/zendak-setup_"$version"_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no zendak-setup_${version}_*.deb in $work/packages"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in
  *libncursesw6*) ;;
  *) fail "Depends does not name the ncurses runtime (libncursesw6): $depends" ;;
esac
[ "$(dpkg-deb -f "$deb" Package)" = zendak-setup ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

root=$work/root
dpkg-deb -x "$deb" "$root"

# The programs of the package and their pages; every program has a page in
# section 1, and the two file formats have theirs in section 5.
programs=$(ls "$root/usr/bin")
[ -n "$programs" ] || fail "no programs in usr/bin"
for expected in zkbuild zkfig zkdb; do
  [ -x "$root/usr/bin/$expected" ] || fail "usr/bin/$expected missing"
done
for page in man5/zendak.cnf.5.gz man5/zkuser.dat.5.gz; do
  [ -f "$root/usr/share/man/$page" ] || fail "usr/share/man/$page missing"
done
[ -f "$root/usr/share/doc/zendak-setup/README.md" ] || fail "usr/share/doc/zendak-setup/README.md missing"

# Runs a program from the unpacked root in an empty directory with no
# terminal: standard input from /dev/null, both outputs into files.
run() {
  (cd "$work/empty" && "$root/usr/bin/$@" </dev/null >"$work/out" 2>"$work/err") && status=0 || status=$?
}
mkdir -p "$work/empty"
for p in $programs; do
  [ -f "$root/usr/share/man/man1/$p.1.gz" ] || fail "$p has no page usr/share/man/man1/$p.1.gz"
  gzip -dc "$root/usr/share/man/man1/$p.1.gz" | head -n 1 | grep -q "\"zendak-setup $version\"" ||
    fail "$p.1.gz does not name version $version in its title line"

  run "$p" --version
  [ "$status" = 0 ] || fail "$p --version: exit status $status"
  [ "$(cat "$work/out")" = "$p $version" ] || fail "$p --version printed: $(cat "$work/out")"
  [ ! -s "$work/err" ] || fail "$p --version wrote on standard error: $(cat "$work/err")"

  for help in --help -h; do
    run "$p" $help
    [ "$status" = 0 ] || fail "$p $help: exit status $status"
    head -n 1 "$work/out" | grep -q "^Usage: $p " || fail "$p $help printed: $(head -n 3 "$work/out")"
    [ ! -s "$work/err" ] || fail "$p $help wrote on standard error: $(cat "$work/err")"
  done

  run "$p" --no-such-option
  [ "$status" = 64 ] || fail "$p --no-such-option: exit status $status, not 64"
  [ ! -s "$work/out" ] || fail "$p --no-such-option wrote on standard output: $(cat "$work/out")"
  [ "$(wc -l <"$work/err")" = 1 ] || fail "$p --no-such-option: not one line on standard error: $(cat "$work/err")"
  grep -q "^$p: unknown option '--no-such-option'" "$work/err" || fail "$p --no-such-option said: $(cat "$work/err")"
  [ -z "$(ls -A "$work/empty")" ] || fail "$p left files: $(ls -A "$work/empty")"
  echo "$p: --version, --help, -h and an unknown option as expected"
done

# cmake --install into a prefix of our own: the same layout under it.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
for f in bin/zkbuild bin/zkfig bin/zkdb share/man/man1/zkbuild.1.gz share/man/man1/zkfig.1.gz share/man/man1/zkdb.1.gz \
         share/man/man5/zendak.cnf.5.gz share/man/man5/zkuser.dat.5.gz share/doc/zendak-setup/README.md; do
  [ -f "$prefix/$f" ] || fail "cmake --install did not install $f"
done
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
packaged=$(cd "$root/usr" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "$packaged" ] || fail "cmake --install and the package differ: [$installed] [$packaged]"
echo "package $(basename "$deb") and cmake --install as expected"

#!/usr/bin/env bash
# The Debian package as a user's system would take it: builds it (scripts/package.sh), checks
# it with Debian's own tools (lintian: no errors; desktop-file-validate and appstreamcli on the
# installed files: no errors), installs it with dpkg into a throw-away root, checks that every
# file is where the desktop looks for it and that the installed programs answer --version and
# --help without starting, and removes it again.
#
# The throw-away root's dpkg database is a copy of this machine's (its status and file lists,
# not its triggers), so dpkg checks the package's dependencies and file conflicts against the
# packages really installed here, whose libraries the installed programs then run with.
#
# usage: tests/package_test.sh   (as root, or with fakeroot installed)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
ID=dev.veltrano.Veltrano
WORK=$(mktemp -d /tmp/veltrano-package-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
failures=0

fail() {
  echo "package: FAIL: $*"
  failures=$((failures + 1))
}
stop() {
  echo "package: FAIL: $*"
  exit 1
}

for tool in lintian desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null 2>&1 || stop "$tool is not installed (run scripts/setup.sh)"
done
AS_ROOT=()
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot >/dev/null 2>&1 || stop "dpkg needs root or fakeroot"
  AS_ROOT=(fakeroot)
fi

VERSION=$(sed -n 's/^project(veltrano VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
ARCH=$(dpkg --print-architecture)
[ -n "$VERSION" ] || stop "cannot read the project version from CMakeLists.txt"

# 1. Build.
bash scripts/package.sh >"$WORK/build.log" 2>&1 || { tail -n 40 "$WORK/build.log"; stop "the package did not build"; }
DEB=build/package/veltrano_${VERSION}_${ARCH}.deb
[ -f "$DEB" ] || stop "no $DEB after the build"

# 2. The control data: name, version, dependencies taken from the linked libraries (the
#    window's and the database clients'), no build-only package, no maintainer scripts.
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = veltrano ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$VERSION" ] || fail "Version is $(field Version), not $VERSION"
[ "$(field Architecture)" = "$ARCH" ] || fail "Architecture is $(field Architecture)"
DEPENDS=$(field Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libpq5 libmariadb3 libsqlite3-0 libcurl4 libssl3 libc6; do
  [[ ", $DEPENDS," == *", $lib "* || ", $DEPENDS," == *", $lib,"* ]] || fail "Depends lacks $lib: $DEPENDS"
done
[[ $DEPENDS != *-dev* ]] || fail "Depends names a build-only package: $DEPENDS"
dpkg-deb -e "$DEB" "$WORK/control"
CONTROL_FILES=$(ls "$WORK/control" | tr '\n' ' ')
[ "$CONTROL_FILES" = "control md5sums " ] || fail "the package has more than control and md5sums: $CONTROL_FILES"

# 3. lintian: errors fail, warnings are listed.
lintian --fail-on error --tag-display-limit 0 "$DEB" >"$WORK/lintian.log" 2>&1
lintian_status=$?
grep -v '^N: ' "$WORK/lintian.log" | sed 's/^/  lintian: /'
[ "$lintian_status" = 0 ] || fail "lintian reported errors"

# 4. The desktop entry and the AppStream metadata as installed, checked by the desktop's
#    own validators, and tied to each other and to the window.
dpkg-deb -x "$DEB" "$WORK/unpacked"
DESKTOP_FILE=$WORK/unpacked/usr/share/applications/$ID.desktop
METAINFO=$WORK/unpacked/usr/share/metainfo/$ID.metainfo.xml
desktop-file-validate "$DESKTOP_FILE" || fail "desktop-file-validate found errors"
appstreamcli validate --no-net "$METAINFO" || fail "appstreamcli found errors"
entry() { sed -n "s/^$1=//p" "$DESKTOP_FILE"; }
[ "$(entry Icon)" = "$ID" ] || fail "the desktop entry's Icon is $(entry Icon)"
[ "$(entry StartupWMClass)" = "$ID" ] || fail "StartupWMClass is $(entry StartupWMClass)"
[ "$(entry GenericName)" = "Database Client" ] || fail "GenericName is $(entry GenericName)"
[ "$(entry Categories)" = "Development;Database;" ] || fail "Categories is $(entry Categories)"
grep -qF "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$METAINFO" || fail "the metadata does not launch $ID.desktop"
NEWEST=$(grep -o '<release version="[^"]*"' "$METAINFO" | head -n 1 | cut -d'"' -f2)
[ "$NEWEST" = "$VERSION" ] || fail "the metadata's newest release is $NEWEST, not $VERSION"
CHANGELOG_VERSION=$(zcat "$WORK/unpacked/usr/share/doc/veltrano/changelog.gz" | head -n 1 | sed -n 's/^veltrano (\([^)]*\)).*/\1/p')
[ "$CHANGELOG_VERSION" = "$VERSION" ] || fail "the changelog's newest entry is $CHANGELOG_VERSION, not $VERSION"

# 5. Install into a throw-away root whose database mirrors this machine's.
TARGET=$WORK/root
mkdir -p "$TARGET/var/lib/dpkg/info" "$TARGET/var/lib/dpkg/updates" "$TARGET/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$TARGET/var/lib/dpkg/status"
cp /var/lib/dpkg/info/*.list "$TARGET/var/lib/dpkg/info/"
: >"$TARGET/var/lib/dpkg/available"
"${AS_ROOT[@]}" dpkg --root="$TARGET" --log="$WORK/dpkg.log" -i "$DEB" >"$WORK/install.log" 2>&1 ||
  { cat "$WORK/install.log"; stop "dpkg -i failed"; }
[ "$(dpkg-query --admindir="$TARGET/var/lib/dpkg" -W -f='${Status}' veltrano)" = "install ok installed" ] ||
  fail "dpkg does not list the package as installed"

# Where a desktop looks: programs on PATH, the entry, the icon theme (each PNG at its
# folder's size), the metadata, the manual pages, the copyright.
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }
for path in usr/bin/veltrano usr/bin/veltrano-web; do
  [ -x "$TARGET/$path" ] || fail "/$path is missing or not executable"
done
for path in usr/share/applications/$ID.desktop usr/share/metainfo/$ID.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/$ID.svg usr/share/man/man1/veltrano.1.gz \
  usr/share/man/man1/veltrano-web.1.gz usr/share/doc/veltrano/copyright usr/share/doc/veltrano/changelog.gz; do
  [ -f "$TARGET/$path" ] || fail "/$path is missing"
done
for size in 48 128 256; do
  icon=$TARGET/usr/share/icons/hicolor/${size}x${size}/apps/$ID.png
  if [ -f "$icon" ]; then
    [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "the ${size}px icon is $(png_size "$icon")"
  else
    fail "no ${size}x${size} icon"
  fi
done
[ -x "$TARGET/usr/bin/$(entry Exec)" ] || fail "the entry's Exec=$(entry Exec) is not an installed program"

# 6. The installed programs answer without starting: nothing printed on standard error, no
#    data folder, no window (no display given), no server.
for program in veltrano veltrano-web; do
  home=$WORK/home-$program
  mkdir -p "$home"
  run() { env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$TARGET/usr/bin/$program" "$@" 2>"$WORK/stderr"; }
  out=$(run --version)
  status=$?
  [ "$status" = 0 ] || fail "$program --version exited $status"
  [ "$out" = "$program $VERSION" ] || fail "$program --version printed: $out"
  help=$(run --help)
  status=$?
  [ "$status" = 0 ] || fail "$program --help exited $status"
  [[ $help == "Usage: $program"* ]] || fail "$program --help printed: $help"
  [ ! -s "$WORK/stderr" ] || fail "$program wrote to standard error: $(cat "$WORK/stderr")"
  [ ! -e "$home/.veltrano" ] || fail "$program --help or --version created the data folder"
  run --no-such-option >/dev/null
  status=$?
  [ "$status" = 2 ] || fail "$program --no-such-option exited $status, not 2"
  # The manual page covers every option that --help lists.
  man_text=$(zcat "$TARGET/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g')
  for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    [[ $man_text == *"$option"* ]] || fail "the manual page of $program does not mention $option"
  done
done

# 7. Remove: every file of the package goes, the database no longer lists it as installed.
"${AS_ROOT[@]}" dpkg --root="$TARGET" --log="$WORK/dpkg.log" -r veltrano >"$WORK/remove.log" 2>&1 ||
  { cat "$WORK/remove.log"; fail "dpkg -r failed"; }
left=$(dpkg-deb -c "$DEB" | awk '{ print $NF }' | grep -v '/$' | sed 's#^\./#/#' | while read -r f; do
  [ -e "$TARGET$f" ] && echo "$f"
done)
[ -z "$left" ] || fail "files left after removal: $left"
status=$(dpkg-query --admindir="$TARGET/var/lib/dpkg" -W -f='${Status}' veltrano 2>/dev/null)
[[ $status != *" installed" ]] || fail "dpkg still lists the package as installed"

if [ "$failures" -gt 0 ]; then
  echo "package: FAIL ($failures checks failed)"
  exit 1
fi
echo "package: PASS ($DEB: lintian without errors, entry and metadata valid, installed, answered --version and --help, removed)"

#!/usr/bin/env bash
# Builds the Debian package build/package/veltrano_<version>_<arch>.deb: a Release build
# without tests in its own folder (sharing the compiler cache), with Debian's hardening
# flags, then CPack. Prints the package's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/package-build

pkg-config --exists webkit2gtk-4.1 gtk+-3.0 ||
  { echo "package: the desktop program needs GTK 3 and WebKitGTK 4.1 (run scripts/setup.sh)" >&2; exit 1; }

# Debian's default compiler and linker flags (stack protector, fortified functions, RELRO,
# immediate binding), as a package built by Debian's own tools would get them. Without -g:
# the package strips its programs, and the debug information would only slow the build.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1" | sed -e 's/\(^\| \)-g\( \|$\)/ /g'; }
cflags="$(flags CPPFLAGS) $(flags CFLAGS)"
cxxflags="$(flags CPPFLAGS) $(flags CXXFLAGS)"
ldflags=$(flags LDFLAGS)

bash scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DVELTRANO_TESTS=OFF -DVELTRANO_PACKAGE=ON \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"

mkdir -p build/package
rm -f build/package/veltrano_*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
deb=$(ls build/package/veltrano_*.deb)
echo "package: $deb"

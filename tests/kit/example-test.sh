#!/usr/bin/env bash
# Installs the whole tree into a scratch prefix, builds examples/plugin out of
# tree against it (with CMake, then with pkg-config alone), checks both builds
# with the installed kobsrv-plugin-check, and serves the CMake build with the
# installed host and module over HTTP: open, relay, close for each plug-in.
# Usage: example-test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1
example_source=$2/examples/plugin
cxx=$3
for tool in curl pkg-config; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
scratch=$(mktemp -d)
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/example-support.sh"
cleanup() {
  if [[ -n "$kit_host_pid" ]]; then kill "$kit_host_pid" 2>/dev/null || true; wait "$kit_host_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "install"; }

kit_build_example "$prefix" "$scratch/cmake-build" "$cxx"
kit_check_example "$prefix/bin/kobsrv-plugin-check" "$scratch/cmake-build"

# Without CMake: the compiler line comes from the pkg-config file alone.
export PKG_CONFIG_PATH="$prefix/share/pkgconfig"
mkdir "$scratch/pc-build"
for source in NativeNotes:KobSrvItem LoudNotes:ZorvelSrvItem; do
  # shellcheck disable=SC2046  # the flags are words
  "$cxx" $(pkg-config --cflags kobsrv-plugin) -Wall -Wextra -Werror -o "$scratch/pc-build/${source#*:}.dll" \
    "$example_source/${source%:*}.cpp" $(pkg-config --libs kobsrv-plugin) || fail "pkg-config build of ${source%:*}"
done
kit_check_example "$(pkg-config --variable=plugin_check kobsrv-plugin)" "$scratch/pc-build"

kit_serve_example "$prefix/bin/kobsrv-host" "$prefix/lib/kobsrv" "$scratch/cmake-build"
echo "the example builds, passes the check and is served from an installed prefix"

#!/usr/bin/env bash
# Builds the .debs with CPack, checks what the kobsrv-dev package holds,
# unpacks it and the runtime package with dpkg -x into a scratch root, builds
# examples/plugin out of tree against the unpacked kit, checks the plug-ins
# with the unpacked kobsrv-plugin-check, and serves them with the unpacked
# host and module: open, relay, close for each plug-in.
# Usage: dev-package-test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1
example_source=$2/examples/plugin
cxx=$3
for tool in cpack dpkg-deb curl; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
scratch=$(mktemp -d)
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$2/tests/kit/example-support.sh"
cleanup() {
  if [[ -n "$kit_host_pid" ]]; then kill "$kit_host_pid" 2>/dev/null || true; wait "$kit_host_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
dev=$(ls "$scratch"/pkg/kobsrv-dev_*.deb)
runtime=$(ls "$scratch"/pkg/kobsrv_*.deb)

[[ $(dpkg-deb -f "$dev" Package) == kobsrv-dev && $(dpkg-deb -f "$dev" Section) == devel ]] ||
  fail "control: $(dpkg-deb -f "$dev")"
# Plug-ins are built where the service may not run: the runtime is recommended, not required.
[[ $(dpkg-deb -f "$dev" Depends) != *kobsrv* ]] || fail "kobsrv-dev depends on kobsrv"
contents=$(dpkg-deb -c "$dev")
for path in ./usr/include/kobsrv/Server/ItemPlugin.h ./usr/include/kobsrv/Server/ItemTransceiver.h \
    ./usr/include/kobsrv/Server/RegistryLookup.h ./usr/include/kobsrv/platform/Com.h \
    ./usr/lib/cmake/KOBSrv/KOBSrvConfig.cmake ./usr/lib/cmake/KOBSrv/KOBSrvConfigVersion.cmake \
    ./usr/share/pkgconfig/kobsrv-plugin.pc ./usr/bin/kobsrv-plugin-check ./usr/share/doc/kobsrv-dev/plugins.md \
    ./usr/share/doc/kobsrv-dev/examples/plugin/CMakeLists.txt; do
  grep -q " $path\$" <<<"$contents" || fail "the dev package lacks $path"
done
grep -q " ./usr/lib/kobsrv/" <<<"$contents" && fail "the dev package holds the runtime's libraries"

root="$scratch/root"
dpkg -x "$runtime" "$root"
dpkg -x "$dev" "$root"
kit_build_example "$root/usr" "$scratch/example" "$cxx"
kit_check_example "$root/usr/bin/kobsrv-plugin-check" "$scratch/example"
kit_serve_example "$root/usr/bin/kobsrv-host" "$root/usr/lib/kobsrv" "$scratch/example"
echo "package $(basename "$dev") builds the example, which passes the check and is served"

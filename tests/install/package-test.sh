#!/usr/bin/env bash
# Builds the .debs with CPack, checks what the runtime package holds, unpacks it with dpkg -x into
# a scratch root, and runs the unpacked kobsrv-host (finding its module by
# itself) on a free loopback port, fetching the default page and an item.
# Usage: package-test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in cpack dpkg-deb curl; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
scratch=$(mktemp -d)
host_pid=""
cleanup() {
  if [[ -n "$host_pid" ]]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/../fixtures/listening-host.sh"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/pkg/kobsrv_*.deb)

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libssl3 adduser; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/kobsrv-host ./usr/bin/kobsrv-client ./usr/bin/kobsrv-reg \
    ./usr/lib/kobsrv/KOBSrv.dll ./usr/lib/kobsrv/KobSrvItem.dll ./usr/lib/kobsrv/ZorvelSrvItem.dll \
    ./usr/lib/kobsrv/tarnvik.dll ./usr/lib/systemd/system/kobsrv.service ./usr/share/kobsrv/kobsrv.default ./usr/share/kobsrv/kobsrv.logrotate \
    ./usr/share/kobsrv/demo-items/hello.txt ./usr/share/doc/kobsrv/README.md \
    ./usr/share/doc/kobsrv/deployment.md ./usr/share/doc/kobsrv/examples/registry.example.reg; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
# The plug-in kit is the kobsrv-dev package's (dev-package-test.sh).
for path in ./usr/include/ ./usr/bin/kobsrv-plugin-check ./usr/lib/cmake/ ./usr/share/doc/kobsrv/plugins.md; do
  grep -q " $path\$" <<<"$contents" && fail "the runtime package holds $path"
done
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
  [[ -x "$scratch/control/$script" ]] || fail "no $script"
done
grep -q "adduser --quiet --system" "$scratch/control/postinst" || fail "postinst makes no user"
grep -q "/var/lib/kobsrv/items" "$scratch/control/postinst" || fail "postinst makes no item root"
grep -q "/etc/logrotate.d/kobsrv" "$scratch/control/postinst" || fail "postinst installs no log rotation"

dpkg -x "$deb" "$scratch/root"
unit="$scratch/root/usr/lib/systemd/system/kobsrv.service"
for line in Type=notify WatchdogSec=30s Restart=on-failure NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
    "ExecStart=/usr/bin/kobsrv-host --user-name kobsrv \$KOBSRV_HOST_OPTIONS"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
if command -v systemd-analyze >/dev/null; then
  # Only the unit's own syntax: the binary it names lives in the scratch root.
  systemd-analyze verify "$unit" 2>&1 | grep -v "kobsrv-host\|Command .* is not executable" | grep . &&
    fail "systemd-analyze finds fault with the unit"
fi

# The unpacked host, started without --module: it must find lib/kobsrv/KOBSrv.dll itself.
root_option=()
[[ $(id -u) -eq 0 ]] && root_option=(--run-as-root)  # the scratch root is not readable by another user
KOBSRV_ITEM_ROOT="$scratch/root/usr/share/kobsrv/demo-items" \
  "$scratch/root/usr/bin/kobsrv-host" --listen 127.0.0.1:0 "${root_option[@]}" \
  >"$scratch/host.out" 2>"$scratch/host.err" &
host_pid=$!
address=$(host_listening_address "$scratch/host.out" "$scratch/host.err" "$host_pid") || exit 1
page=$(curl -sS --max-time 30 "http://$address/KOBSrv.dll")
[[ "$page" == *"<html>"* ]] || fail "no default page: $page"
listing=$("$scratch/root/usr/bin/kobsrv-client" --url "http://$address/KOBSrv.dll" ls)
[[ "$listing" == *"hello.txt"* ]] || fail "no item listing: $listing"
kill -TERM "$host_pid"
wait "$host_pid" || fail "the host did not stop cleanly: $(cat "$scratch/host.err")"
host_pid=""
echo "package $(basename "$deb") passed"

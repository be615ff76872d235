#!/usr/bin/env bash
# Installs the build into a scratch prefix (every component, as the packages
# take it) and looks through each installed file for the source or the build
# folder: an installed copy must not name the machine it was built on. Then
# the installed host, run without KOBSRV_ITEM_ROOT, names the packaged item
# root, and the installed tools answer --version.
# Usage: install-test.sh BUILD_DIR SOURCE_DIR [SANITIZERS]
set -euo pipefail
if [[ -n "${3:-}" ]]; then
  # The sanitizers' checks carry the source files' full names for their
  # reports, and such a build is never installed.
  echo "skipped: a build with sanitizers ($3)"
  exit 77
fi
build=$(cd "$1" && pwd -P)
source=$(cd "$2" && pwd -P)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "cmake --install"; }
[[ -x "$prefix/bin/kobsrv-host" && -f "$prefix/lib/kobsrv/KobSrvItem.dll" ]] || fail "nothing installed in $prefix"

# Both folders with a slash after them, so that a name that merely begins the
# same way (a sibling folder) does not count; the build folder lies inside the
# source folder here or not, and is looked for either way.
found=$(grep -rlaF -e "$source/" -e "$build/" "$prefix" || true)
if [[ -n "$found" ]]; then
  for file in $found; do
    echo "$file:" >&2
    grep -aoF -e "$source/" -e "$build/" "$file" | sort | uniq -c >&2
    strings -a "$file" | grep -F -e "$source/" -e "$build/" | head -5 >&2
  done
  fail "installed files name the build machine's folders"
fi

# An installed copy serves the packaged folder unless told otherwise.
root_option=()
[[ $(id -u) -eq 0 ]] && root_option=(--run-as-root)  # the scratch prefix is root's alone
errors=$(env -u KOBSRV_ITEM_ROOT "$prefix/bin/kobsrv-host" --check --listen 127.0.0.1:0 "${root_option[@]}" 2>&1 >/dev/null) ||
  fail "kobsrv-host --check of the installed copy: $errors"
grep -qxF "kobsrv-host: info: item root /var/lib/kobsrv/items" <<<"$errors" || fail "not the packaged item root: $errors"
grep -qxF "kobsrv-host: info: plug-in folder $prefix/lib/kobsrv" <<<"$errors" || fail "not the installed plug-in folder: $errors"
for tool in kobsrv-host kobsrv-reg; do
  "$prefix/bin/$tool" --version | grep -q "^$tool [0-9]" || fail "$tool --version"
done
echo "install into $prefix passed"

# Shell functions shared by the kit's tests: build the example pair of
# plug-ins against a kit, check it with kobsrv-plugin-check, and serve it with
# a host. Sourced; the caller defines fail() and $scratch, and sets -euo pipefail.
source "$(dirname "${BASH_SOURCE[0]}")/../fixtures/listening-host.sh"

# kit_build_example PREFIX BUILD_DIR CXX: the example, out of tree, against
# the kit installed under PREFIX, with warnings as errors.
kit_build_example() {
  local prefix=$1 build=$2 cxx=$3
  cmake -S "$example_source" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >"$build.log" 2>&1 &&
    cmake --build "$build" >>"$build.log" 2>&1 || { cat "$build.log"; fail "the example does not build against $prefix"; }
  [[ -f "$build/KobSrvItem.dll" && -f "$build/ZorvelSrvItem.dll" ]] || fail "the example built no plug-ins in $build"
  # Its own test runs the check through the package's imported target.
  ctest --test-dir "$build" --output-on-failure >>"$build.log" 2>&1 || { cat "$build.log"; fail "the example's ctest"; }
}

# kit_check_example CHECKER PLUGIN_DIR: every case passes on the example.
kit_check_example() {
  local checker=$1 plugins=$2 report
  report=$("$checker" --open greeting --open 'shout!' "$plugins") || { echo "$report"; fail "kobsrv-plugin-check fails $plugins"; }
  [[ "$report" == *"all 15 cases passed"* ]] || { echo "$report"; fail "kobsrv-plugin-check skipped cases on $plugins"; }
}

# kit_post ADDRESS REQUEST_FILE REPLY_FILE: one exchange.
kit_post() {
  curl -sS --fail --max-time 30 -H 'Content-Type: application/octet-stream' --data-binary "@$2" -o "$3" \
    "http://$1/KOBSrv.dll?ReceiveData" || fail "no answer from the host at $1"
}

# kit_request FILE KIND HANDLE_FILE TEXT: the example's request; the handle's
# four bytes come from a file (empty for an open).
kit_request() {
  local file=$1 kind=$2 handle=$3 text=$4
  printf 'NOTE' >"$file"
  printf "\\x$(printf %02x "$kind")\\0\\0\\0\\0\\0\\0\\0" >>"$file"
  if [[ -n "$handle" ]]; then cat "$handle" >>"$file"; else printf '\0\0\0\0' >>"$file"; fi
  printf '\0\0\0\0%s' "$text" >>"$file"
}

# kit_field FILE OFFSET: a reply's 32-bit little-endian field.
kit_field() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# kit_open_say_close ADDRESS NAME WANT_OPEN WANT_SAY: an open, a say of
# "hello" and a close, each answered as the example's protocol says.
kit_open_say_close() {
  local address=$1 name=$2 want_open=$3 want_say=$4 dir="$scratch/exchange"
  mkdir -p "$dir"
  kit_request "$dir/open" 1 "" "$name"
  kit_post "$address" "$dir/open" "$dir/opened"
  [[ $(kit_field "$dir/opened" 4) == 2 && $(kit_field "$dir/opened" 8) == 0 ]] ||
    fail "open of $name: kind $(kit_field "$dir/opened" 4), result $(kit_field "$dir/opened" 8)"
  [[ $(kit_field "$dir/opened" 16) == 65536 ]] || fail "open of $name: version $(kit_field "$dir/opened" 16)"
  [[ $(kit_field "$dir/opened" 12) != 0 ]] || fail "open of $name: no handle"
  [[ $(kit_field "$dir/opened" 0) == $(stat -c %s "$dir/opened") ]] || fail "open of $name: size field differs"
  [[ $(tail -c +21 "$dir/opened") == "$want_open" ]] || fail "open of $name: '$(tail -c +21 "$dir/opened")'"
  head -c 16 "$dir/opened" | tail -c 4 >"$dir/handle"

  kit_request "$dir/say" 32 "$dir/handle" hello
  kit_post "$address" "$dir/say" "$dir/said"
  [[ $(kit_field "$dir/said" 4) == 160 && $(tail -c +21 "$dir/said") == "$want_say" ]] ||
    fail "say to $name: kind $(kit_field "$dir/said" 4), '$(tail -c +21 "$dir/said")'"

  kit_request "$dir/close" 3 "$dir/handle" ""
  kit_post "$address" "$dir/close" "$dir/closed"
  [[ ! -s "$dir/closed" ]] || fail "close of $name answered $(stat -c %s "$dir/closed") bytes"
  kit_post "$address" "$dir/say" "$dir/said-after"
  [[ ! -s "$dir/said-after" ]] || fail "$name still answers after its close"
}

# kit_serve_example HOST MODULE_DIR PLUGIN_DIR: the host with a copy of the
# module beside the example's plug-ins (the module looks for its plug-ins
# beside itself), both plug-ins served over HTTP, then a clean stop.
kit_serve_example() {
  local host=$1 module_dir=$2 plugins=$3 served="$scratch/served" address
  rm -rf "$served" && mkdir "$served"
  cp "$module_dir/KOBSrv.dll" "$module_dir/tarnvik.dll" "$plugins/KobSrvItem.dll" "$plugins/ZorvelSrvItem.dll" "$served/"
  local root_option=()
  [[ $(id -u) -eq 0 ]] && root_option=(--run-as-root)  # run by root (CI): stay root, the scratch folder is root's
  "$host" --listen 127.0.0.1:0 --module "$served/KOBSrv.dll" "${root_option[@]}" >"$served/host.out" 2>"$served/host.err" &
  kit_host_pid=$!
  address=$(host_listening_address "$served/host.out" "$served/host.err" "$kit_host_pid") || exit 1
  # The shared counter numbers the opens of both plug-ins: the registry works across them.
  kit_open_say_close "$address" greeting "note greeting #1" "greeting: hello"
  kit_open_say_close "$address" 'shout!' "NOTE SHOUT! #2" "SHOUT!: HELLO"
  kill -TERM "$kit_host_pid"
  wait "$kit_host_pid" || fail "the host did not stop cleanly: $(cat "$served/host.err")"
  kit_host_pid=""
}

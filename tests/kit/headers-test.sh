#!/usr/bin/env bash
# The kit's headers as a plug-in author meets them, installed into a scratch
# prefix (the dev component alone): each compiles alone as C++20 with warnings
# as errors, with and without the global names; they live beside another
# compatibility header that defines S_OK, TRUE, GUID, IUnknown... in either
# order; a definition of an entry point with another signature does not
# compile, one without KOBSRV_PLUGIN_ENTRY is exported with C linkage all the
# same; and C++17 is refused with a message that says so.
# Usage: headers-test.sh BUILD_DIR CXX
set -euo pipefail
build=$1
cxx=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" --component dev >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "install of the dev component"; }
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include")
compile() { "$cxx" "${flags[@]}" "$@"; }

mapfile -t headers < <(cd "$prefix/include" && find kobsrv -name '*.h' | sort)
[[ ${#headers[@]} -ge 10 ]] || fail "only ${#headers[@]} headers installed"
for header in "${headers[@]}"; do
  for names in "" -DKOBSRV_GLOBAL_NAMES; do
    printf '#include <%s>\n' "$header" >"$scratch/alone.cpp"
    compile $names -fsyntax-only "$scratch/alone.cpp" 2>"$scratch/alone.err" ||
      { cat "$scratch/alone.err"; fail "$header does not compile alone ${names:+with $names}"; }
  done
done

# Another compatibility header in the manner of the Windows ones: macros and
# global types of the same names.
cat >"$scratch/other-compat.h" <<'HEADER'
#pragma once
#include <cstring>
typedef int HRESULT;
typedef unsigned int DWORD;
typedef int BOOL;
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
typedef struct _GUID { unsigned int Data1; unsigned short Data2, Data3; unsigned char Data4[8]; } GUID;
#define IsEqualGUID(a, b) (std::memcmp(&(a), &(b), sizeof(GUID)) == 0)
struct IUnknown {
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual unsigned int AddRef() = 0;
  virtual unsigned int Release() = 0;
};
HEADER
includes=""
for header in "${headers[@]}"; do includes+="#include <$header>"$'\n'; done
plugin='
KOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemVersion(const char*, std::uint32_t* version) {
  *version = 1;
  return kobsrv::Failed(E_FAIL) && S_OK == 0 && TRUE && MAX_PATH == 260 ? 0 : 1;
}
#if !defined(S_OK) || !defined(TRUE) || !defined(MAX_PATH) || !defined(IsEqualGUID)
#error "the kit lost the other header'"'"'s macros"
#endif
static_assert(!std::is_same_v<::GUID, kobsrv::GUID> && !std::is_same_v<::IUnknown, kobsrv::IUnknown>);'
for order in other-first kit-first; do
  if [[ $order == other-first ]]; then
    printf '#include <type_traits>\n#include "other-compat.h"\n%s%s\n' "$includes" "$plugin" >"$scratch/$order.cpp"
  else
    printf '#include <type_traits>\n%s#include "other-compat.h"\n%s\n' "$includes" "$plugin" >"$scratch/$order.cpp"
  fi
  compile -fsyntax-only "$scratch/$order.cpp" 2>"$scratch/$order.err" ||
    { cat "$scratch/$order.err"; fail "the kit clashes with another compatibility header ($order)"; }
done

# A definition marked as the kit asks, with int* for the version: refused.
printf '#include <kobsrv/Server/ItemPlugin.h>\nKOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemVersion(const char*, int*) { return 0; }\n' \
  >"$scratch/wrong.cpp"
if compile -fsyntax-only "$scratch/wrong.cpp" 2>"$scratch/wrong.err"; then fail "a wrong signature compiles"; fi
grep -qE "conflicting declaration of C function|conflicting types for" "$scratch/wrong.err" || { cat "$scratch/wrong.err"; fail "wrong signature: no clear error"; }

# Without the macro, in a library built hidden: still C linkage, still exported.
printf '#include <kobsrv/Server/ItemPlugin.h>\nkobsrv::HRESULT GetServerItemTransceiver(kobsrv::UINT_PTR, kobsrv::CItemRegistry*, kobsrv::IItemTransceiver**) { return 0; }\n' \
  >"$scratch/plain.cpp"
compile -fPIC -shared -fvisibility=hidden -o "$scratch/plain.dll" "$scratch/plain.cpp" || fail "plain definition"
nm -D --defined-only "$scratch/plain.dll" | grep -q " T GetServerItemTransceiver$" ||
  { nm -D "$scratch/plain.dll"; fail "a definition without the macro is not exported with C linkage"; }

printf '#include <kobsrv/Server/ItemPlugin.h>\n' >"$scratch/old.cpp"
if "$cxx" -std=c++17 -I"$prefix/include" -fsyntax-only "$scratch/old.cpp" 2>"$scratch/old.err"; then fail "C++17 accepted"; fi
grep -q "the KOBSrv headers need C++20" "$scratch/old.err" || { cat "$scratch/old.err"; fail "C++17: no clear error"; }
echo "${#headers[@]} kit headers stand alone"

#!/usr/bin/env bash
# Verifies the merged per-build objects of the processing code.
#   check_isa_objects.sh ALLOW_CTORS  ISA MERGED LOCALIZED  [ISA MERGED LOCALIZED ...]
# 1. A localized object defines no global or weak symbol outside its own
#    namespace, so no symbol is defined in two builds.
# 2. No build holds a shared inline variable or a static inside an inline
#    function of another namespace: localizing would split one object in two.
# 3. No build has load-time initialisers (they would run its instructions on
#    any CPU); sanitizer builds add their own and are exempt.
# 4. No build holds a fused multiply-add: it rounds once where the other builds
#    round twice, so the builds would give different bits. The compiler can
#    still fuse some vectorised patterns (complex products) despite
#    -ffp-contract=off; such code must be written so that it does not.
set -euo pipefail
allow_ctors=$1; shift
fail=0
declare -A owner
while [ $# -gt 0 ]; do
  isa=$1 merged=$2 localized=$3; shift 3
  ns="7brelvox$(( ${#isa} + 4 ))isa_${isa}"
  while read -r type name; do
    case "$name" in *"$ns"*) ;; *)
      echo "error: $isa build defines global symbol $name outside its namespace" >&2; fail=1;; esac
    if [ -n "${owner[$name]:-}" ]; then
      echo "error: symbol $name is defined in the ${owner[$name]} and $isa builds" >&2; fail=1
    fi
    owner[$name]=$isa
  done < <(nm --defined-only -g "$localized" | awk 'NF==3 {print $2, $3}')
  while read -r type name; do
    case "$name" in
      *"$ns"*|DW.ref.*|_ZTS*|_ZTI*|_ZTV*|_ZTT*) ;;
      *) echo "error: $isa build holds shared inline data $name ($(echo "$name" | c++filt)); move it out of the processing code" >&2; fail=1;;
    esac
  done < <(nm --defined-only "$merged" | awk 'NF==3 && ($2=="V" || $2=="u") {print $2, $3}')
  if [ "$allow_ctors" != 1 ] && readelf -S -W "$localized" | grep -qE '\.(init_array|ctors)'; then
    echo "error: $isa build has load-time initialisers; per-build statics must be zero- or constant-initialised" >&2; fail=1
  fi
  fused=$(objdump -d --no-show-raw-insn "$localized" | grep -cE '[[:space:]]vfn?m(add|sub)' || true)
  if [ "$fused" != 0 ]; then
    echo "error: $isa build holds $fused fused multiply-add instructions; the builds would differ in their bits" >&2; fail=1
  fi
done
exit $fail

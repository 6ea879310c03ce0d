# Sourced by the stages that check a shipped Linux binary's hardening from
# the outside, in what the flags leave in the file:
#   check_hardening FILE library|program
#  -Wl,-z,relro,-z,now       a GNU_RELRO segment, and BIND_NOW (or NOW)
#  PIE (programs)            type DYN with the PIE flag
#  non-executable stack      GNU_STACK without X
#  -fstack-protector-strong  __stack_chk_fail imported
#  -D_FORTIFY_SOURCE=2       the checked libc functions (__*_chk) imported
#  -fcf-protection           endbr64 at the entry of the functions (for a
#                            library: its exports); Debian's C start files
#                            have no CET note, so the linked file has none
#  -fstack-clash-protection  the stack probes of functions with frames of a
#                            page or more (a library only: the host has no
#                            such frame)
# -Wformat -Werror=format-security leaves nothing in a binary: the stage
# looks for it in the build's compile commands instead.
# Prints one line of what was found; fails naming what is missing.
check_hardening() {
  local file=$1 kind=$2 label missing=() dyn lseg syms disasm
  label=$(basename "$file")
  dyn=$(readelf -dW "$file")
  lseg=$(readelf -lW "$file")
  syms=$(readelf --dyn-syms -W "$file")
  disasm=$(objdump -d --no-show-raw-insn "$file")
  grep -q ' GNU_RELRO ' <<<"$lseg" || missing+=("RELRO")
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dyn" || missing+=("BIND_NOW")
  local stack
  stack=$(grep ' GNU_STACK ' <<<"$lseg" || true)
  [ -n "$stack" ] && ! grep -q ' RWE ' <<<"$stack" || missing+=("a non-executable stack")
  grep -q ' UND __stack_chk_fail@' <<<"$syms" || missing+=("the stack protector (__stack_chk_fail)")
  local fortified
  fortified=$(awk '$7 == "UND" && $8 ~ /^__[a-z_]+_chk@/ { sub(/@.*/, "", $8); print $8 }' <<<"$syms" | sort -u)
  [ -n "$fortified" ] || missing+=("fortified libc calls (__*_chk)")
  if [ "$kind" = program ]; then
    readelf -hW "$file" | grep -q 'Type: *DYN' && grep -q '(FLAGS_1).*PIE' <<<"$dyn" ||
      missing+=("PIE")
  fi
  local entries=0 branded=0 probes
  if [ "$kind" = library ]; then
    # Each defined export: its first instruction.
    local name address first
    while read -r address name; do
      entries=$((entries + 1))
      first=$(objdump -d --no-show-raw-insn --start-address=0x"$address" \
        --stop-address=$((0x$address + 4)) "$file" | awk '/^ *[0-9a-f]+:/ { print $2; exit }')
      [ "$first" = endbr64 ] && branded=$((branded + 1))
    done < <(awk '$4 == "FUNC" && $7 != "UND" { sub(/@.*/, "", $8); print $2, $8 }' <<<"$syms")
    [ $entries -gt 0 ] && [ $branded -eq $entries ] ||
      missing+=("endbr64 at the exports' entries ($branded of $entries)")
    probes=$(grep -cE 'or(q)? +\$0x0,\(%rsp\)' <<<"$disasm" || true)
    [ "$probes" -gt 0 ] || missing+=("stack clash probes")
  else
    branded=$(grep -c 'endbr64' <<<"$disasm" || true)
    [ "$branded" -gt 100 ] || missing+=("endbr64 in its functions (only $branded)")
    probes=n/a
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$label lacks: $(printf '%s; ' "${missing[@]}")"
    return 1
  fi
  echo "$label: RELRO, BIND_NOW$([ "$kind" = program ] && echo ", PIE"), NX stack," \
    "__stack_chk_fail, $(echo $fortified | wc -w) fortified calls ($(echo $fortified | tr ' ' ','))," \
    "endbr64 $([ "$kind" = library ] && echo "at $branded of $entries exports" || echo "$branded times")," \
    "stack probes $probes"
}

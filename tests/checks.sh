# Sourced by the shell tests: `check NAME $?` prints ok or FAIL for a step and
# remembers a failure; the script ends with `exit "$failed"`.
failed=0
check() {
  if [ "$2" = 0 ]; then echo "ok: $1"; else echo "FAIL: $1" >&2; failed=1; fi
}

# shellcheck shell=bash
# The product checks' one way of counting (sourced by tests/wine/check_products.sh
# and tests/native/check_tarball.sh): check DESCRIPTION COMMAND... runs COMMAND
# without its output and names it when it fails; checks_done prints the counts
# and fails when a check failed.
passed=0
failed=0
check() {
  local what="$1"; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
checks_done() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

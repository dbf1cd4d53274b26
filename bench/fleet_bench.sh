#!/usr/bin/env bash
# The fleet collection's inventory against Ansible's own floor: on the same
# loopback hosts (tests/fleet/fleet_lib.sh; only the generated ones, each
# on its own USB tree), with the same forks, the wall time of the inventory
# playbook (QvInventory on every host, then the report) and of
# "ansible all -m ping", for 25 and for 100 hosts. Each figure is the
# median of three runs, each from cold ssh connections. Writes
# out/fleet-bench.md; the ratio is reported, not enforced.
#   bench/fleet_bench.sh [FORKS]      FORKS 25 by default
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../scripts/common.sh"
source "$ROOT/tests/fleet/fleet_lib.sh"
export QVL_FLEET_FORKS=${1:-25}

ensure_packages >&2
# The optimised programs, as a fleet's PCs run them.
export QVL_FLEET_PRESET=linux
build_preset linux machine_testbed inventory inventory_native >&2 || exit 1
work="$(mktemp -d)"
chmod 755 "$work"
home=$(getent passwd "$(id -u)" | cut -d: -f6)
made_ansible_home=0
[ -e "$home/.ansible" ] || made_ansible_home=1
cleanup() {
  fleet_stop "$work/fleet"
  rm -rf "$work"
  [ "$made_ansible_home" -eq 1 ] && rm -rf "${home:?}/.ansible"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

f="$work/fleet"
fleet_make "$f" 100 >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
fleet_start "$f" || exit 1
for n in 25 100; do
  { echo "[fleet]"; grep '^pc-[0-9]' "$f/hosts.ini" | head -n "$n"; sed -n '/^\[fleet:vars\]/,$p' "$f/hosts.ini"; } \
    >"$f/hosts-$n.ini"
done
timed() {  # timed COMMAND...: the wall time in seconds of the median of three runs
  local runs=() start
  for _ in 1 2 3; do
    fleet_disconnect "$f"
    start=$(date +%s.%N)
    "$@" >"$work/run.log" 2>&1 || { tail -n 20 "$work/run.log" >&2; return 1; }
    runs+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}
declare -A t
for n in 25 100; do
  t[ping$n]=$(timed fleet_ansible "$f" ansible all -i "$f/hosts-$n.ini" -m ping) || exit 1
  t[inv$n]=$(timed fleet_ansible "$f" ansible-playbook -i "$f/hosts-$n.ini" qvl.fleet.inventory \
    -e qvl_fleet_report_dir="$work/report-$n") || exit 1
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mkdir -p "$ROOT/out"
{
  echo "# The fleet's inventory against ansible -m ping"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) CPUs, $QVL_FLEET_FORKS forks, loopback SSH hosts (the linux preset's programs, most on umockdev testbeds); the median of three runs from cold ssh connections"
  echo
  echo "| hosts | ansible all -m ping | inventory playbook | inventory / ping |"
  echo "|---|---|---|---|"
  for n in 25 100; do
    printf '| %s | %.1f s | %.1f s | %s |\n' "$n" "${t[ping$n]}" "${t[inv$n]}" "$(ratio "${t[inv$n]}" "${t[ping$n]}")"
  done
  printf '| 100 / 25 | %s | %s | |\n' "$(ratio "${t[ping100]}" "${t[ping25]}")" "$(ratio "${t[inv100]}" "${t[inv25]}")"
} >"$ROOT/out/fleet-bench.md"
cat "$ROOT/out/fleet-bench.md"

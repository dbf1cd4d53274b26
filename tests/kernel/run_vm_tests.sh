#!/usr/bin/env bash
# The kernel layer: the Debian package and the native programs (linux-static)
# on a Debian 12 PC with Debian's kernel, in QEMU (vm_lib.sh). usbip_device
# plugs the machines of machines/ into the kernel's vhci_hcd; vm_checks.sh
# runs the checks there, step by step, as root over ssh; the users' checks
# log in over ssh from here. Then, on this host:
#   - the simulation variants (out/linux-asan) on the same machine files,
#     the native programs on their umockdev testbeds, and the simulation
#     variants on the VM's recording (qvsnapshot) must print what the native
#     programs printed there;
#   - the umockdev testbed of each machine (machine_testbed --record) must
#     show what the kernel showed of it: ids, speed, port count, each port's
#     connect_type and peer.
# Prints one line per check and "kernel layer: N passed, N failed, N skipped".
# Exit status: 0 all passed, 1 a check failed or the PC did not boot to an
# ssh login, 77 skipped (the kernel lacks a module the layer needs; the reason is
# on the SKIP line).
# Usage: tests/kernel/run_vm_tests.sh [-k]   -k keeps the VM's console log in out/logs/kernel-console.log
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/common.sh"
source "$here/vm_lib.sh"
source "$here/../fleet/fleet_lib.sh"
source "$here/../fleet/on_pc.sh"
keep=0
[ "${1:-}" = -k ] && keep=1

ensure_packages >&2
ensure_kernel >/dev/null || { echo "FAIL the kernel package could not be fetched"; exit 1; }
# The VM's programs, and the simulation variants and the testbed on the host.
build_preset linux-static halvane_native brenmoor_native snapshot_native inventory_native usbip_device >&2 || exit 1
sim="$ROOT/out/linux-asan"
build_preset linux-asan halvane brenmoor machine_testbed usbip_device halvane_native brenmoor_native fault_sweep >&2 ||
  exit 1

work="$(mktemp -d)"
cleanup() {
  [ -d "$work/vm" ] && vm_stop "$work/vm"
  if [ "$keep" -eq 1 ] && [ -f "$work/vm/console.log" ]; then
    mkdir -p "$ROOT/out/logs" && cp "$work/vm/console.log" "$ROOT/out/logs/kernel-console.log"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

passed=0 failed=0 skipped=0
result() {  # result ok|FAIL|SKIP TEXT
  echo "$1 $2"
  case $1 in
    ok) passed=$((passed + 1)) ;;
    FAIL) failed=$((failed + 1)) ;;
    SKIP) skipped=$((skipped + 1)) ;;
  esac
}
same_value() {  # same_value WHAT ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then result ok "$1"; else result FAIL "$1: \"$2\", not \"$3\""; fi
}

# The Debian PC, and what goes onto it: usbip_device, the checks, the
# machines, the tarball's programs (for the checks before the package is
# installed) and the package.
vm="$work/vm"
mkdir -p "$vm" "$work/payload/bin" "$work/payload/machines"
"$ROOT/scripts/package" --linux >/dev/null || { echo "FAIL scripts/package --linux"; exit 1; }
deb="$ROOT/out/halvane_1.0.1.0-1_amd64.deb"
tar -xzf "$ROOT/out/Halvane-1.0.1.0-linux-x86_64.tar.gz" -C "$work"
cp "$work"/Halvane-1.0.1.0-linux-x86_64/{halvane,brenmoor} "$work/payload/bin/"
cp "$ROOT/out/linux-static/usbip_device" "$here/vm_checks.sh" "$deb" "$work/payload/"
cp "$here"/machines/*.json "$work/payload/machines/"
start=$SECONDS
if ! vm_boot "$vm" 2>"$work/boot.err"; then
  result FAIL "the Debian PC did not boot to an ssh login:"
  sed 's/^/  | /' "$work/boot.err"
  echo "kernel layer: $passed passed, $failed failed, $skipped skipped"
  exit 1
fi
echo "(the Debian PC took an ssh login after $((SECONDS - start)) s)"
vm_ssh "$vm" root 'mkdir -p /opt/qv' && vm_copy "$vm" -r "$work"/payload/. /opt/qv/ &&
  vm_ssh "$vm" root 'chmod -R go+rX /opt/qv' || { result FAIL "the checks could not be copied onto the PC"; exit 1; }

# parse FILE: the result and data lines of a step in the PC.
parse() {
  local line
  while IFS= read -r line; do
    case $line in
      "ok "*) result ok "${line#ok }" ;;
      "FAIL "*) result FAIL "${line#FAIL }" ;;
      "SKIP "*) result SKIP "${line#SKIP }" ;;
      "  | "*) echo "$line" ;;
      "data "*)
        set -- $line
        echo "$3" >>"$work/$2.b64"
        ;;
    esac
  done <"$1"
}
# step ARGS...: vm_checks.sh ARGS as root in the PC; its results counted here.
step() {
  vm_ssh "$vm" root /opt/qv/vm_checks.sh "$@" >"$work/step.out" 2>"$work/step.err"
  local status=$?
  parse "$work/step.out"
  if [ "$status" -ne 0 ]; then
    result FAIL "vm_checks.sh $*: exit status $status"
    sed 's/^/  | /' "$work/step.err"
  fi
}
# as USER WHAT STATUS STDOUT STDERR COMMAND...: COMMAND run by USER, logged
# in over ssh from here, must end with STATUS and print STDOUT and STDERR
# (printf's %b form).
as() {
  local user=$1 what=$2 status=$3 out=$4 err=$5
  shift 5
  vm_ssh "$vm" "$user" "$@" >"$work/as.out" 2>"$work/as.err"
  local got=$?
  printf '%b' "$out" >"$work/want.out"
  printf '%b' "$err" >"$work/want.err"
  local why=
  [ "$got" = "$status" ] || why="exit status $got, not $status"
  cmp -s "$work/as.out" "$work/want.out" || why="${why:+$why; }standard output is not the expected"
  cmp -s "$work/as.err" "$work/want.err" || why="${why:+$why; }standard error is not the expected"
  if [ -z "$why" ]; then
    result ok "$user over ssh: $what"
  else
    result FAIL "$user over ssh: $what: $why"
    sed 's/\r/\\r/g; s/^/  | stdout: /' "$work/as.out"
    sed 's/\r/\\r/g; s/^/  | stderr: /' "$work/as.err"
  fi
  echo "$got" >>"$work/exits-$(basename "$1")"
  sed "s/^/$user\t/" "$work/as.err" >>"$work/told"
}

step setup
if [ "$skipped" -eq 0 ]; then
  step plug-hubs
  node() { vm_ssh "$vm" root /opt/qv/vm_checks.sh node "$1"; }
  # denied CASE: the lines for the maker's hubs that a user may not ask, in
  # the order of their nodes, and the advice for CASE (printf's %b form).
  denied() {
    local n advice
    advice=$(steps "$1" "the hubs")
    for n in "1-1 3c4e:0610" "1-2 3c4e:2000" "2-1 3c4e:0620"; do
      set -- $n
      printf 'halvane: USB device %s (%s) could not be asked for its strings: no write access to %s; it is not reported.\\n' \
        "$1" "$2" "$(node "$1")"
    done
    printf 'halvane: to grant access, %s (or run as root).\\n' "$advice"
  }
  steps() {  # steps CASE DEVICES: what AccessSteps says in that case, as this PC is
    case $1 in
      norule) echo "copy 70-qv-hubs.rules from the package into /etc/udev/rules.d/, run 'udevadm control --reload-rules && udevadm trigger' and plug $2 in again" ;;
      guest) echo "join the group plugdev (as root: usermod -aG plugdev guest) and log in again: $rule gives access to the user at the PC's screen, which this login is not, and to that group" ;;
      joined) echo "log in again: guest joined the group plugdev, which $rule gives access, after this login began" ;;
      nogroup) echo "create the group plugdev (as root: groupadd --system plugdev, then udevadm trigger), join it (usermod -aG plugdev tech) and log in again: $rule gives access to the user at the PC's screen and to that group" ;;
    esac
  }
  hid_denied() {
    printf '/dev/hidraw0 (the dock, HID device 2e6a:c302) cannot be opened for reading and writing: Permission denied. To grant access, %s (or run as root).\\n' \
      "$(steps "$1" "the dock")"
  }
  rule=/usr/lib/udev/rules.d/70-qv-hubs.rules
  hubs_out='Hub-1 = 0x0112\nHub-2 = 0x0403\n'
  mcu_out='MCU version = 0x0123 \r\n'
  hid_open='\r\nWARNING: HID_Open error!\r\n'

  # Before the package: the tarball's programs, and udev's default for the
  # nodes (50-udev-default.rules: 0664 root, hidraw 0600). No access, not no
  # hub: 9 (0xE0010009), the lines first, and the advice to install the rule.
  as tech "without the rule, halvane -v leaves out and names each hub it may not ask" \
    9 '' "$(denied norule)" /opt/qv/bin/halvane -v
  as tech "without the rule, brenmoor says HID_Open error! and why" 0 "$hid_open" "$(hid_denied norule)" \
    /opt/qv/bin/brenmoor

  # The package, as root installs it; its postinst makes udev apply the rule
  # to what is attached.
  if vm_ssh "$vm" root "DEBIAN_FRONTEND=noninteractive apt-get install -y -q /opt/qv/${deb##*/} && udevadm settle" \
    >"$work/apt.out" 2>&1; then
    result ok "apt-get installs ${deb##*/}"
  else
    result FAIL "apt-get install ${deb##*/}:"
    sed 's/^/  | /' "$work/apt.out"
  fi
  vm_ssh "$vm" root /opt/qv/vm_checks.sh modes >"$work/modes" 2>&1
  same_value "udev applies the package's rule: the maker's USB devices 0660 plugdev; the other maker's hub and the dock's USB device as udev's default leaves them" \
    "$(grep -E '^[0-9]+-' "$work/modes" | sort | tr '\n' ' ')" \
    "1-1 660 plugdev 1-2 660 plugdev 1-3 664 root 1-4 660 plugdev 1-5 664 root 2-1 660 plugdev "
  same_value "udev applies the package's rule: the dock's hidraw node 0660 plugdev" \
    "$(sed -n 's/^hidraw0 //p' "$work/modes")" "660 plugdev"

  step hubs
  as tech "in plugdev: halvane -v's lines" 0 "$hubs_out" '' halvane -v
  as tech "in plugdev: brenmoor's line" 0 "$mcu_out" '' brenmoor
  as guest "outside plugdev: halvane -v still may not ask the hubs" 9 '' "$(denied guest)" halvane -v
  as guest "outside plugdev: brenmoor says HID_Open error! and why" 0 "$hid_open" "$(hid_denied guest)" brenmoor
  # guest joins plugdev: the login that is open keeps its groups (the
  # connection's; ssh runs each command in it), a new login has the group.
  vm_ssh "$vm" root usermod -aG plugdev guest
  as guest "joined plugdev after the login began: halvane -v says to log in again" 9 '' "$(denied joined)" \
    halvane -v
  vm_ssh "$vm" guest -O exit 2>/dev/null
  as guest "a new login in plugdev: halvane -v's lines" 0 "$hubs_out" '' halvane -v
  # Without the group: udev passes over the rule's GROUP; the nodes keep the
  # group id it gave them (plugdev's, 46), which no group has now, and a new
  # login of tech, no longer in it, is told to create the group.
  vm_ssh "$vm" root "groupdel plugdev && udevadm trigger --action=change --subsystem-match=usb --attr-match=idVendor=3c4e &&
    udevadm settle"
  same_value "without the group plugdev, the maker's nodes keep 0660 and the group id 46, which no group has" \
    "$(vm_ssh "$vm" root 'for n in 1-1 1-2 2-1; do stat -c "%a %g %G" "$(/opt/qv/vm_checks.sh node $n)"; done' | tr '\n' ' ')" \
    "660 46 UNKNOWN 660 46 UNKNOWN 660 46 UNKNOWN "
  vm_ssh "$vm" tech -O exit 2>/dev/null
  as tech "without the group plugdev: halvane -v says to create it" 9 '' "$(denied nogroup)" halvane -v
  fleet_on_pc
  step unplug
  step others
  step faults
  step walk-unplug
  step two-docks
  step trees
  step gadget
fi

# The exit statuses the users got are in the manual pages' EXIT STATUS and
# the readme's table of exit codes.
for f in "$work"/exits-*; do
  [ -f "$f" ] || continue
  program=${f##*/exits-}
  man=$(awk '/^\.SH "EXIT STATUS"/ { on = 1; next } on && /^\.SH/ { exit } on' "$ROOT/packaging/linux/man/$program.1")
  table=$(awk -v p="  $program" '/^Exit codes$/ { codes = 1 } codes && index($0, p) == 1 { on = 1; print; next }
    on && (/^$/ || /^  [a-z]/) { exit } on' \
    "$ROOT/packaging/linux/readme.txt")
  for status in $(sort -u "$f"); do
    if { grep -qx "\.B $status" <<<"$man" || grep -qi "^always $status," <<<"$man"; } &&
      grep -qE "^ {12}$status |^  $program +always $status," <<<"$table"; then
      result ok "$program's exit status $status is in its manual page and the readme"
    else
      result FAIL "$program's exit status $status is not in both $program.1's EXIT STATUS and the readme's Exit codes"
    fi
  done
done

# Each line the users got on standard error is told in the readme.
if [ -s "$work/told" ]; then
  if /usr/bin/python3 "$here/told_in_readme.py" "$ROOT/packaging/linux/readme.txt" "${rule:-}" "$work/told" \
    >"$work/untold"; then
    result ok "each line the users got on standard error is told in the readme ($(wc -l <"$work/told") lines)"
  else
    result FAIL "lines the users got on standard error that the readme does not tell:"
    sed 's/^/  | /' "$work/untold"
  fi
fi

vm_stop "$vm"
for f in "$work"/*.b64; do
  [ -f "$f" ] && base64 -d "$f" >"${f%.b64}"
done
# An empty output sends no data lines.
for f in "$work"/*-status; do
  [ -f "$f" ] && touch "${f%-status}"
done

# --- The same machines on the simulated PC and on their testbeds ---------------

# same_as_vm NAME WHAT COMMAND...: COMMAND's standard output and exit status
# must be the native program's in the VM (NAME's data).
same_as_vm() {
  local name=$1 what=$2
  shift 2
  "$@" >"$work/here.out" 2>"$work/here.err"
  local status=$?
  if [ "$status" = "$(cat "$work/$name-status")" ] && cmp -s "$work/here.out" "$work/$name"; then
    result ok "$what prints what the native program printed in the VM"
  else
    result FAIL "$what: exit status $status (the VM's $(cat "$work/$name-status")), and this instead of the VM's output:"
    sed 's/\r/\\r/g; s/^/  | /' "$work/here.out" "$work/here.err"
  fi
}

# The machines whose devices all answer as the file says (faults.json's
# leave when asked, which only usbip_device does).
for m in hubs others two-docks trees; do
  for command in "halvane -v" brenmoor; do
    program=${command%% *}
    if [ ! -f "$work/$m-$program" ]; then
      # Nothing to compare is no agreement: only a layer that skipped may lack it.
      [ "$skipped" -eq 0 ] && result FAIL "machines/$m.json: the VM sent no output of $command"
      continue
    fi
    # shellcheck disable=SC2086
    QVL_MACHINE="$here/machines/$m.json" same_as_vm "$m-$program" "machines/$m.json: the simulation variant's $command" \
      "$sim/"$command
    # shellcheck disable=SC2086
    same_as_vm "$m-$program" "machines/$m.json: the native $command (linux-asan) on the umockdev testbed" \
      "$sim/machine_testbed" "$here/machines/$m.json" -- "$sim/native/"$command
  done
done

# usbmon as a bench: the control transfers each device got in the VM while
# the program ran, with the kernel's autosuspend, against the requests the
# program makes on the same machine (the testbed counts them by device; a
# hidraw node's are its USB device's): what the library did not ask for is
# over the floor. Each request must reach its device.
usbmon_bench() {  # usbmon_bench DATA COMMAND...
  local data=$1
  shift
  if [ ! -f "$work/$data" ]; then
    [ "$skipped" -eq 0 ] && result FAIL "the VM sent no usbmon count of $*"
    return
  fi
  "$sim/machine_testbed" --count-by-device "$work/asked" "$here/machines/hubs.json" -- "$sim/native/$1" "${@:2}" \
    >/dev/null 2>&1
  # hidraw0 is the dock's, the one USB device of its ids (1-5 on this machine).
  sed -i 's/^hidraw0 /1-5 /' "$work/asked"
  local table
  table=$(join -a1 -a2 -e 0 -o 0,1.2,2.2 <(sort "$work/$data") <(sort "$work/asked") |
    awk '{ over = $2 - $3; print $1, $2, $3, over; t += $2; a += $3 } END { print "all", t + 0, a + 0, t - a }')
  sed 's/^\([^ ]*\) \([^ ]*\) \([^ ]*\) \(.*\)/  | usbmon, '"$*"': \1: \2 transfers, \3 asked, \4 over the floor/' <<<"$table"
  if awk '$1 != "all" && $2 < $3 { bad = 1 } END { exit bad }' <<<"$table"; then
    result ok "usbmon: each request $* makes reaches its device ($(awk '$1 == "all" { print $2 " transfers, " $3 " asked" }' <<<"$table"))"
  else
    result FAIL "usbmon: a device got fewer control transfers from $* than it makes requests"
  fi
}
usbmon_bench hubs-usbmon-halvane halvane -v
usbmon_bench hubs-usbmon-brenmoor brenmoor

# The VM's inventory against the schema.
if [ -f "$work/hubs-inventory" ]; then
  if /usr/bin/python3 "$ROOT/tests/support/validate_inventory.py" "$ROOT/inventory/qv-inventory-1.schema.json" \
    "$work/hubs-inventory" >"$work/valid.out" 2>&1; then
    result ok "the VM's inventory is valid against the schema"
  else
    result FAIL "the VM's inventory is not valid against the schema:"
    sed 's/^/  | /' "$work/valid.out"
  fi
fi

if [ -f "$work/hubs-snapshot" ]; then
  for command in "halvane -v" brenmoor; do
    # shellcheck disable=SC2086
    QVL_MACHINE="$work/hubs-snapshot" same_as_vm "hubs-${command%% *}" \
      "the simulation variant's $command on the VM's recording" "$sim/"$command
  done
elif [ "$skipped" -eq 0 ]; then
  result FAIL "the VM sent no recording"
fi

# --- The umockdev testbed against the kernel -----------------------------------

# testbed_view RECORD: the testbed's sysfs in the form vm_checks.sh's sysfs()
# writes the kernel's: "NAME id VID:PID", "NAME speed S", "NAME maxchild N",
# "PORT connect_type T", "PORT peer PORT".
testbed_view() {
  awk '
    function flush() {
      if (dev != "") {
        print dev " id " a["idVendor"] ":" a["idProduct"]
        print dev " speed " ("speed" in a ? a["speed"] : "(none)")
        print dev " maxchild " a["maxchild"]
      }
      dev = ""; delete a
    }
    /^P: / { flush(); n = split($2, p, "/"); name = p[n]; next }
    /^E: DEVTYPE=usb_device$/ { dev = name; next }
    /^A: / { kv = substr($0, 4); eq = index(kv, "="); k = substr(kv, 1, eq - 1); v = substr(kv, eq + 1)
             if (k ~ /\/connect_type$/) { sub(/\/connect_type$/, "", k); print k " connect_type " v }
             else a[k] = v
             next }
    /^L: / { kv = substr($0, 4); eq = index(kv, "="); k = substr(kv, 1, eq - 1); v = substr(kv, eq + 1)
             if (k ~ /\/peer$/) { sub(/\/peer$/, "", k); sub(/.*\//, "", v); print k " peer " v }
             next }
    END { flush() }
  ' "$1" | sort
}

for f in "$work"/*-sysfs; do
  [ -f "$f" ] || continue
  m=$(basename "$f" -sysfs)
  if ! "$sim/machine_testbed" --record "$here/machines/$m.json" >"$work/$m.record" 2>"$work/$m.record.err"; then
    result FAIL "machine_testbed --record machines/$m.json:"
    sed 's/^/  | /' "$work/$m.record.err"
    continue
  fi
  # vhci_hcd's root ports have no firmware description, so the kernel says
  # "unknown" there; a PC's xHCI controller says what its ACPI tables do. The
  # root ports' connect_type is not compared.
  root_ports='^usb[0-9]+-port[0-9]+ connect_type '
  testbed_view "$work/$m.record" | grep -Ev "$root_ports" >"$work/$m.testbed"
  # The kernel has every vhci controller; the machine those it uses.
  buses=$(sed -n 's/^usb\([0-9]*\) id .*/\1/p' "$work/$m.testbed" | paste -sd'|')
  grep -Ev "$root_ports" "$f" | grep -E "^(usb($buses)[ -]|($buses)-)" >"$work/$m.kernel"
  if diff -q "$work/$m.kernel" "$work/$m.testbed" >/dev/null; then
    result ok "the testbed shows machines/$m.json as the kernel does"
  else
    result FAIL "the testbed shows machines/$m.json otherwise than the kernel (-kernel +testbed):"
    diff -U0 "$work/$m.kernel" "$work/$m.testbed" | grep '^[-+][^-+]' | sed 's/^/  | /'
  fi
done

# --- The errnos of failed requests -----------------------------------------------

if [ -f "$work/faults-errnos" ]; then
  # The testbed's answers to the same requests (1-1 stalls string 0x80, 1-2
  # never answers it), through the same probe under umockdev.
  record="$work/faults.record"
  for kind in stall timeout; do
    name=1-1 what="is stalled"
    [ $kind = timeout ] && name=1-2 what="is never answered"
    node=$(awk -v name="$name" '/^P: / { n = split($2, p, "/"); cur = p[n] } /^N: / && cur == name { print "/dev/" $2 }' "$record")
    kernel=$(sed -n "s/^$kind //p" "$work/faults-errnos")
    testbed=$("$sim/machine_testbed" "$here/machines/faults.json" -- "$sim/usbip_device" --control "$node" 0x0380 0 255 2>&1)
    if [ "$testbed" = "$kernel" ]; then
      result ok "the testbed fails a string request that $what as the kernel does ($kernel)"
    else
      result FAIL "the testbed fails a string request that $what with $testbed, the kernel with $kernel"
    fi
  done
  # The errnos the fault sweep fails the native programs' requests with (it
  # says them itself); a device that leaves during a request must be among them.
  kernel=$(sed -n 's/^unplug //p' "$work/faults-errnos")
  sweep=$("$sim/fault_sweep" --errnos | tr '\n' ' ')
  if grep -qw -- "$kernel" <<<"$sweep"; then
    result ok "the fault sweep fails requests as the kernel does when the device leaves ($kernel)"
  else
    result FAIL "the fault sweep fails requests with ${sweep% }, not with $kernel, the kernel's errno when the device leaves during a request"
  fi
fi

echo "kernel layer: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
exit 0

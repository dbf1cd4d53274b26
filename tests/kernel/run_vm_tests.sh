#!/usr/bin/env bash
# The kernel layer: the native programs (linux-static) against the real
# Linux kernel. Boots Debian's kernel in QEMU (TCG) with an initramfs of
# busybox, the programs and usbip_device, which plugs the machines of
# machines/ into the kernel's vhci_hcd; vm_init.sh runs the checks there and
# reports them on the second serial port. Then, on this host:
#   - the simulation variants (out/linux-asan) on the same machine files,
#     the native programs on their umockdev testbeds, and the simulation
#     variants on the VM's recording (qvsnapshot) must print what the native
#     programs printed there;
#   - the umockdev testbed of each machine (machine_testbed --record) must
#     show what the kernel showed of it: ids, speed, port count, each port's
#     connect_type and peer.
# Prints one line per check and "kernel layer: N passed, N failed, N skipped".
# Exit status: 0 all passed, 1 a check failed or the VM did not get to its
# end, 77 skipped (the kernel lacks a module the layer needs; the reason is
# on the SKIP line).
# Usage: tests/kernel/run_vm_tests.sh [-k]   -k keeps the VM's console log in out/logs/kernel-console.log
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/common.sh"
keep=0
[ "${1:-}" = -k ] && keep=1

ensure_packages >&2
kernel_root=$(ensure_kernel) || { echo "FAIL the kernel package could not be fetched"; exit 1; }
# The VM's programs, and the simulation variants and the testbed on the host.
build_preset linux-static halvane_native brenmoor_native snapshot_native inventory_native usbip_device >&2 || exit 1
sim="$ROOT/out/linux-asan"
build_preset linux-asan halvane brenmoor machine_testbed usbip_device halvane_native brenmoor_native fault_sweep >&2 ||
  exit 1

work="$(mktemp -d)"
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
  if [ "$keep" -eq 1 ] && [ -f "$work/console.log" ]; then
    mkdir -p "$ROOT/out/logs" && cp "$work/console.log" "$ROOT/out/logs/kernel-console.log"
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

"$here/make_initramfs.sh" "$kernel_root" "$ROOT/out/linux-static" "$work/initrd.gz" || exit 1
vmlinuz=$(echo "$kernel_root"/boot/vmlinuz-*)
start=$SECONDS
# The console (kernel messages, the init's own errors) goes to a log; the
# checks' lines come on the second serial port.
timeout -k 5 240 qemu-system-x86_64 -nodefaults -display none -no-reboot -m 512 -accel tcg \
  -kernel "$vmlinuz" -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=-1" \
  -serial "file:$work/console.log" -serial "file:$work/results" </dev/null >"$work/qemu.log" 2>&1 &
qemu_pid=$!
wait "$qemu_pid"
qemu_status=$?
qemu_pid=
echo "(the VM ran $((SECONDS - start)) s)"

ended=0
while IFS= read -r line; do
  line=${line%$'\r'}
  case $line in
    "ok "*) result ok "${line#ok }" ;;
    "FAIL "*) result FAIL "${line#FAIL }" ;;
    "SKIP "*) result SKIP "${line#SKIP }" ;;
    "  | "*) echo "$line" ;;
    "data "*)
      set -- $line
      echo "$3" >>"$work/$2.b64"
      ;;
    end) ended=1 ;;
  esac
done <"$work/results"
if [ "$ended" -ne 1 ]; then
  result FAIL "the VM did not get to its end (QEMU's status $qemu_status); its console's last lines:"
  tail -n 40 "$work/console.log" "$work/qemu.log" 2>/dev/null | sed 's/^/  | /'
fi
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
for m in hubs others two-docks; do
  for command in "halvane -v" brenmoor; do
    program=${command%% *}
    if [ ! -f "$work/$m-$program" ]; then
      # Nothing to compare is no agreement: only a layer that skipped may lack it.
      [ "$ended" -eq 1 ] && [ "$skipped" -eq 0 ] && result FAIL "machines/$m.json: the VM sent no output of $command"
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

# usbmon's count of halvane -v's control transfers in the VM, device by
# device, against the requests the native program makes (the testbed counts
# its ioctls on the same machine): a transfer it did not ask for is one too many.
if [ -f "$work/hubs-usbmon" ]; then
  vm=$(awk '{ n += $2 } END { print n + 0 }' "$work/hubs-usbmon")
  "$sim/machine_testbed" --count-ioctls "$work/ioctls" "$here/machines/hubs.json" -- "$sim/native/halvane" -v \
    >/dev/null 2>&1
  asked=$(cat "$work/ioctls" 2>/dev/null)
  if [ -n "$asked" ] && [ "$vm" = "$asked" ]; then
    result ok "usbmon: halvane -v's $vm control transfers in the VM are the requests it makes"
  else
    result FAIL "usbmon: halvane -v sent $vm control transfers in the VM, and makes ${asked:-no} requests:"
  fi
  sed 's/^/  | usbmon, halvane -v: /' "$work/hubs-usbmon"
elif [ "$ended" -eq 1 ] && [ "$skipped" -eq 0 ]; then
  result FAIL "the VM sent no usbmon count"
fi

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
elif [ "$ended" -eq 1 ] && [ "$skipped" -eq 0 ]; then
  result FAIL "the VM sent no recording"
fi

# --- The umockdev testbed against the kernel -----------------------------------

# testbed_view RECORD: the testbed's sysfs in the form vm_init.sh's sysfs()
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
  grep -Ev "$root_ports" "$f" >"$work/$m.kernel"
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

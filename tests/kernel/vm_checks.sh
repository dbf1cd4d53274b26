#!/bin/bash
# The kernel layer's checks inside the Debian PC, run as root over ssh by
# run_vm_tests.sh, one step per call:
#   vm_checks.sh setup                 loads the modules (vhci-hcd, usbhid, usbmon)
#   vm_checks.sh plug MACHINE [--unplug NAME:WVALUE]... -- PATH...
#                                      plugs the machine in with usbip_device
#                                      (left running) and waits for each PATH
#   vm_checks.sh unplug                ends the emulator, waits for the kernel
#   vm_checks.sh node NAME             the usbfs node of USB device NAME
#   vm_checks.sh modes                 the nodes' modes and groups
#   vm_checks.sh hubs|others|faults|walk-unplug|two-docks|trees|gadget   the checks
# The checks compare what the programs print with the lines written here,
# which are what they must print on a real PC with these devices. Each
# prints one result line per check on standard output:
#   ok NAME | FAIL NAME: WHY (then "  | " lines) | SKIP NAME: WHY
#   data NAME BASE64      files for the host's checks (recordings, sysfs)
# The programs are the package's (/usr/bin) once it is installed; usbip_device
# and the machines are in /opt/qv.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:/opt/qv
W=/run/qv
mkdir -p $W
cd $W || exit 1

say() { printf '%s\n' "$*"; }
# show FILE LABEL: the file's lines after the result line, CRs made visible.
show() { [ -s "$1" ] && sed "s/\r/\\\\r/g; s/^/  | $2: /" "$1"; }
fail() {
  say "FAIL $1: $2"
  show $W/out stdout
  show $W/err stderr
}
# data NAME FILE: a file for the host, in base64.
data() { base64 "$2" | sed "s/^/data $1 /"; }
# keep NAME: the last run's standard output and exit status for the host,
# which runs the same machine on the simulated PC and on its testbed.
keep() {
  data "$1" $W/out
  echo $rc >$W/status
  data "$1-status" $W/status
}

# run CMD...: the command, ended after 30 s; its output in $W/out and
# $W/err, its exit status in $rc (143: it did not end by itself).
run() {
  timeout 30 "$@" >$W/out 2>$W/err
  rc=$?
}
# expect NAME STATUS STDOUT STDERR: the last run's exit status and output
# (the texts in printf's %b form).
expect() {
  printf '%b' "$3" >$W/want-out
  printf '%b' "$4" >$W/want-err
  why=
  [ "$rc" = "$2" ] || why="exit status $rc, not $2"
  [ "$rc" = 143 ] && why="it did not end within 30 s"
  cmp -s $W/out $W/want-out || why="${why:+$why; }standard output is not the expected"
  cmp -s $W/err $W/want-err || why="${why:+$why; }standard error is not the expected"
  if [ -z "$why" ]; then say "ok $1"; else fail "$1" "$why"; fi
}
# same NAME ACTUAL EXPECTED: one value.
same() {
  if [ "$2" = "$3" ]; then say "ok $1"; else say "FAIL $1: \"$2\", not \"$3\""; fi
}

# same_file NAME FILE TEXT: a file's content (TEXT in printf's %b form).
same_file() {
  printf '%b' "$3" >$W/want-file
  if cmp -s "$2" $W/want-file; then
    say "ok $1"
  else
    say "FAIL $1: $2 is not the expected"
    show "$2" "${2##*/}"
  fi
}

# node NAME: the usbfs node of USB device NAME ("1-2").
node() { echo "/dev/$(sed -n 's/^DEVNAME=//p' /sys/bus/usb/devices/$1/uevent)"; }

# plug MACHINE [--unplug NAME:WVALUE]... -- PATH...: plugs the machine's
# devices in and waits until the kernel has made each PATH (a hub's port, a
# hidraw node): the drivers are bound.
plug() {
  machine=/opt/qv/machines/$1.json
  shift
  args=
  while [ "$1" != -- ]; do
    args="$args $1"
    shift
  done
  shift
  # shellcheck disable=SC2086
  setsid usbip_device $args "$machine" >$W/emulator.out 2>$W/emulator.err </dev/null &
  emulator=$!
  echo $emulator >$W/emulator.pid
  for _ in $(seq 200); do
    missing=
    for p in "$@"; do [ -e "$p" ] || missing="$missing $p"; done
    [ -z "$missing" ] && break
    kill -0 $emulator 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$missing" ]; then
    say "FAIL plugging $machine in: the kernel made no$missing"
    show $W/emulator.err emulator
    dmesg | tail -20 | sed 's/^/  | dmesg: /'
    unplug
    return 1
  fi
  # The nodes as udev leaves them, its rules applied.
  udevadm settle
}
# devices: the USB devices on the root hubs' ports.
devices() { ls /sys/bus/usb/devices | grep -v : | grep -- - | tr '\n' ' '; }
# unplug: ends the emulator, which drops every device, and waits until the
# kernel has let them go.
unplug() {
  emulator=$(cat $W/emulator.pid 2>/dev/null)
  [ -n "$emulator" ] && kill "$emulator" 2>/dev/null
  rm -f $W/emulator.pid
  for _ in $(seq 100); do
    [ -z "$(devices)" ] && udevadm settle && return 0
    sleep 0.1
  done
  say "FAIL unplugging: the kernel still has $(devices)"
}

# sysfs NAME: what the programs read of the USB devices of the vhci
# controllers, for the host's comparison with the umockdev testbed.
sysfs() {
  for d in /sys/bus/usb/devices/*; do
    n=${d##*/}
    case $n in *:*) continue ;; esac
    case $(readlink -f $d) in */vhci_hcd.*) ;; *) continue ;; esac
    echo "$n id $(cat $d/idVendor):$(cat $d/idProduct)"
    echo "$n speed $(cat $d/speed)"
    echo "$n maxchild $(cat $d/maxchild)"
    for p in $d/*:1.0/*-port*; do
      [ -d "$p" ] || continue
      echo "${p##*/} connect_type $(cat $p/connect_type)"
      [ -L $p/peer ] && echo "${p##*/} peer $(readlink $p/peer | sed 's,.*/,,')"
    done
  done | sort >$W/sysfs
  data "$1-sysfs" $W/sysfs
}

# --- The kernel ----------------------------------------------------------------

dev=/sys/bus/usb/devices
usbmon=/sys/kernel/debug/usb/usbmon/0u

# setup: the modules, as the kernel's default leaves them (autosuspend on).
# A kernel without these cannot run the layer: say so rather than pass.
setup() {
  for m in vhci-hcd usbhid hid-generic; do
    if ! modprobe $m 2>$W/err; then
      say "SKIP kernel layer: the kernel $(uname -r) has no $m module ($(cat $W/err))"
      return
    fi
  done
  # usbmon, where the kernel has it: what the programs really send.
  modprobe usbmon 2>/dev/null
  same "the kernel's default: USB devices autosuspend after $(cat /sys/module/usbcore/parameters/autosuspend) s" \
    "$(cat /sys/module/usbcore/parameters/autosuspend)" 2
}

# --- The maker's hubs, another maker's hub, a device, the dock -----------------

hubs_out='Hub-1 = 0x0112\nHub-2 = 0x0403\n'
none="No Quarvel hub found: check that the hubs are attached and powered (only the maker's hubs are reported)\n"
# What the kernel makes of hubs.json once its drivers are bound.
hubs_paths="$dev/1-1:1.0/1-1-port4 $dev/2-1:1.0/2-1-port4 $dev/1-2:1.0/1-2-port4 $dev/1-3:1.0/1-3-port4
  $dev/1-4/bConfigurationValue /sys/class/hidraw/hidraw0"
# plug-hubs: plugged in for the checks as root (hubs) and the users' (the
# host's, over ssh), unplugged by the host.
plug_hubs() {
  # shellcheck disable=SC2086
  plug hubs -- $hubs_paths || return
  sysfs hubs
  # The kernel pairs the USB 3 hub's halves' ports as it pairs the root ports.
  same "kernel: the USB 2 half's ports are peers of the USB 3 half's" \
    "$(readlink $dev/1-1:1.0/1-1-port3/peer)" ../../../../usb2/2-1/2-1:1.0/2-1-port3
}

# monitor_start, monitor_stop NAME: usbmon's record of what is sent between
# the two, for the host as NAME: the control transfers submitted to each
# device (not to the root hubs), "SYSFS-NAME COUNT".
monitor_start() {
  monitor=
  [ -r $usbmon ] || return 0
  cat $usbmon >$W/usbmon &
  monitor=$!
  sleep 0.2
}
monitor_stop() {
  if [ -z "$monitor" ]; then
    say "SKIP usbmon: the kernel $(uname -r) has no usbmon module"
    return
  fi
  sleep 0.2
  kill $monitor
  wait $monitor 2>/dev/null
  awk '$3 == "S" && $4 ~ /^C[io]:/ { split($4, a, ":"); print a[2] + 0, a[3] + 0 }' $W/usbmon | sort | uniq -c |
    while read -r count bus devnum; do
      for d in $dev/*; do
        [ -f $d/devnum ] && [ "$(cat $d/busnum)" = "$bus" ] && [ "$(cat $d/devnum)" = "$devnum" ] || continue
        [ "$devnum" = 1 ] || echo "${d##*/} $count"
      done
    done | sort >$W/transfers
  data "$1" $W/transfers
}

hubs() {
  # The card hub (USB 2 only, on port 2) comes before the USB 3 hub, which
  # takes its USB 3 half's location (SuperSpeed port 1, Windows' port 16).
  monitor_start
  run halvane -v
  monitor_stop hubs-usbmon-halvane
  expect "halvane -v: a USB 2 hub, and a USB 3 hub's two halves as one line; no other maker's hub, no device" \
    0 "$hubs_out" ''
  keep hubs-halvane
  mkdir -p $W/log
  cd $W/log
  run halvane -log
  cd $W
  expect "halvane -log prints nothing" 0 '' ''
  same_file "halvane -log: QVHubVer.log holds the same lines" $W/log/QVHubVer.log "$hubs_out"
  # The report descriptor as the kernel got it, for the gadget step.
  cp /sys/class/hidraw/hidraw0/device/report_descriptor $W/dock.rdesc
  monitor_start
  run brenmoor
  monitor_stop hubs-usbmon-brenmoor
  expect "brenmoor: the dock's version through usbhid and hidraw" 0 'MCU version = 0x0123 \r\n' ''
  keep hubs-brenmoor

  # The inventory: halvane -v's lines and brenmoor's line; each hub's first
  # sysfs name is a device the kernel has, with the document's ids, and its
  # key ends in the kernel's port chain of that name (or is the hub's serial).
  run qvinventory
  same "qvinventory ends with 0" "$rc" 0
  [ "$rc" = 0 ] && data hubs-inventory $W/out
  same "qvinventory: halvane -v's lines" "$(sed -n 's/^ *"line": "\(Hub-[^"]*\)",$/\1/p' $W/out)" \
    "$(printf "$hubs_out")"
  same "qvinventory: brenmoor's line for the dock" \
    "$(sed -n 's/^ *"line": "\(MCU[^"]*\)",$/\1/p' $W/out)" "MCU version = 0x0123 "
  chains=$(awk '
    /^      "vendorId": / { gsub(/[",]/, "", $2); vid = tolower($2) }
    /^      "productId": / { gsub(/[",]/, "", $2); pid = tolower($2) }
    /^        "sysfs": \[/ { getline; gsub(/[ ",]/, ""); name = $0 }
    /^      "serial": / { serial = ($2 != "null,") }
    /^      "key": / { gsub(/[",]/, "", $2); key = $2; n = split(key, part, "/");
                       print name, vid ":" pid, (serial ? "serial" : part[n]) }' $W/out)
  kernel=$(echo "$chains" | while read -r name ids chain; do
    if [ -f /sys/bus/usb/devices/$name/idVendor ]; then
      want=${name#*-}
      [ "$chain" = serial ] && want=serial
      echo "$name $(cat /sys/bus/usb/devices/$name/idVendor):$(cat /sys/bus/usb/devices/$name/idProduct) $want"
    else
      echo "$name: none"
    fi
  done)
  same "qvinventory: each hub's sysfs name, ids and key's port chain are the kernel's" "$chains" "$kernel"
  dock=$(sed -n '/"docks": \[/,$ s/^      "location": "\([^"]*\)".*/\1/p' $W/out)
  same "qvinventory: the dock's location is the kernel's USB device of its ids" \
    "$(cat /sys/bus/usb/devices/$dock/idVendor 2>/dev/null):$(cat /sys/bus/usb/devices/$dock/idProduct 2>/dev/null)" \
    2e6a:c302

  run qvsnapshot $W/snapshot.json
  expect "qvsnapshot records the VM's tree" 0 \
    "Recorded 12 hubs, 22 devices and 2 HID interfaces in $W/snapshot.json\n" ''
  [ -f $W/snapshot.json ] && data hubs-snapshot $W/snapshot.json
}

# stay_awake: the devices on the root ports do not autosuspend. Where a
# device is unplugged: vhci_hcd's USB 2 root hub resumes a suspended port as
# a new connection when another port's device leaves, so that a hub
# suspended meanwhile would come back as a new device (a real host
# controller resumes it in place). The other machines keep the kernel's
# default.
stay_awake() {
  for d in $dev/[0-9]-[0-9]; do echo on >$d/power/control; done
}

# --- Neither hub nor device of the maker's is reported -------------------------

others() {
  plug others -- $dev/1-1:1.0/1-1-port4 $dev/1-2/bConfigurationValue || return
  sysfs others
  run halvane -v
  expect "halvane -v: another maker's hub, and the maker's device that is no hub, are not reported" 255 '' "$none"
  keep others-halvane
  run brenmoor
  expect "brenmoor without a dock" 0 \
    '\r\nWARNING: Please insert the Type-C adapter and check if the device can be recognized!\r\n' ''
  keep others-brenmoor
  unplug
}

# --- Requests that fail --------------------------------------------------------

# 1-1 stalls string 0x80, 1-2 never answers it, 1-4 goes away when asked for
# it, 1-6 when asked for string 0xEE; 1-3 and 1-5 answer.
faults() {
  plug faults --unplug 1-4:0x0380 --unplug 1-6:0x03EE -- $dev/1-1:1.0/1-1-port4 $dev/1-2:1.0/1-2-port4 \
    $dev/1-3:1.0/1-3-port4 $dev/1-4:1.0/1-4-port4 $dev/1-5:1.0/1-5-port4 $dev/1-6:1.0/1-6-port4 || return
  sysfs faults
  stay_awake
  stall=$(usbip_device --control "$(node 1-1)" 0x0380 0 255)
  same "usbfs: a stalled string request fails with EPIPE" "$stall" EPIPE
  timeout=$(usbip_device --control "$(node 1-2)" 0x0380 0 255)
  same "usbfs: a string request never answered fails with ETIMEDOUT" "$timeout" ETIMEDOUT
  gone=$(node 1-6)
  unplugged=$(usbip_device --control "$gone" 0x03EE 0 255)
  same "usbfs: a device that goes away during the request fails it with ESHUTDOWN" "$unplugged" ESHUTDOWN
  printf 'stall %s\ntimeout %s\nunplug %s\n' "$stall" "$timeout" "$unplugged" >$W/errnos
  data faults-errnos $W/errnos
  for _ in $(seq 50); do [ -e "$gone" ] && sleep 0.1; done
  same "usbfs: the node of a device that went away is gone" "$(usbip_device --control "$gone" 0x0380 0 255)" "open: ENOENT"
  run halvane -v
  # Three hubs of the maker's vendor id left out fail the report: 8
  # (0xE0010008). The stall, which usbfs lines do not tell (a device's
  # answer), is told as Windows would tell it (ERROR_GEN_FAILURE); the
  # time-out (sent once more first) and the unplugging in Linux's words.
  expect "halvane -v: hubs whose string stalls, times out or goes away are left out, the others reported" \
    8 'Hub-1 = 0x0112\nHub-2 = 0x0405\n' \
    "Hub USB\\\\VID_3C4E&PID_0610\\\\5&14d5e2f6&0&1 (3c4e:0610 at location 0100000000000000) is not reported: the string 0x80 request failed (error 31: A device attached to the system is not functioning); check its cable and power and run halvane -v again\nhalvane: USB device 1-2 (3c4e:0610) did not answer a request within 1 s; if it is missing from the report, check its cable and power and run halvane again.\nhalvane: USB device 1-4 (3c4e:0610) was unplugged or lost power while it was asked for its strings; attach it and run halvane again.\n"
  unplug
}

# --- A hub unplugged between the walk of /sys and the open of its node --------

walk_unplug() {
  # shellcheck disable=SC2086
  plug hubs --unplug-on-signal 1-2 -- $hubs_paths || return
  stay_awake
  gone=$(node 1-2)
  # strace holds halvane in its open of 1-2's node for 3 s (it has read /sys
  # by then); the device is pulled meanwhile.
  rm -f $W/strace
  (
    for _ in $(seq 200); do grep -q "$gone" $W/strace 2>/dev/null && break; sleep 0.05; done
    kill -USR1 "$emulator"
  ) &
  puller=$!
  run strace -f -o $W/strace -P "$gone" -e trace=openat -e inject=openat:delay_enter=3000000 halvane -v
  wait $puller
  # The hub that is gone is missing: 8 (0xE0010008), the others numbered
  # without it.
  expect "halvane -v: a hub unplugged after the walk of /sys is told as unplugged, the others reported" 8 \
    'Hub-1 = 0x0403\n' \
    "halvane: USB device 1-2 (3c4e:2000) was unplugged or lost power while it was asked for its strings; attach it and run halvane again.\n"
  same "strace held halvane's open of 1-2's node until the node was gone" \
    "$(grep -c "openat(AT_FDCWD, \"$gone\", O_RDWR|O_CLOEXEC) = -1 ENOENT .*(DELAYED)" $W/strace)" 1
  unplug
}

# --- Hubs behind hubs, on two controllers -----------------------------------------

# The maker's USB 3 hub (1-1, 2-1) with another one's halves behind its
# halves' ports 2 (1-1.2, 2-1.2), a dock's hub chip of the maker's under the
# dock maker's ids on its port 3 (1-1.3) with the dock behind it (1-1.3.4);
# another maker's hub on root port 5 with four of the maker's card hubs
# chained behind it (1-5.6 ... 1-5.6.7.8.9, five hubs deep); the maker's
# USB 2 hub on the second controller (3-1).
trees() {
  plug trees -- $dev/1-1.2:1.0/1-1.2-port4 $dev/2-1.2:1.0/2-1.2-port4 $dev/1-1.3:1.0/1-1.3-port4 \
    $dev/1-1.3.4/bConfigurationValue $dev/1-5.6.7.8.9:1.0/1-5.6.7.8.9-port4 $dev/3-1:1.0/3-1-port4 \
    /sys/class/hidraw/hidraw0 || return
  sysfs trees
  same "kernel: the inner USB 3 hub's USB 2 half's ports are peers of its USB 3 half's" \
    "$(readlink $dev/1-1.2:1.0/1-1.2-port3/peer | sed 's,.*/,,')" 2-1.2-port3
  same "kernel: the chain's last hub is five hubs deep" "$(cat $dev/1-5.6.7.8.9/devpath)" 5.6.7.8.9
  # Each hub of the maker's, by its own strings (the dock's chip too, under
  # another vendor id), its bcdDevice as the version, in the order of the
  # hubs' locations (the port chain; a USB 3 hub at its SuperSpeed port 16):
  # 3-1 (port 1), 1-1.3 (1.3), the chain (5.6 ... 5.6.7.8.9), then the USB 3
  # hubs (16, 16.2).
  run halvane -v
  expect "halvane -v: hubs behind hubs, five deep, on two controllers, each USB 3 hub one line" 0 \
    'Hub-1 = 0x0201\nHub-2 = 0x0221\nHub-3 = 0x0112\nHub-4 = 0x0113\nHub-5 = 0x0114\nHub-6 = 0x0115\nHub-7 = 0x0403\nHub-8 = 0x0405\n' ''
  keep trees-halvane
  run brenmoor
  expect "brenmoor: the dock behind its own hub chip" 0 'MCU version = 0x0123 \r\n' ''
  keep trees-brenmoor
  unplug
}

# --- The dock as a configfs HID gadget on dummy_hcd ----------------------------

# A device side nobody here wrote: the kernel's gadget framework (composite,
# f_hid) on dummy_hcd's loopback controller, with the dock's ids and the
# report descriptor the emulated dock gave (saved by the hubs step). The
# kernel's f_hid answers GET_REPORT with report_length zero bytes ("send an
# empty report"), report ID included, so brenmoor finds the dock, reads its
# feature report through usbhid and hidraw, and prints version 0x000.
gadget() {
  local m g=/sys/kernel/config/usb_gadget/qv-dock udc
  for m in dummy_hcd libcomposite usb_f_hid; do
    modprobe $m 2>$W/err || { say "SKIP the dock as a HID gadget: the kernel $(uname -r) has no $m module"; return; }
  done
  [ -f $W/dock.rdesc ] || { say "FAIL the dock as a HID gadget: the hubs step left no report descriptor"; return; }
  mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
  udc=$(ls /sys/class/udc | grep -m1 dummy_udc)
  mkdir $g && cd $g || return
  echo 0x2e6a >idVendor
  echo 0xc302 >idProduct
  echo 0x0200 >bcdUSB
  mkdir functions/hid.dock configs/c.1
  echo 0 >functions/hid.dock/protocol
  echo 0 >functions/hid.dock/subclass
  echo 64 >functions/hid.dock/report_length
  cat $W/dock.rdesc >functions/hid.dock/report_desc
  ln -s $g/functions/hid.dock configs/c.1/
  echo "$udc" >UDC
  cd $W || return
  local node=
  for _ in $(seq 100); do
    for h in /sys/class/hidraw/*; do
      [ -e "$h" ] && grep -qi '^HID_ID=0003:00002E6A:0000C302$' $h/device/uevent && node=${h##*/}
    done
    [ -n "$node" ] && break
    sleep 0.1
  done
  if [ -z "$node" ]; then
    say "FAIL the dock as a HID gadget: the kernel made no hidraw node for it on $udc"
  else
    udevadm settle
    run brenmoor
    expect "brenmoor: the dock as a configfs HID gadget on dummy_hcd, f_hid's empty report read as version 0x000" 0 \
      'MCU version = 0x000 \r\n' ''
  fi
  echo "" >$g/UDC
  rm $g/configs/c.1/hid.dock
  rmdir $g/configs/c.1 $g/functions/hid.dock $g
}

# --- Two docks -------------------------------------------------------------------

two_docks() {
  plug two-docks -- /sys/class/hidraw/hidraw0 /sys/class/hidraw/hidraw1 || return
  sysfs two-docks
  run brenmoor
  expect "brenmoor: two docks give the two-docks warning" 0 \
    '\r\nWARNING: Only one Type - C adapter can be check at time.\nPlease remove the extra adapter(s) from your laptop before check the FW version.\r\n' ''
  keep two-docks-brenmoor
  run halvane -v
  expect "halvane -v with docks and no hub" 255 '' "$none"
  keep two-docks-halvane
  unplug
}

# modes: each USB device's node and each hidraw node, "NAME MODE GROUP".
modes() {
  for d in $dev/*; do
    [ -f $d/devnum ] && [ "$(cat $d/devnum)" != 1 ] || continue
    echo "${d##*/} $(stat -c '%a %G' "$(node ${d##*/})")"
  done
  for h in /sys/class/hidraw/*; do [ -e "$h" ] && echo "${h##*/} $(stat -c '%a %G' /dev/${h##*/})"; done
}

command=$1
shift
case $command in
  setup | plug | unplug | node | modes | hubs | others | faults) $command "$@" ;;
  walk-unplug) walk_unplug ;;
  gadget) gadget ;;
  trees) trees ;;
  plug-hubs) plug_hubs ;;
  two-docks) two_docks ;;
  *) echo "usage: vm_checks.sh setup|plug|unplug|node|modes|plug-hubs|hubs|others|faults|walk-unplug|two-docks|trees|gadget" >&2
     exit 2 ;;
esac

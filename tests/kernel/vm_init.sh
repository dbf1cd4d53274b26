#!/bin/busybox sh
# /init of the kernel layer's VM (busybox sh). Plugs the machines of
# /qv/machines into the kernel's vhci_hcd with usbip_device, runs the native
# programs on them and checks what they print against the lines written
# here, which are what the programs must print on a real PC. One result line
# per check goes to the second serial port (/dev/ttyS1):
#   ok NAME | FAIL NAME: WHY (then "  | " lines) | SKIP NAME: WHY
#   data NAME BASE64      files for the host's checks (recordings, sysfs)
#   end                   the run got to its end
# Then the VM powers off. run_vm_tests.sh boots it and reads the lines.
/bin/busybox --install -s /bin
export PATH=/bin:/qv
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
exec 3>/dev/ttyS1
W=/tmp/w
mkdir -p $W
chmod 1777 $W
cd $W

say() { printf '%s\n' "$*" >&3; }
# show FILE LABEL: the file's lines after the result line, CRs made visible.
show() { [ -s "$1" ] && sed "s/\r/\\\\r/g; s/^/  | $2: /" "$1" >&3; }
fail() {
  say "FAIL $1: $2"
  show $W/out stdout
  show $W/err stderr
}
# data NAME FILE: a file for the host, in base64.
data() { base64 "$2" | sed "s/^/data $1 /" >&3; }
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
# as UID GID[,GROUP...] CMD...: run, as that user with only those groups.
as() {
  uid=$1 gids=$2
  shift 2
  run usbip_device --as "$uid" "$gids" -- "$@"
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
  machine=/qv/machines/$1.json
  shift
  args=
  while [ "$1" != -- ]; do
    args="$args $1"
    shift
  done
  shift
  # shellcheck disable=SC2086
  usbip_device $args "$machine" >$W/emulator.out 2>$W/emulator.err &
  emulator=$!
  for _ in $(seq 200); do
    missing=
    for p in "$@"; do [ -e "$p" ] || missing="$missing $p"; done
    [ -z "$missing" ] && break
    kill -0 $emulator 2>/dev/null || break
    usleep 100000
  done
  if [ -n "$missing" ]; then
    say "FAIL plugging $machine in: the kernel made no$missing"
    show $W/emulator.err emulator
    dmesg | tail -20 | sed 's/^/  | dmesg: /' >&3
    unplug
    return 1
  fi
  # The USB device nodes as udev's default rule leaves them (50-udev-default:
  # MODE 0664): readable by everyone, writable by root. hidraw stays 0600.
  for n in /dev/bus/usb/*/*; do chmod 0664 "$n"; done
}
# devices: the USB devices on the root hubs' ports.
devices() { ls /sys/bus/usb/devices | grep -v : | grep -- - | tr '\n' ' '; }
# unplug: ends the emulator, which drops every device, and waits until the
# kernel has let them go.
unplug() {
  kill $emulator
  wait $emulator 2>/dev/null
  for _ in $(seq 100); do
    [ -z "$(devices)" ] && return 0
    usleep 100000
  done
  say "FAIL unplugging: the kernel still has $(devices)"
}

# sysfs NAME: what the programs read of the USB devices of the first vhci
# controller, for the host's comparison with the umockdev testbed.
sysfs() {
  for d in /sys/devices/platform/vhci_hcd.0/usb[12] /sys/devices/platform/vhci_hcd.0/usb[12]/[0-9]*-[0-9]*; do
    case $d in *:*) continue ;; esac
    n=${d##*/}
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

# A kernel without these cannot run the layer: say so rather than pass.
modules=/lib/modules/$(uname -r)
for m in usbcore vhci-hcd usbhid hid-generic; do
  if ! grep -q "/$m\.ko[^:]*:" $modules/modules.dep && ! grep -q "/$m\.ko" $modules/modules.builtin; then
    say "SKIP kernel layer: the kernel $(uname -r) has no $m module"
    say end
    poweroff -f
  fi
  grep -q "/$m\.ko" $modules/modules.builtin || modprobe $m
  # No autosuspend (before any device is made): vhci_hcd's SuperSpeed root
  # hub refuses to suspend a port (the hub driver then retries every 100 ms),
  # and its USB 2 root hub resumes one port at a time, so that a device
  # resuming while another is unplugged is re-enumerated. Real host
  # controllers do neither.
  [ $m = usbcore ] && echo -1 >/sys/module/usbcore/parameters/autosuspend
done
dev=/sys/bus/usb/devices
# usbmon, where the kernel has it: what the programs really send.
modprobe usbmon 2>/dev/null && mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null
usbmon=/sys/kernel/debug/usb/usbmon/0u

# --- The maker's hubs, another maker's hub, a device, the dock -----------------

hubs_out='Hub-1 = 0x0112\nHub-2 = 0x0403\n'
if plug hubs -- $dev/1-1:1.0/1-1-port4 $dev/2-1:1.0/2-1-port4 $dev/1-2:1.0/1-2-port4 \
  $dev/1-3:1.0/1-3-port4 $dev/1-4/bConfigurationValue /sys/class/hidraw/hidraw0; then
  sysfs hubs
  # The kernel pairs the USB 3 hub's halves' ports as it pairs the root ports.
  same "kernel: the USB 2 half's ports are peers of the USB 3 half's" \
    "$(readlink $dev/1-1:1.0/1-1-port3/peer)" ../../../../usb2/2-1/2-1:1.0/2-1-port3

  # The card hub (USB 2 only, on port 2) comes before the USB 3 hub, which
  # takes its USB 3 half's location (SuperSpeed port 1, Windows' port 16).
  [ -r $usbmon ] && { cat $usbmon >$W/usbmon & monitor=$!; usleep 200000; }
  run halvane -v
  if [ -n "$monitor" ]; then
    usleep 200000
    kill $monitor
    wait $monitor 2>/dev/null
    monitor=
    # The control transfers submitted to each device (not the root hubs'),
    # by its sysfs name.
    awk '$3 == "S" && $4 ~ /^C[io]:/ { split($4, a, ":"); print a[2] + 0, a[3] + 0 }' $W/usbmon | sort | uniq -c |
      while read -r count bus devnum; do
        for d in $dev/*; do
          [ -f $d/devnum ] && [ "$(cat $d/busnum)" = "$bus" ] && [ "$(cat $d/devnum)" = "$devnum" ] || continue
          [ "$devnum" = 1 ] || echo "${d##*/} $count"
        done
      done | sort >$W/transfers
    data hubs-usbmon $W/transfers
  else
    say "SKIP usbmon: the kernel $(uname -r) has no usbmon module"
  fi
  expect "halvane -v: a USB 2 hub, and a USB 3 hub's two halves as one line; no other maker's hub, no device" \
    0 "$hubs_out" ''
  keep hubs-halvane
  mkdir $W/log
  cd $W/log
  run halvane -log
  cd $W
  expect "halvane -log prints nothing" 0 '' ''
  same_file "halvane -log: QVHubVer.log holds the same lines" $W/log/QVHubVer.log "$hubs_out"
  run brenmoor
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

  # An ordinary user: the nodes as the kernel and udev's default leave them.
  denied() {  # the lines for the maker's hubs, in the order of their nodes
    for n in "1-1 3c4e:0610" "1-2 3c4e:2000" "2-1 3c4e:0620"; do
      set -- $n
      printf 'halvane: USB device %s (%s) could not be asked for its strings: no write access to %s; it is not reported.\\n' \
        $1 $2 "$(node $1)"
    done
    printf '%s' "halvane: to grant access, copy 70-qv-hubs.rules from the package into /etc/udev/rules.d/, run "
    printf '%s\\n' "'udevadm control --reload-rules && udevadm trigger' and plug the hubs in again (or run as root)."
  }
  none="No Quarvel hub found: check that the hubs are attached and powered (only the maker's hubs are reported)\n"
  hid_denied="/dev/hidraw0 (the dock, HID device 2e6a:c302) cannot be opened for reading and writing: Permission denied. To grant access, copy 70-qv-hubs.rules from the package into /etc/udev/rules.d/, run 'udevadm control --reload-rules && udevadm trigger' and plug the dock in again (or run as root).\n"
  # No access, not no hub: 9 (0xE0010009), and the lines say so first. No
  # rule of ours is installed in this system (the one below is applied by
  # hand), so the advice is to install it.
  as 1000 1000 /qv/halvane -v
  expect "an ordinary user: halvane -v leaves out and names each hub it may not ask" 9 '' "$(denied)"
  as 1000 1000 /qv/brenmoor
  expect "an ordinary user: brenmoor says HID_Open error! and why" 0 '\r\nWARNING: HID_Open error!\r\n' "$hid_denied"

  # The udev rule, applied by hand (busybox has no udev): each line's
  # SUBSYSTEM, ATTR(S){idVendor}/{idProduct}, MODE and GROUP.
  grep -v '^#' /qv/70-qv-hubs.rules | grep . | while read -r line; do
    get() { echo "$line" | sed -n "s/.*$1==\?\"\([^\"]*\)\".*/\1/p"; }
    subsystem=$(get SUBSYSTEM) vid=$(get 'ATTRS\?{idVendor}') pid=$(get 'ATTRS\?{idProduct}')
    mode=$(get MODE) group=$(get GROUP)
    case $subsystem in
      usb) for d in $dev/*; do
        grep -q '^DEVTYPE=usb_device$' $d/uevent || continue
        [ "$(cat $d/idVendor)" = "$vid" ] || continue
        [ -z "$pid" ] || [ "$(cat $d/idProduct)" = "$pid" ] || continue
        chmod "$mode" "$(node ${d##*/})" && chgrp "$group" "$(node ${d##*/})"
      done ;;
      hidraw) for h in /sys/class/hidraw/*; do
        # ATTRS: the first device above the node that has the ids.
        d=$(readlink -f $h/device)
        while [ "$d" != / ] && [ ! -f $d/idVendor ]; do d=${d%/*}; done
        [ -f $d/idVendor ] && [ "$(cat $d/idVendor)" = "$vid" ] && [ "$(cat $d/idProduct)" = "$pid" ] || continue
        chmod "$mode" /dev/${h##*/} && chgrp "$group" /dev/${h##*/}
      done ;;
    esac
  done
  modes=
  for n in 1-1 2-1 1-2 1-3 1-4; do modes="$modes $n:$(stat -c '%a:%G' "$(node $n)")"; done
  same "the udev rule: the maker's USB devices 0660 plugdev, the other maker's hub as it was" \
    "$modes" " 1-1:660:plugdev 2-1:660:plugdev 1-2:660:plugdev 1-3:664:root 1-4:660:plugdev"
  same "the udev rule: the dock's hidraw node 0660 plugdev" "$(stat -c '%a:%G' /dev/hidraw0)" 660:plugdev
  as 1000 1000,46 /qv/halvane -v
  expect "the udev rule: a member of plugdev gets halvane -v's lines" 0 "$hubs_out" ''
  as 1000 1000,46 /qv/brenmoor
  expect "the udev rule: a member of plugdev gets brenmoor's line" 0 'MCU version = 0x0123 \r\n' ''
  as 1001 1001 /qv/halvane -v
  expect "the udev rule: a user outside plugdev still may not ask the hubs" 9 '' "$(denied)"

  run qvsnapshot $W/snapshot.json
  expect "qvsnapshot records the VM's tree" 0 \
    "Recorded 12 hubs, 22 devices and 2 HID interfaces in $W/snapshot.json\n" ''
  [ -f $W/snapshot.json ] && data hubs-snapshot $W/snapshot.json
  unplug
fi

# --- Neither hub nor device of the maker's is reported -------------------------

if plug others -- $dev/1-1:1.0/1-1-port4 $dev/1-2/bConfigurationValue; then
  sysfs others
  run halvane -v
  expect "halvane -v: another maker's hub, and the maker's device that is no hub, are not reported" 255 '' "$none"
  keep others-halvane
  run brenmoor
  expect "brenmoor without a dock" 0 \
    '\r\nWARNING: Please insert the Type-C adapter and check if the device can be recognized!\r\n' ''
  keep others-brenmoor
  unplug
fi

# --- Requests that fail --------------------------------------------------------

# 1-1 stalls string 0x80, 1-2 never answers it, 1-4 goes away when asked for
# it, 1-6 when asked for string 0xEE; 1-3 and 1-5 answer.
if plug faults --unplug 1-4:0x0380 --unplug 1-6:0x03EE -- $dev/1-1:1.0/1-1-port4 $dev/1-2:1.0/1-2-port4 \
  $dev/1-3:1.0/1-3-port4 $dev/1-4:1.0/1-4-port4 $dev/1-5:1.0/1-5-port4 $dev/1-6:1.0/1-6-port4; then
  sysfs faults
  stall=$(usbip_device --control "$(node 1-1)" 0x0380 0 255)
  same "usbfs: a stalled string request fails with EPIPE" "$stall" EPIPE
  timeout=$(usbip_device --control "$(node 1-2)" 0x0380 0 255)
  same "usbfs: a string request never answered fails with ETIMEDOUT" "$timeout" ETIMEDOUT
  gone=$(node 1-6)
  unplugged=$(usbip_device --control "$gone" 0x03EE 0 255)
  same "usbfs: a device that goes away during the request fails it with ESHUTDOWN" "$unplugged" ESHUTDOWN
  printf 'stall %s\ntimeout %s\nunplug %s\n' "$stall" "$timeout" "$unplugged" >$W/errnos
  data faults-errnos $W/errnos
  for _ in $(seq 50); do [ -e "$gone" ] && usleep 100000; done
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
fi

# --- Two docks -------------------------------------------------------------------

if plug two-docks -- /sys/class/hidraw/hidraw0 /sys/class/hidraw/hidraw1; then
  sysfs two-docks
  run brenmoor
  expect "brenmoor: two docks give the two-docks warning" 0 \
    '\r\nWARNING: Only one Type - C adapter can be check at time.\nPlease remove the extra adapter(s) from your laptop before check the FW version.\r\n' ''
  keep two-docks-brenmoor
  run halvane -v
  expect "halvane -v with docks and no hub" 255 '' "$none"
  keep two-docks-halvane
  unplug
fi

say end
poweroff -f

#!/usr/bin/env bash
# Checks the Linux tarball of scripts/package: one folder of its own name with
# the native programs of the build (stripped, statically linked x86-64
# executables), the Linux readme, the udev rule sample and the sample
# configuration files with Unix line ends; that the rule sample grants access
# to the maker's hubs and the dock's ids and nothing else; that the packed
# programs keep the Windows command line where no hub is needed; and that the
# native programs link nothing of the simulated PC. Needs no USB
# device: what is attached changes none of the results.
# Usage: check_tarball.sh TARBALL NATIVE_DIR SIM_DIR
#   NATIVE_DIR  the native programs as built (out/linux-static/native)
#   SIM_DIR     simulation variants to compare with (out/linux-asan)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tests/support/check.sh"
# The programs run in a scratch folder: the paths are made absolute.
tarball="$(realpath "$1")" native="$(realpath "$2")" sim="$(realpath "$3")"
name="$(basename "$tarball" .tar.gz)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pkg="$work/$name"
programs=(halvane brenmoor qvsnapshot qvinventory)
samples=(QVHub.ini TargerFirmware.ini TargetDevice.ini)

holds_listing() {
  local listing
  listing=$(tar -tzf "$tarball" | LC_ALL=C sort) || return 1
  [ "$listing" = "$(printf "$name/%s\n" "" 70-qv-hubs.rules brenmoor halvane qv-inventory-1.schema.json qvinventory \
      qvsnapshot readme.txt samples/ "${samples[@]/#/samples/}")" ]
}
check "$name.tar.gz holds $name/ with the four programs, the schema, readme.txt, 70-qv-hubs.rules and samples/" holds_listing
tar -xzf "$tarball" -C "$work" || { echo "FAILED: $tarball cannot be unpacked"; exit 1; }

# Each helper reads its whole input before matching (no early pipe close).
static_x86_64() {
  local h
  h=$(readelf -h -l -d "$1") || return 1
  grep -Eq 'Class:\s+ELF64' <<<"$h" && grep -Eq 'Machine:\s+Advanced Micro Devices X86-64' <<<"$h" &&
    ! grep -q 'INTERP' <<<"$h" && ! grep -q '(NEEDED)' <<<"$h"
}
stripped() { local s; s=$(readelf -S "$1") || return 1; ! grep -q '\.symtab' <<<"$s"; }
# The native program of the build, not the simulation variant of the same name.
packed_from() { strip -o "$work/stripped" "$2" && cmp -s "$work/stripped" "$1"; }
for p in "${programs[@]}"; do
  check "$p is an executable" test -x "$pkg/$p"
  check "$p is a statically linked x86-64 executable (no interpreter, no shared library)" static_x86_64 "$pkg/$p"
  check "$p is stripped" stripped "$pkg/$p"
  check "$p is $native/$p, stripped" packed_from "$pkg/$p" "$native/$p"
done

# The native programs link nothing of the simulated PC (its journal, fault
# hook and machine-file reader are all qvl::sim), and halvane and brenmoor no
# JSON library either: qvsnapshot and qvinventory alone write JSON. Read from the unstripped
# builds, the release's and the sanitizer build's (SIM_DIR/native) when
# there; a program without symbols fails (nothing could be read).
symbols_without() {  # symbols_without FILE PATTERN
  local s
  s=$(nm -C "$1") || return 1
  grep -Eq ' T main$' <<<"$s" && ! grep -Eq "$2" <<<"$s"
}
for dir in "$native" "$sim/native"; do
  [ -d "$dir" ] || continue
  for p in "${programs[@]}"; do
    forbidden='qvl::sim::|nlohmann::'
    [ "$p" = qvsnapshot ] || [ "$p" = qvinventory ] && forbidden='qvl::sim::'
    check "$dir/$p has symbols, none of ${forbidden//|/ nor }" symbols_without "$dir/$p" "$forbidden"
  done
done

unix_copy_of() { ! grep -q $'\r' "$1" && cmp -s "$1" <(tr -d '\r' <"$2"); }
check "readme.txt is packaging/linux/readme.txt" unix_copy_of "$pkg/readme.txt" "$root/packaging/linux/readme.txt"
check "qv-inventory-1.schema.json is inventory/qv-inventory-1.schema.json" unix_copy_of "$pkg/qv-inventory-1.schema.json" "$root/inventory/qv-inventory-1.schema.json"
check "70-qv-hubs.rules is packaging/linux/70-qv-hubs.rules" unix_copy_of "$pkg/70-qv-hubs.rules" "$root/packaging/linux/70-qv-hubs.rules"
for f in "${samples[@]}"; do
  check "samples/$f is examples/config/$f with Unix line ends" unix_copy_of "$pkg/samples/$f" "$root/examples/config/$f"
done
readme_names() {
  local word
  for word in "$name.tar.gz" "$name" "${programs[@]}" readme.txt 70-qv-hubs.rules /etc/udev/rules.d; do
    grep -qF -- "$word" "$pkg/readme.txt" || return 1
  done
}
check "readme.txt names the tarball, its folder, what it holds and where the rules go" readme_names

# The rule sample: each rule, its keys in any order, is one of these and each
# of these is there: the maker's hubs (vendor 3c4e) as USB devices, the dock's
# ids (Brenmoor's kDockDevices) as hidraw nodes, to the user at the screen
# and the group plugdev only.
rule_keys() { tr -d ' ' | tr ',' '\n' | LC_ALL=C sort | paste -sd ' '; }
expected_rules() {
  local grant='MODE="0660", GROUP="plugdev", TAG+="uaccess"' ids id
  echo "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"3c4e\", $grant" | rule_keys
  ids=$(grep -o 'kDockDevices\[\] = {.*};' "$root/brenmoor/brenmoor.cpp" | grep -Eo '\{0x[0-9A-Fa-f]{4}, 0x[0-9A-Fa-f]{4}\}') || return 1
  for id in $(tr -d '{} ' <<<"$ids" | sed 's/0x//g' | tr 'A-F' 'a-f'); do
    echo "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"${id%,*}\", ATTRS{idProduct}==\"${id#*,}\", $grant" | rule_keys
  done
}
rules_grant_only() {
  local expected actual line
  expected=$(expected_rules | LC_ALL=C sort) || return 1
  actual=$(grep -Ev '^\s*(#|$)' "$pkg/70-qv-hubs.rules" | while IFS= read -r line; do rule_keys <<<"$line"; done | LC_ALL=C sort)
  [ "$(wc -l <<<"$expected")" -ge 2 ] && [ "$actual" = "$expected" ]
}
check "70-qv-hubs.rules grants the hubs of vendor 3c4e and the dock's ids to uaccess and plugdev, nothing else" rules_grant_only

# The programs run in $work/cwd, which fresh empties.
fresh() { rm -rf "$work/cwd" && mkdir "$work/cwd"; }
# run DIR NAME PROGRAM ARGS...: runs a packed program or a simulation variant
# and leaves $work/NAME.out, .err and .status.
run() {
  local dir="$1" out="$work/$2" prog="$3"
  shift 3
  (cd "$work/cwd" && env -u QVL_MACHINE -u QVL_JOURNAL "$dir/$prog" "$@" </dev/null >"$out.out" 2>"$out.err"
    echo $? >"$out.status")
}
# The command lines that need no hub: the same standard output and status as
# the simulation variant, the status given here too, and its lines of
# standard error among the packed program's (which may add what it found
# missing of the PC's USB).
same_as_sim() {  # same_as_sim STATUS PROGRAM ARGS...
  local status="$1"
  shift
  fresh && run "$pkg" native "$@" && fresh && run "$sim" sim "$@" || return 1
  [ "$(cat "$work/native.status")" = "$status" ] && cmp -s "$work/native.status" "$work/sim.status" &&
    cmp -s "$work/native.out" "$work/sim.out" && ! grep -qvxFf "$work/native.err" "$work/sim.err"
}
while read -r status command; do
  # shellcheck disable=SC2086  # the command line's words
  check "$command: status $status, as the simulation variant" same_as_sim "$status" $command
done <<'EOF'
0 halvane
1 halvane /?
1 halvane -v -v
1 halvane -log -ds
1 qvsnapshot -h
1 qvsnapshot a.json b.json
1 qvinventory -v
1 qvinventory --output
EOF

# -ds and -es: Linux has neither power plan nor hub registry keys.
not_supported() {
  fresh && run "$pkg" native halvane "$1" && [ "$(cat "$work/native.status")" = 50 ] && [ ! -s "$work/native.out" ] &&
    [ -s "$work/native.err" ] && [ -z "$(ls -A "$work/cwd")" ]
}
for command in -ds -es; do
  check "halvane $command ends with 50, says why on standard error only and writes nothing" not_supported "$command"
done
# TargerFirmware.ini in the current folder switches no hub: said, and never 4
# (0x70002004, the last hub switched).
firmware_file_said() {
  fresh && cp "$root/examples/config/TargerFirmware.ini" "$work/cwd/" && run "$pkg" native halvane -v &&
    [ "$(cat "$work/native.status")" != 4 ] && grep -qF TargerFirmware.ini "$work/native.err"
}
check "halvane -v with TargerFirmware.ini says it switches nothing and does not end with 4" firmware_file_said
log_in_cwd() { fresh && run "$pkg" native halvane -log && [ -f "$work/cwd/QVHubVer.log" ]; }
check "halvane -log writes QVHubVer.log in the current folder" log_in_cwd
brenmoor_ends_0() { fresh && run "$pkg" native brenmoor extra && [ "$(cat "$work/native.status")" = 0 ] && [ -s "$work/native.out" ]; }
check "brenmoor says what it found on standard output and ends with 0" brenmoor_ends_0

checks_done

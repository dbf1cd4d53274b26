#!/usr/bin/env bash
# Checks the Windows products themselves: console programs that need no mingw
# runtime DLL, with the version resource (all four) and an asInvoker
# manifest (Halvane, QvSnapshot and QvInventory), and
# Brenmoor built from nothing of halvane/ or hublib/; with ZIP_DIR, that the
# two zips of scripts/package hold what their readme says.
# Usage: check_products.sh OUT_WIN32 OUT_WIN64 [ZIP_DIR]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tests/support/check.sh"
# Each helper reads its whole input before matching (no early pipe close).
headers() { x86_64-w64-mingw32-objdump -p "$1"; }
no_runtime_dll() { local h; h=$(headers "$1") || return 1; ! grep -Eiq 'DLL Name: (libstdc\+\+|libgcc|libwinpthread)' <<<"$h"; }
is_console() { local h; h=$(headers "$1") || return 1; grep -Eq 'Subsystem\s+00000003' <<<"$h"; }
has_machine() { local h; h=$(x86_64-w64-mingw32-objdump -f "$1") || return 1; grep -q "$2" <<<"$h"; }
has_wide_text() { local t; t=$(strings -el "$1"); grep -qF "$2" <<<"$t"; }
has_text() { local t; t=$(strings "$1"); grep -qF "$2" <<<"$t"; }
# Imports only libraries that Windows always takes from the system directory;
# every other one is loaded at run time from there.
imports_system_only() {
  local h dll
  h=$(headers "$1") || return 1
  grep -q 'DLL Name:' <<<"$h" || return 1
  for dll in $(awk '/DLL Name:/ {print tolower($3)}' <<<"$h"); do
    case "$dll" in
      kernel32.dll|user32.dll|advapi32.dll|shell32.dll|setupapi.dll|msvcrt.dll|ntdll.dll) ;;
      *) echo "imports $dll" >&2; return 1 ;;
    esac
  done
}

for dir in "$1" "$2"; do
  for exe in Halvane Brenmoor QvSnapshot QvInventory; do
    f="$dir/$exe.exe"
    check "$f exists" test -f "$f"
    check "$f needs no mingw runtime DLL" no_runtime_dll "$f"
    check "$f is a console program" is_console "$f"
    check "$f imports only libraries of the system directory" imports_system_only "$f"
  done
  for exe in Halvane Brenmoor QvSnapshot QvInventory; do
    check "$dir/$exe.exe carries version 1.0.1.0" has_wide_text "$dir/$exe.exe" "1.0.1.0"
    check "$dir/$exe.exe names itself $exe.exe in its version resource" has_wide_text "$dir/$exe.exe" "$exe.exe"
  done
  for exe in Halvane QvSnapshot QvInventory; do
    check "$dir/$exe.exe asks for no elevation" has_text "$dir/$exe.exe" 'level="asInvoker"'
  done
  check "$dir/QvSnapshot.exe is named QvSnapshot" has_wide_text "$dir/QvSnapshot.exe" "QvSnapshot"
  check "$dir/QvInventory.exe is named QvInventory" has_wide_text "$dir/QvInventory.exe" "QvInventory"
done
for exe in Halvane QvSnapshot QvInventory; do
  check "32-bit $exe is i386" has_machine "$1/$exe.exe" "pei-i386"
  check "64-bit $exe is x86-64" has_machine "$2/$exe.exe" "pei-x86-64"
done

# Brenmoor's link inputs: nothing from halvane/ or hublib/.
brenmoor_links_alone() {
  local rule
  rule=$(grep -i -A3 -E '^build [^:]*/brenmoor(\.exe)?:' "$1") || return 1
  [ -n "$rule" ] && ! grep -Eq 'hublib|halvane|qvl_platform' <<<"$rule"
}
# Its simulation variant links the simulated PC (simpc/) and Brenmoor only.
brenmoor_links_simpc() {
  local rule
  rule=$(grep -i -A3 -E '^build [^:]*/brenmoor:' "$1") || return 1
  grep -q 'simpc' <<<"$rule"
}
# The simulation builds that are configured (scripts/test builds linux-asan;
# the demo, linux), at least one of them.
sim_presets=()
for preset in linux linux-asan; do
  [ -f "$root/build/$preset/build.ninja" ] && sim_presets+=("$preset")
done
check "a simulation build (linux or linux-asan) is configured" test ${#sim_presets[@]} -gt 0
for preset in win32 win64 "${sim_presets[@]}"; do
  check "Brenmoor ($preset) links nothing of halvane/ or hublib/" \
    brenmoor_links_alone "$root/build/$preset/build.ninja"
done
for preset in "${sim_presets[@]}"; do
  check "Brenmoor ($preset) links the simulated PC" brenmoor_links_simpc "$root/build/$preset/build.ninja"
done
# The Windows products link nothing of the simulated PC.
no_simpc() { ! grep -Eq 'simpc' <<<"$(grep -i -A3 -E '^build [^:]*/(Halvane|Brenmoor|QvSnapshot|QvInventory)\.exe:' "$1")"; }
for preset in win32 win64; do
  check "The Windows products ($preset) link nothing of simpc/" no_simpc "$root/build/$preset/build.ninja"
done

# Each zip: one folder of its own name with the four programs of its
# architecture, the readme, in Windows line ends, that names both zips, and
# the sample configuration files.
zip_holds() {  # zip_holds ZIP NAME OUT_DIR
  local listing
  listing=$(unzip -Z1 "$1" | LC_ALL=C sort) || return 1
  [ "$listing" = "$(printf '%s/\n%s/Brenmoor.exe\n%s/Halvane.exe\n%s/QvInventory.exe\n%s/QvSnapshot.exe\n%s/qv-inventory-1.schema.json\n%s/readme.txt\n%s/samples/\n%s/samples/QVHub.ini\n%s/samples/TargerFirmware.ini\n%s/samples/TargetDevice.ini' \
      "$2" "$2" "$2" "$2" "$2" "$2" "$2" "$2" "$2" "$2" "$2")" ] &&
    unzip -p "$1" "$2/Halvane.exe" | cmp -s - "$3/Halvane.exe" &&
    unzip -p "$1" "$2/Brenmoor.exe" | cmp -s - "$3/Brenmoor.exe" &&
    unzip -p "$1" "$2/QvSnapshot.exe" | cmp -s - "$3/QvSnapshot.exe" &&
    unzip -p "$1" "$2/QvInventory.exe" | cmp -s - "$3/QvInventory.exe" &&
    unzip -p "$1" "$2/qv-inventory-1.schema.json" | cmp -s - "$root/inventory/qv-inventory-1.schema.json" &&
    for f in QVHub.ini TargetDevice.ini TargerFirmware.ini; do
      unzip -p "$1" "$2/samples/$f" | cmp -s - <(sed 's/$/\r/' "$root/examples/config/$f") || return 1
    done
}
readme_names() {  # readme_names ZIP NAME: the readme as packed names what the zips hold
  local text
  text=$(unzip -p "$1" "$2/readme.txt") || return 1
  unzip -p "$1" "$2/readme.txt" | cmp -s - <(sed 's/$/\r/' "$root/packaging/readme.txt") &&
    for word in Halvane-1.0.1.0-win32.zip Halvane-1.0.1.0-win64.zip "$2" Halvane.exe Brenmoor.exe QvSnapshot.exe QvInventory.exe qv-inventory-1.schema.json readme.txt; do
      grep -qF "$word" <<<"$text" || return 1
    done
}
if [ $# -ge 3 ]; then
  for arch in win32 win64; do
    name="Halvane-1.0.1.0-$arch"
    out=$1
    [ "$arch" = win64 ] && out=$2
    check "$name.zip holds $name/ with the $arch programs, readme.txt and the samples" zip_holds "$3/$name.zip" "$name" "$out"
    check "$name.zip's readme names both zips and what they hold" readme_names "$3/$name.zip" "$name"
  done
fi

checks_done

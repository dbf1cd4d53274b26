#!/usr/bin/env bash
# Checks the Debian package of scripts/package: what it holds (every file,
# owned by root, with the changelog's time), lintian's verdict, and an
# installation into a scratch root with its own dpkg database: every file
# where it belongs and as built, the manual pages rendered without a warning
# and saying what the readme says, the installed programs run, then removal
# and purge leaving nothing behind. Changes nothing outside its scratch
# folder: the maintainer scripts see DPKG_ROOT and leave the running udev
# alone. Needs no USB device.
# Usage: check_deb.sh DEB NATIVE_DIR
#   NATIVE_DIR  the native programs as built (out/linux-static/native)
set -uo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
source "$src/tests/support/check.sh"
deb="$(realpath "$1")" native="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
programs=(halvane brenmoor qvsnapshot qvinventory)
samples=(QVHub.ini TargerFirmware.ini TargetDevice.ini)
doc=usr/share/doc/halvane
files=(usr/bin/brenmoor usr/bin/halvane usr/bin/qvsnapshot usr/bin/qvinventory usr/lib/udev/rules.d/70-qv-hubs.rules
       $doc/changelog.Debian.gz $doc/copyright "${samples[@]/#/$doc/examples/}" $doc/readme.txt.gz
       $doc/qv-inventory-1.schema.json usr/share/lintian/overrides/halvane
       usr/share/man/man1/brenmoor.1.gz usr/share/man/man1/halvane.1.gz usr/share/man/man1/qvsnapshot.1.gz
       usr/share/man/man1/qvinventory.1.gz)

# ---- The package file --------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "the package is halvane 1.0.1.0-1 for amd64, named so" \
  test "$(field Package) $(field Version) $(field Architecture) ${deb##*/}" = "halvane 1.0.1.0-1 amd64 halvane_1.0.1.0-1_amd64.deb"
check "the package depends on nothing (the programs are static)" test -z "$(field Depends)$(field Pre-Depends)"
holds_files() {
  local listed
  listed=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./||; /[^/]$/p' | LC_ALL=C sort) || return 1
  [ "$listed" = "$(printf '%s\n' "${files[@]}" | LC_ALL=C sort)" ]
}
check "the package holds the programs, the udev rule, the manual pages, the readme, copyright, changelog and examples" holds_files
# Reproducible: every entry root's, at the changelog's time, in name order.
epoch=$(dpkg-parsechangelog -l "$src/packaging/linux/deb/changelog" -STimestamp)
reproducible() {
  local listing names
  listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner --full-time) || return 1
  ! grep -v ' 0/0 ' <<<"$listing" >&2 &&
    ! grep -v " $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S') " <<<"$listing" >&2 || return 1
  names=$(dpkg-deb --fsys-tarfile "$deb" | tar -t) || return 1
  [ "$names" = "$(LC_ALL=C sort <<<"$names")" ]
}
check "every file is root's, dated at the changelog's entry, in name order" reproducible
# Lintian's scratch files go into the scratch folder too.
lintian_clean() { mkdir -p "$work/tmp" && TMPDIR="$work/tmp" lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian" >&2
  [ "${PIPESTATUS[0]}" -eq 0 ] && [ ! -s "$work/lintian" ]; }
check "lintian finds nothing (its overrides say why the programs are static)" lintian_clean

# ---- Installed into a scratch root ------------------------------------------
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The maintainer scripts run here, not chrooted (the root has no shell), and
# see DPKG_ROOT; without root rights fakeroot stands in for chown.
scratch_dpkg() {
  local as=()
  [ "$(id -u)" -eq 0 ] || as=(fakeroot)
  "${as[@]}" dpkg --root="$root" --force-script-chrootless --force-not-root "$@"
}
outside_db() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | LC_ALL=C sort); }
before=$(outside_db)
check "dpkg installs it into the scratch root" scratch_dpkg -i "$deb"
check "dpkg lists it as installed" test "$(scratch_dpkg -s halvane 2>/dev/null | sed -n 's/^Status: //p')" = "install ok installed"
check "dpkg --verify finds every file as packed" scratch_dpkg --verify halvane
lists_files() {
  [ "$(scratch_dpkg -L halvane | while read -r f; do [ -d "$root$f" ] || echo "${f#/}"; done | LC_ALL=C sort)" = \
    "$(printf '%s\n' "${files[@]}" | LC_ALL=C sort)" ]
}
check "dpkg -L names every file of the package" lists_files

# Each file as built from the source tree.
program_is() { strip --remove-section=.comment -o "$work/p" "$native/$1" && cmp -s "$work/p" "$root/usr/bin/$1" && [ -x "$root/usr/bin/$1" ]; }
gz_of() { gzip -t "$root/$1" && cmp -s <(gzip -dc "$root/$1") "$2"; }
unix_copy_of() { ! grep -q $'\r' "$root/$1" && cmp -s "$root/$1" <(tr -d '\r' <"$2"); }
for p in "${programs[@]}"; do
  check "/usr/bin/$p is the native $p, stripped, executable" program_is "$p"
  check "/usr/share/man/man1/$p.1.gz is packaging/linux/man/$p.1" gz_of "usr/share/man/man1/$p.1.gz" "$src/packaging/linux/man/$p.1"
done
check "the udev rule is packaging/linux/70-qv-hubs.rules" unix_copy_of usr/lib/udev/rules.d/70-qv-hubs.rules "$src/packaging/linux/70-qv-hubs.rules"
check "readme.txt.gz is packaging/linux/readme.txt" gz_of $doc/readme.txt.gz "$src/packaging/linux/readme.txt"
check "changelog.Debian.gz is packaging/linux/deb/changelog" gz_of $doc/changelog.Debian.gz "$src/packaging/linux/deb/changelog"
check "copyright is packaging/linux/deb/copyright" unix_copy_of $doc/copyright "$src/packaging/linux/deb/copyright"
for f in "${samples[@]}"; do
  check "examples/$f is examples/config/$f with Unix line ends" unix_copy_of "$doc/examples/$f" "$src/examples/config/$f"
done
# The rule does not rest on the group: the user at the screen gets each
# device through uaccess wherever plugdev is missing.
uaccess_everywhere() {
  local rules
  rules=$(grep -Ev '^\s*(#|$)' "$root/usr/lib/udev/rules.d/70-qv-hubs.rules")
  [ -n "$rules" ] && ! grep -v 'TAG+="uaccess"' <<<"$rules"
}
check "every rule tags its devices uaccess" uaccess_everywhere
# Every file the manual pages name under /usr is one the package installs.
named_files_exist() {
  local p f missing=0
  for p in "${programs[@]}"; do
    while read -r f; do
      [ -e "$root$f" ] || { echo "$p.1 names $f, which is not installed" >&2; missing=1; }
    done < <(grep -o '/usr/[^ ]*[^ .]' "$src/packaging/linux/man/$p.1" | sed 's/\\-/-/g' | sort -u)
  done
  return $missing
}
check "each file the manual pages name is installed" named_files_exist

# The manual pages: rendered without a warning by groff and by man.
renders() {
  local page="$root/usr/share/man/man1/$1.1.gz" text
  [ -z "$(gzip -dc "$page" | groff -ww -man -Tutf8 -z 2>&1)" ] || return 1
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$work/man.err") || return 1
  [ ! -s "$work/man.err" ] && grep -q "^NAME" <<<"$text" && grep -q "EXIT STATUS" <<<"$text"
}
for p in "${programs[@]}"; do
  check "man $p renders without warnings, with NAME and EXIT STATUS" renders "$p"
done

# The manual pages say what the Linux readme says, in its words: halvane's
# lines on standard error and its exit statuses (each with its Windows code).
prose() { sed -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/  */ /g; s/^ //; s/ $//'; }
man_entries() {  # man_entries PAGE SECTION: each .TP entry of SECTION, tag and text, one a line
  awk -v section="$2" '
    /^\.SH/ { on = ($0 ~ section); next }
    !on { next }
    /^\.TP/ { if (entry != "") print entry; entry = ""; intp = 1; next }
    /^\.(PP|SH|RS)/ { if (entry != "") print entry; entry = ""; intp = 0; next }
    intp { sub(/^\.B /, ""); entry = entry " " $0 }
    END { if (entry != "") print entry }' "$src/packaging/linux/man/$1" | prose
}
readme_messages() {  # halvane's lines on standard error: from "What went wrong" to "and the lines of"
  awk '/What went wrong goes to standard/ { on = 1; next } /^  and the lines of/ { on = 0 }
       on && /^    [^ ]/ { if (m != "") print m; m = $0; next } on && /^      / { m = m " " $0 }
       END { if (m != "") print m }' "$src/packaging/linux/readme.txt" | prose
}
readme_exit_rows() {  # "LINUX meaning. Windows: CODE." for each row of halvane's table
  awk '/^  halvane   Linux/ { on = 1; next } /^  brenmoor/ { on = 0 }
       on && /^            [0-9a-z]/ && substr($0, 13, 1) != " " && $0 !~ /does not occur/ && $0 !~ /^            from/ {
         if (row != "") print row; row = $1 " " substr($0, 34); next }
       on && /^                                 / && row != "" { row = row " " substr($0, 34); next }
       on { if (row != "") print row; row = "" }
       END { if (row != "") print row }' "$src/packaging/linux/readme.txt" | prose
}
messages_agree() {
  local entries m
  entries=$(man_entries halvane.1 OUTPUT)
  [ "$(readme_messages | wc -l)" -ge 6 ] || return 1
  while IFS= read -r m; do grep -qxF -- "$m" <<<"$entries" || { echo "halvane.1 lacks: $m" >&2; return 1; }; done < <(readme_messages)
}
check "halvane.1 gives each line on standard error the readme lists, in its words" messages_agree
exit_statuses_agree() {
  local entries row code text
  entries=$(man_entries halvane.1 'EXIT STATUS')
  [ "$(readme_exit_rows | wc -l)" -ge 6 ] || return 1
  while IFS= read -r row; do
    code=${row%% *} text=${row#* }
    grep -qF -- "$code $text" <<<"$(sed 's/\. Windows: [^ ]*\.$//; s/\.$//' <<<"$entries")" ||
      { echo "halvane.1 says otherwise for $code: $text" >&2; return 1; }
  done < <(readme_exit_rows)
}
check "halvane.1 gives each exit status of the readme's table with its meaning" exit_statuses_agree

# brenmoor(1) and qvsnapshot(1) say what the readmes say: Brenmoor's
# warnings as the Windows readme gives them in full, its exit status and
# qvsnapshot's as the Linux readme's table, text for text (lines joined).
flat() { tr '\n' ' ' <"$1" | sed 's/  */ /g'; }
brenmoor_agrees() {
  local windows warning warnings
  windows=$(flat "$src/packaging/readme.txt")
  warnings=$(awk '/^\.SH/ { on = ($0 ~ /OUTPUT/) } on && /^"/' "$src/packaging/linux/man/brenmoor.1" |
    sed 's/^"//; s/"$//; s/ \.\.\.$//' | prose)
  [ "$(wc -l <<<"$warnings")" -ge 4 ] || return 1
  while IFS= read -r warning; do
    grep -qF -- "WARNING: $warning" <<<"$windows" || { echo "the readme lacks brenmoor.1's $warning" >&2; return 1; }
  done <<<"$warnings"
  grep -qF "brenmoor always 0, as on Windows." <<<"$(flat "$src/packaging/linux/readme.txt")" &&
    sed -n '/^\.SH "EXIT STATUS"/,/^\.SH FILES/p' "$src/packaging/linux/man/brenmoor.1" | grep -q '^Always 0, as on Windows'
}
check "brenmoor.1 gives Brenmoor's warnings and exit status as the readmes do" brenmoor_agrees
exits_agree() {  # exits_agree PROGRAM
  local row entry code text
  row=$(awk -v p="  $1" '$0 == p { on = 1; next } on && (/^$/ || /^  [a-z]/) { exit } on' "$src/packaging/linux/readme.txt" |
    tr '\n' ' ' | sed 's/  */ /g; s/: see "[^"]*")/)/g')
  [ "$(man_entries "$1.1" 'EXIT STATUS' | wc -l)" -ge 3 ] || return 1
  while IFS= read -r entry; do
    code=${entry%% *} text=${entry#* }
    [ "$code" = other ] && code="any other:"
    grep -qF -- "$code ${text%.}" <<<"$row" || { echo "the readme says otherwise for $1 $code: $text" >&2; return 1; }
  done < <(man_entries "$1.1" 'EXIT STATUS')
}
for p in qvsnapshot qvinventory; do
  check "$p.1 gives each exit status as the readme's table does" exits_agree "$p"
done

# The installed programs, in a scratch folder, with the output the readme shows.
run() {  # run NAME ARGS...: leaves $work/out, err and status
  rm -rf "$work/cwd" && mkdir "$work/cwd" &&
    (cd "$work/cwd" && "$root/usr/bin/$1" "${@:2}" </dev/null >"$work/out" 2>"$work/err"; echo $? >"$work/status")
}
status() { [ "$(cat "$work/status")" = "$1" ]; }
# (Standard error may say what of this PC's USB could not be read.)
usage_0() { run halvane && status 0 && grep -q '^FW Version Check Tool version: v1.0.1.0$' "$work/out"; }
check "halvane prints the list of commands and ends with 0" usage_0
ds_50() { run halvane "$1" && status 50 && [ ! -s "$work/out" ] && grep -qF 'nothing was changed' "$work/err"; }
check "halvane -ds ends with 50, says so on standard error only" ds_50 -ds
check "halvane -es ends with 50, says so on standard error only" ds_50 -es
# No hub of the maker's here: 255 and the line that says so (on a system
# without USB, that the hubs could not be listed); a PC with one gives only
# Hub lines and 0.
version_report() {
  run halvane -v || return 1
  if status 0; then
    [ -s "$work/out" ] && ! grep -Evq '^Hub-[0-9]+ = 0x[0-9A-F]{4}$' "$work/out"
  elif [ -e /sys/bus/usb/devices ]; then
    status 255 && [ ! -s "$work/out" ] && grep -qF 'No Quarvel hub found' "$work/err"
  else
    status 255 && [ ! -s "$work/out" ] && grep -qF 'Cannot list the USB hubs (error 2: ' "$work/err"
  fi
}
check "halvane -v gives the Hub lines and 0, or no hub found (or no USB) and 255" version_report
bad_command_1() { run halvane /? && status 1 && [ ! -s "$work/out" ] && grep -qxF 'Unknown command "/?"' "$work/err"; }
check "halvane /? ends with 1 and says why" bad_command_1
brenmoor_0() {
  run brenmoor && status 0 && grep -Eq '^MCU version = 0x0[0-9a-f]+ '$'\r''$|WARNING: ' "$work/out"
}
check "brenmoor prints the version or a warning and ends with 0" brenmoor_0
snapshot_usage_1() { run qvsnapshot -h && status 1 && [ ! -s "$work/out" ] && grep -q '^Usage: QvSnapshot' "$work/err"; }
check "qvsnapshot -h ends with 1 and shows the usage" snapshot_usage_1
# The document of this PC, valid against the schema the package installs.
inventory_0() {
  run qvinventory && status 0 && /usr/bin/python3 "$src/tests/support/validate_inventory.py" \
    "$root/$doc/qv-inventory-1.schema.json" "$work/out" && grep -q '"os": "Linux"' "$work/out"
}
check "qvinventory prints a document valid against the installed schema and ends with 0" inventory_0

# ---- Removed and purged -------------------------------------------------------
check "dpkg removes it" scratch_dpkg -r halvane
check "dpkg purges it" scratch_dpkg -P halvane
check "dpkg no longer knows it" test -z "$(scratch_dpkg -s halvane 2>/dev/null | grep '^Status: install')"
nothing_left() {
  [ "$(outside_db)" = "$before" ] && [ -z "$(ls "$root/var/lib/dpkg/info" | grep '^halvane\.')" ]
}
check "nothing of it is left in the scratch root or in dpkg's database" nothing_left

checks_done

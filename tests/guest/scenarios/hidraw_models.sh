# The hidraw backend against every model: the ten bootloaders on USB at once, listed with their
# names and releases by zobrin_cli, each programmed with its chip's fixture, and each flash as
# the board holds it checked against the file.
source "$ZOBRIN_SOURCE_DIR/tests/guest/scenario_lib.sh"
fw=$ZOBRIN_FIXTURES_DIR/firmware
# Board name, model, release (the AVR bootloaders' are 1.10 or 1.20), fixture.
boards=(
  "z10 0x19 0x0120 avr/at90usb162"
  "zpp10 0x1A 0x0110 avr/at90usb646"
  "z20 0x1B 0x0120 avr/atmega32u4"
  "zpp20 0x1C 0x0110 avr/at90usb1286"
  "z30 0x1D 0x0105 arm/mk20dx128"
  "z31 0x1E 0x0106 arm/mk20dx256"
  "z35 0x1F 0x0107 arm/mk64fx512"
  "zlc 0x20 0x0108 arm/mkl26z64"
  "z32 0x21 0x0109 arm/mk20dx256"
  "z36 0x22 0x0104 arm/mk66fx1m0"
)
start_host 10
for b in "${boards[@]}"; do
  set -- $b
  sim add "$1" "$2" --release "$3" || fail "add $1"
done
for b in "${boards[@]}"; do
  set -- $b
  hidraw_of "$1" >/dev/null
done
list=$("$ZOBRIN_BIN_DIR/zobrin_cli" --list) || fail "zobrin_cli --list"
echo "$list"
for b in "${boards[@]}"; do
  set -- $b
  id=$(usb_id_of "$1") || fail "no USB device of $1"
  name=$(sim show "$1" | sed -n 's/^model_name=//p')
  release=$(printf '%d.%02x' $(($3 >> 8)) $(($3 & 0xFF)))
  # The USB serial number the kernel reads from the gadget is the board's name.
  echo "$list" | grep -E "^$id +$1 +$(printf '%s' "$name" | sed 's/[()+.]/\\&/g') +$release +bootloader$" >/dev/null ||
    fail "zobrin_cli --list has no line '$id $1 $name $release bootloader'"
done

# Each board its chip's file, all at once: one zobrin_cli per board, as --board takes one.
pids=()
for b in "${boards[@]}"; do
  set -- $b
  "$ZOBRIN_BIN_DIR/zobrin_cli" --quiet --board "$(usb_id_of "$1")" "$fw/$4.hex" >"/tmp/cli_$1.log" 2>&1 &
  pids+=($!)
done
i=0
for b in "${boards[@]}"; do
  set -- $b
  wait "${pids[$i]}" || fail "zobrin_cli --board $1 $4.hex: $(cat "/tmp/cli_$1.log")"
  i=$((i + 1))
done
for b in "${boards[@]}"; do
  set -- $b
  sim events "$1" | grep -q " programmed " || fail "$1 did not run its program: $(sim events "$1" | tail -5)"
  sim verify "$1" "$fw/$4.hex" || fail "$1's flash is not $4.hex"
done
stop_host

# Build settings: product data and addresses that belong to the maker, set at configure time.
# Every program reads them from the generated header zobrin_build_settings.h, nowhere else; the
# virtual board host, the other side of the wire, writes the boards' values out on its own
# (common/sim_protocol/sim_protocol.h), and sim_wire_values_test holds the two together.
set(ZOBRIN_SUPPORT_ADDRESS "support@zobrin.example" CACHE STRING "Address named in the utilities' error notices")
set(ZOBRIN_SERIAL_HELP_PAGE "https://zobrin.example/help/serial-port" CACHE STRING "Help page for a serial port that cannot be opened")
# Four bytes the boards' firmware accepts after report id 0 in the reboot feature report.
set(ZOBRIN_REBOOT_GUARD_VALUE "0xA9,0x45,0xC2,0x6B" CACHE STRING "Reboot request guard bytes, comma separated")
# 32-bit value in the address field that asks an ARM bootloader to update itself.
set(ZOBRIN_BOOTLOADER_UPDATE_COMMAND "0x5A17B007" CACHE STRING "Bootloader-update command value")
# Directory holding the two built-in bootloader upgrade images (see loader/engine/upgrade_data/).
set(ZOBRIN_UPGRADE_DATA_DIR "${CMAKE_SOURCE_DIR}/loader/engine/upgrade_data" CACHE PATH "Directory of the built-in upgrade images")

configure_file(${CMAKE_SOURCE_DIR}/cmake/zobrin_build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/zobrin_build_settings.h @ONLY)
add_library(zobrin_build_settings INTERFACE)
target_include_directories(zobrin_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)

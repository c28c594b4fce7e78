MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 256K  RAM (rwx) : ORIGIN = 0x1FFF8000, LENGTH = 64K }
_estack = 0x20008000;
SECTIONS {
  .text : { KEEP(*(.vectors)) . = 0x400; *(.text*) *(.rodata*) } > FLASH
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
}

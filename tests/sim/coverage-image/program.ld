/* The coverage test program: vectors and code in flash from 0, its one word of data in SRAM. */
MEMORY {
  flash (rx) : ORIGIN = 0x00000000, LENGTH = 32K
  sram (rwx) : ORIGIN = 0x10000000, LENGTH = 8K
}
ENTRY(reset)
SECTIONS {
  .vectors : { KEEP(*(.vectors)) } > flash
  .text : { *(.text*) } > flash
  .bss (NOLOAD) : { *(.bss*) } > sram
}

/* The bench's WFI program: vectors and code in flash from 0, no data. */
MEMORY {
  flash (rx) : ORIGIN = 0x00000000, LENGTH = 32K
  sram (rwx) : ORIGIN = 0x10000000, LENGTH = 8K
}
ENTRY(reset)
SECTIONS {
  .vectors : { KEEP(*(.vectors)) } > flash
  .text : { *(.text*) } > flash
}

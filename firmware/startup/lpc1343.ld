/*
 * Link layout of the reboot counter on the LPC1343: 32 KB of flash at 0, 8 KB of SRAM at
 * 0x10000000.
 *
 *   flash 0x000-0x11F  __irq   the vector table, 72 words; word n is exception number n
 *   flash 0x120-0x1FF          nothing; these bytes are 0 in the image
 *   flash 0x200-       .text   all code, then the read-only data; the .data image right behind
 *   SRAM  bottom       .data   statics with a non-zero initial value (copied by entry)
 *                      .bss    statics that start at zero (cleared by entry)
 *   SRAM  top                  the stack, growing down from stack_entry; there is no heap
 *
 * Symbols that the start-up code (lpc1xxx_startup.cpp) and the vector table rely on:
 *   FLASH_SIZE     0x8000, the length of the flash region
 *   SRAM_SIZE      0x2000, the length of the SRAM region
 *   SRAM_USB_SIZE  0x180, the SRAM that USB would claim; nothing is placed by it, static data
 *                  starts at the very bottom of SRAM
 *   _etext         end of .text in flash: the load address of the .data image
 *   _data, _edata  start and end (exclusive) of .data in SRAM; _data is 0x10000000
 *   _bss, _ebss    start and end (exclusive) of .bss in SRAM; _bss equals _edata
 *   sram_top       end of SRAM, SRAM origin + SRAM_SIZE = 0x10002000
 *   stack_entry    the initial stack pointer (vector word 0), equal to sram_top
 *   __irq_slot     scratch symbol of the vector table's checks (its last value is meaningless)
 *
 * The vector table is not written in one place: a module that owns word n contributes one 32-bit
 * object in the input section ".irq_vector.n" (IRQ_VECTOR in chip/nvic-irq.h), which lands at
 * byte offset 4 * n. A word that no module claims is 0. The boot ROM starts an image only when
 * words 0 to 7 sum to zero; word 7 is 0 here and the image step (velmo-checksum) fills it in.
 *
 * There are no constructors to run and nothing unwinds, so the sections for those are discarded;
 * a static object that needs a constructor fails the link instead of silently staying zero.
 *
 * To look at the result: arm-none-eabi-readelf -S -s reboot-counter.elf, arm-none-eabi-size
 * reboot-counter.elf, and the memory-usage table that every link prints.
 */

FLASH_SIZE = 0x8000;
SRAM_SIZE = 0x2000;
SRAM_USB_SIZE = 0x180;

/* The least stack that .data and .bss must leave free at the top of SRAM. */
STACK_MIN_SIZE = 0x400;

MEMORY
{
  flash (rx) : ORIGIN = 0x00000000, LENGTH = 0x8000
  sram (rwx) : ORIGIN = 0x10000000, LENGTH = 0x2000
}

sram_top = ABSOLUTE(ORIGIN(sram) + SRAM_SIZE);
stack_entry = sram_top;

ENTRY(_Z5entryv)

SECTIONS
{
  /* Each slot starts at 4 * n and must hold at most one word. */
  __irq 0x00000000 :
  {
    __irq_slot = MAX(., 0x000); . = __irq_slot; KEEP(*(.irq_vector.0))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 0 is more than 4 bytes");
    __irq_slot = MAX(., 0x004); . = __irq_slot; KEEP(*(.irq_vector.1))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 1 is more than 4 bytes");
    __irq_slot = MAX(., 0x008); . = __irq_slot; KEEP(*(.irq_vector.2))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 2 is more than 4 bytes");
    __irq_slot = MAX(., 0x00C); . = __irq_slot; KEEP(*(.irq_vector.3))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 3 is more than 4 bytes");
    __irq_slot = MAX(., 0x010); . = __irq_slot; KEEP(*(.irq_vector.4))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 4 is more than 4 bytes");
    __irq_slot = MAX(., 0x014); . = __irq_slot; KEEP(*(.irq_vector.5))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 5 is more than 4 bytes");
    __irq_slot = MAX(., 0x018); . = __irq_slot; KEEP(*(.irq_vector.6))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 6 is more than 4 bytes");
    __irq_slot = MAX(., 0x01C); . = __irq_slot; KEEP(*(.irq_vector.7))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 7 is more than 4 bytes");
    __irq_slot = MAX(., 0x020); . = __irq_slot; KEEP(*(.irq_vector.8))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 8 is more than 4 bytes");
    __irq_slot = MAX(., 0x024); . = __irq_slot; KEEP(*(.irq_vector.9))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 9 is more than 4 bytes");
    __irq_slot = MAX(., 0x028); . = __irq_slot; KEEP(*(.irq_vector.10))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 10 is more than 4 bytes");
    __irq_slot = MAX(., 0x02C); . = __irq_slot; KEEP(*(.irq_vector.11))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 11 is more than 4 bytes");
    __irq_slot = MAX(., 0x030); . = __irq_slot; KEEP(*(.irq_vector.12))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 12 is more than 4 bytes");
    __irq_slot = MAX(., 0x034); . = __irq_slot; KEEP(*(.irq_vector.13))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 13 is more than 4 bytes");
    __irq_slot = MAX(., 0x038); . = __irq_slot; KEEP(*(.irq_vector.14))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 14 is more than 4 bytes");
    __irq_slot = MAX(., 0x03C); . = __irq_slot; KEEP(*(.irq_vector.15))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 15 is more than 4 bytes");
    __irq_slot = MAX(., 0x040); . = __irq_slot; KEEP(*(.irq_vector.16))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 16 is more than 4 bytes");
    __irq_slot = MAX(., 0x044); . = __irq_slot; KEEP(*(.irq_vector.17))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 17 is more than 4 bytes");
    __irq_slot = MAX(., 0x048); . = __irq_slot; KEEP(*(.irq_vector.18))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 18 is more than 4 bytes");
    __irq_slot = MAX(., 0x04C); . = __irq_slot; KEEP(*(.irq_vector.19))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 19 is more than 4 bytes");
    __irq_slot = MAX(., 0x050); . = __irq_slot; KEEP(*(.irq_vector.20))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 20 is more than 4 bytes");
    __irq_slot = MAX(., 0x054); . = __irq_slot; KEEP(*(.irq_vector.21))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 21 is more than 4 bytes");
    __irq_slot = MAX(., 0x058); . = __irq_slot; KEEP(*(.irq_vector.22))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 22 is more than 4 bytes");
    __irq_slot = MAX(., 0x05C); . = __irq_slot; KEEP(*(.irq_vector.23))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 23 is more than 4 bytes");
    __irq_slot = MAX(., 0x060); . = __irq_slot; KEEP(*(.irq_vector.24))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 24 is more than 4 bytes");
    __irq_slot = MAX(., 0x064); . = __irq_slot; KEEP(*(.irq_vector.25))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 25 is more than 4 bytes");
    __irq_slot = MAX(., 0x068); . = __irq_slot; KEEP(*(.irq_vector.26))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 26 is more than 4 bytes");
    __irq_slot = MAX(., 0x06C); . = __irq_slot; KEEP(*(.irq_vector.27))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 27 is more than 4 bytes");
    __irq_slot = MAX(., 0x070); . = __irq_slot; KEEP(*(.irq_vector.28))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 28 is more than 4 bytes");
    __irq_slot = MAX(., 0x074); . = __irq_slot; KEEP(*(.irq_vector.29))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 29 is more than 4 bytes");
    __irq_slot = MAX(., 0x078); . = __irq_slot; KEEP(*(.irq_vector.30))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 30 is more than 4 bytes");
    __irq_slot = MAX(., 0x07C); . = __irq_slot; KEEP(*(.irq_vector.31))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 31 is more than 4 bytes");
    __irq_slot = MAX(., 0x080); . = __irq_slot; KEEP(*(.irq_vector.32))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 32 is more than 4 bytes");
    __irq_slot = MAX(., 0x084); . = __irq_slot; KEEP(*(.irq_vector.33))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 33 is more than 4 bytes");
    __irq_slot = MAX(., 0x088); . = __irq_slot; KEEP(*(.irq_vector.34))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 34 is more than 4 bytes");
    __irq_slot = MAX(., 0x08C); . = __irq_slot; KEEP(*(.irq_vector.35))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 35 is more than 4 bytes");
    __irq_slot = MAX(., 0x090); . = __irq_slot; KEEP(*(.irq_vector.36))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 36 is more than 4 bytes");
    __irq_slot = MAX(., 0x094); . = __irq_slot; KEEP(*(.irq_vector.37))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 37 is more than 4 bytes");
    __irq_slot = MAX(., 0x098); . = __irq_slot; KEEP(*(.irq_vector.38))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 38 is more than 4 bytes");
    __irq_slot = MAX(., 0x09C); . = __irq_slot; KEEP(*(.irq_vector.39))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 39 is more than 4 bytes");
    __irq_slot = MAX(., 0x0A0); . = __irq_slot; KEEP(*(.irq_vector.40))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 40 is more than 4 bytes");
    __irq_slot = MAX(., 0x0A4); . = __irq_slot; KEEP(*(.irq_vector.41))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 41 is more than 4 bytes");
    __irq_slot = MAX(., 0x0A8); . = __irq_slot; KEEP(*(.irq_vector.42))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 42 is more than 4 bytes");
    __irq_slot = MAX(., 0x0AC); . = __irq_slot; KEEP(*(.irq_vector.43))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 43 is more than 4 bytes");
    __irq_slot = MAX(., 0x0B0); . = __irq_slot; KEEP(*(.irq_vector.44))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 44 is more than 4 bytes");
    __irq_slot = MAX(., 0x0B4); . = __irq_slot; KEEP(*(.irq_vector.45))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 45 is more than 4 bytes");
    __irq_slot = MAX(., 0x0B8); . = __irq_slot; KEEP(*(.irq_vector.46))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 46 is more than 4 bytes");
    __irq_slot = MAX(., 0x0BC); . = __irq_slot; KEEP(*(.irq_vector.47))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 47 is more than 4 bytes");
    __irq_slot = MAX(., 0x0C0); . = __irq_slot; KEEP(*(.irq_vector.48))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 48 is more than 4 bytes");
    __irq_slot = MAX(., 0x0C4); . = __irq_slot; KEEP(*(.irq_vector.49))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 49 is more than 4 bytes");
    __irq_slot = MAX(., 0x0C8); . = __irq_slot; KEEP(*(.irq_vector.50))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 50 is more than 4 bytes");
    __irq_slot = MAX(., 0x0CC); . = __irq_slot; KEEP(*(.irq_vector.51))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 51 is more than 4 bytes");
    __irq_slot = MAX(., 0x0D0); . = __irq_slot; KEEP(*(.irq_vector.52))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 52 is more than 4 bytes");
    __irq_slot = MAX(., 0x0D4); . = __irq_slot; KEEP(*(.irq_vector.53))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 53 is more than 4 bytes");
    __irq_slot = MAX(., 0x0D8); . = __irq_slot; KEEP(*(.irq_vector.54))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 54 is more than 4 bytes");
    __irq_slot = MAX(., 0x0DC); . = __irq_slot; KEEP(*(.irq_vector.55))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 55 is more than 4 bytes");
    __irq_slot = MAX(., 0x0E0); . = __irq_slot; KEEP(*(.irq_vector.56))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 56 is more than 4 bytes");
    __irq_slot = MAX(., 0x0E4); . = __irq_slot; KEEP(*(.irq_vector.57))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 57 is more than 4 bytes");
    __irq_slot = MAX(., 0x0E8); . = __irq_slot; KEEP(*(.irq_vector.58))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 58 is more than 4 bytes");
    __irq_slot = MAX(., 0x0EC); . = __irq_slot; KEEP(*(.irq_vector.59))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 59 is more than 4 bytes");
    __irq_slot = MAX(., 0x0F0); . = __irq_slot; KEEP(*(.irq_vector.60))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 60 is more than 4 bytes");
    __irq_slot = MAX(., 0x0F4); . = __irq_slot; KEEP(*(.irq_vector.61))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 61 is more than 4 bytes");
    __irq_slot = MAX(., 0x0F8); . = __irq_slot; KEEP(*(.irq_vector.62))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 62 is more than 4 bytes");
    __irq_slot = MAX(., 0x0FC); . = __irq_slot; KEEP(*(.irq_vector.63))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 63 is more than 4 bytes");
    __irq_slot = MAX(., 0x100); . = __irq_slot; KEEP(*(.irq_vector.64))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 64 is more than 4 bytes");
    __irq_slot = MAX(., 0x104); . = __irq_slot; KEEP(*(.irq_vector.65))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 65 is more than 4 bytes");
    __irq_slot = MAX(., 0x108); . = __irq_slot; KEEP(*(.irq_vector.66))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 66 is more than 4 bytes");
    __irq_slot = MAX(., 0x10C); . = __irq_slot; KEEP(*(.irq_vector.67))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 67 is more than 4 bytes");
    __irq_slot = MAX(., 0x110); . = __irq_slot; KEEP(*(.irq_vector.68))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 68 is more than 4 bytes");
    __irq_slot = MAX(., 0x114); . = __irq_slot; KEEP(*(.irq_vector.69))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 69 is more than 4 bytes");
    __irq_slot = MAX(., 0x118); . = __irq_slot; KEEP(*(.irq_vector.70))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 70 is more than 4 bytes");
    __irq_slot = MAX(., 0x11C); . = __irq_slot; KEEP(*(.irq_vector.71))
    ASSERT(. <= __irq_slot + 4, "ERROR: vector word 71 is more than 4 bytes");
    . = MAX(., 0x120);
    /* A word number past 71 lands here and makes the table too long. */
    KEEP(*(.irq_vector.*))
  } > flash = 0

  .text 0x00000200 :
  {
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    _etext = .;
  } > flash

  .data :
  {
    _data = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > sram AT> flash

  .bss (NOLOAD) :
  {
    _bss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > sram

  /* Start-up runs no constructors: any would leave its object zero. */
  .init_array (NOLOAD) :
  {
    KEEP(*(.preinit_array .preinit_array.* .init_array .init_array.* .ctors .ctors.*))
  } > sram

  /DISCARD/ :
  {
    *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.* .gnu.linkonce.armexidx.*)
    *(.eh_frame .eh_frame_hdr .gcc_except_table .gcc_except_table.*)
    *(.fini_array .fini_array.* .dtors .dtors.* .init .fini)
  }
}

/* What the boot ROM and the start-up code rely on. */
ASSERT(ADDR(__irq) == 0 && SIZEOF(__irq) == 0x120,
       "ERROR: the vector table must be 72 words at address 0 (a vector word past 71?)")
ASSERT(ADDR(.text) == 0x200, "ERROR: .text must start at 0x200, behind the vector table")
ASSERT(LOADADDR(.data) == _etext, "ERROR: the .data image must be stored right behind .text")
ASSERT(_data == ORIGIN(sram), "ERROR: .data must start at the bottom of SRAM")
ASSERT(_bss == _edata, "ERROR: .bss must follow .data directly")
ASSERT(_etext + (_edata - _data) <= ORIGIN(flash) + FLASH_SIZE, "ERROR: the image does not fit in flash")
ASSERT(_ebss + STACK_MIN_SIZE <= sram_top, "ERROR: .data and .bss leave too little SRAM for the stack")
ASSERT(stack_entry == 0x10002000, "ERROR: the initial stack pointer must be the top of SRAM, 0x10002000")
ASSERT(SIZEOF(.init_array) == 0, "ERROR: a static object needs a constructor, which start-up never runs")

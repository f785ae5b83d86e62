@ A small program of the tests' own that counts presses of a button on PIO0_1 (pulled up, low
@ while pressed) from GPIO port 0's interrupt on a falling edge (UM10375 §9.4): IS, IBE and IEV
@ 0, IE bit 1, the port's line (PIO_0, interrupt 56) enabled in the NVIC. The flash is set to
@ one-clock access (FLASHTIM 0, allowed up to 20 MHz: the core stays on the 12 MHz IRC), so that
@ no flash wait state lengthens the interrupt's entry.
@
@ The handler's first instruction drives the LED (P3_0) with r5, which it then inverts, so that
@ the LED changes at the start of every press's handler; it then clears the edge in IC and adds
@ one to the count in SRAM (the word `presses`, at 0x10000000). Thread mode idles: in a branch to
@ itself, or, built with SLEEP_IDLE, asleep in WFI between presses.

  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ FLASHCFG, 0x4003C010
  .equ GPIO0, 0x50000000
  .equ GPIO3_PIN0, 0x50030004     @ port 3's data masked to P3_0
  .equ GPIO3_DIR, 0x50038000
  .equ DIR, 0x8000
  .equ IS, 0x8004
  .equ IBE, 0x8008
  .equ IEV, 0x800C
  .equ IE, 0x8010
  .equ IC, 0x801C
  .equ ISER1, 0xE000E104
  .equ PIN1, 1 << 1

  .section .vectors, "a"
  .word 0x10002000                @ initial stack pointer
  .word reset                     @ 1 reset
  .rept 70
  .word 0                         @ 2 to 71 unused
  .endr
  .word pio0_handler              @ 72: external interrupt 56, PIO_0

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  ldr r0, =FLASHCFG
  ldr r1, [r0]
  bic r1, r1, #3                  @ FLASHTIM 0: one system clock
  str r1, [r0]
  ldr r0, =presses
  movs r1, #0
  str r1, [r0]
  ldr r4, =GPIO3_PIN0
  movs r5, #1                     @ the LED's level at the next press
  ldr r0, =GPIO3_DIR
  movs r1, #1
  str r1, [r0]                    @ P3_0 an output, low
  ldr r7, =GPIO0
  movs r6, #PIN1
  movs r1, #0
  movw r2, #IS
  str r1, [r7, r2]                @ edge-sensitive
  movw r2, #IBE
  str r1, [r7, r2]                @ one edge
  movw r2, #IEV
  str r1, [r7, r2]                @ the falling one
  movw r2, #IE
  movw r3, #IC
  str r6, [r7, r3]
  str r6, [r7, r2]                @ PIO0_1 unmasked
  add r7, r7, r3                  @ the handler's IC address
  ldr r0, =ISER1
  mov r1, #(1 << (56 - 32))
  str r1, [r0]
idle:
#ifdef SLEEP_IDLE
  wfi                             @ asleep until the next press
#endif
  b idle

  .thumb_func
  .type pio0_handler, %function
pio0_handler:
  str r5, [r4]                    @ the LED: this press's handler has started
  eor r5, r5, #1
  str r6, [r7]                    @ IC: the edge cleared
  ldr r0, =presses
  ldr r1, [r0]
  adds r1, r1, #1
  str r1, [r0]
  bx lr

  .bss
  .align 2
  .global presses
presses:
  .space 4

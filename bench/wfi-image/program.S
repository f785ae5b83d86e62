@ A program of the bench's own that idles in WFI between timer interrupts: CT32B0's MR0 resets
@ TC and interrupts every 1 ms (12 000 cycles of the 12 MHz IRC that the core runs on after
@ reset, UM10375 §16, Table 269), the handler clears IR and toggles the LED (PIO3_0), and
@ the thread sleeps in WFI in between (UM10375 §3.9.2).

  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ SYSAHBCLKCTRL, 0x40048080
  .equ CT32B0, 0x40014000
  .equ IR, 0x00
  .equ TCR, 0x04
  .equ MCR, 0x14
  .equ MR0, 0x18
  .equ GPIO3DIR, 0x50038000
  .equ GPIO3PIN0, 0x50030004       @ GPIO3DATA masked to bit 0
  .equ ISER1, 0xE000E104
  .equ CT32B0_IRQ, 43              @ UM10375 Table 66
  .equ CYCLES_PER_MS, 12000

  .section .vectors, "a"
  .word 0x10002000                @ initial stack pointer
  .word reset                     @ 1 reset
  .rept 14
  .word 0                         @ 2 to 15 unused
  .endr
  .rept CT32B0_IRQ
  .word 0                         @ the interrupts before CT32B0's
  .endr
  .word ct32b0_match              @ 16 + 43 CT32B0

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  ldr r0, =SYSAHBCLKCTRL
  ldr r1, [r0]
  orr r1, r1, #(1 << 9)           @ CT32B0's clock (UM10375 Table 25)
  str r1, [r0]
  ldr r0, =GPIO3DIR
  movs r1, #1                     @ PIO3_0, the LED, an output
  str r1, [r0]
  ldr r0, =CT32B0
  ldr r1, =(CYCLES_PER_MS - 1)    @ TC counts 0 to MR0: MR0 + 1 cycles a period
  str r1, [r0, #MR0]
  movs r1, #3                     @ MR0I and MR0R: interrupt and reset on MR0
  str r1, [r0, #MCR]
  ldr r2, =ISER1
  movs r1, #(1 << (CT32B0_IRQ - 32))
  str r1, [r2]
  movs r1, #1                     @ CEN
  str r1, [r0, #TCR]
sleep:
  wfi
  b sleep

  .thumb_func
  .type ct32b0_match, %function
ct32b0_match:
  ldr r0, =CT32B0
  movs r1, #1                     @ clears MR0's interrupt
  str r1, [r0, #IR]
  ldr r0, =GPIO3PIN0
  ldr r1, [r0]
  eor r1, r1, #1
  str r1, [r0]
  bx lr

@ A small program of the tests' own that reads two analog inputs: it powers the ADC up
@ (PDRUNCFG ADC_PD), clocks it (SYSAHBCLKCTRL bit 13), gives R/PIO0_11 and R/PIO1_0 to AD0 and
@ AD1 in analog mode (IOCON FUNC 2, ADMODE 0), and converts each with a software start at
@ CLKDIV 2 (12 MHz / 3 = 4 MHz, within the 4.5 MHz of UM10375 §20.2), polling the channel's
@ DONE. It keeps each result and SysTick's count just before the start and just after DONE was
@ seen in SRAM for the test to read, and idles.

  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ SYSAHBCLKCTRL, 0x40048080
  .equ PDRUNCFG, 0x40048238
  .equ IOCON_PIO0_11, 0x40044074
  .equ IOCON_PIO1_0, 0x40044078
  .equ ADC, 0x4001C000
  .equ AD0CR, 0x00
  .equ AD0DR0, 0x10
  .equ SYST_CSR, 0xE000E010
  .equ CLKDIV_2, (2 << 8)
  .equ START_NOW, (1 << 24)

  .section .vectors, "a"
  .word 0x10002000                @ initial stack pointer
  .word reset                     @ 1 reset
  .rept 14
  .word 0                         @ 2 to 15 unused
  .endr

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  ldr r0, =SYSAHBCLKCTRL
  ldr r1, [r0]
  orr r1, r1, #(1 << 16)          @ IOCON
  orr r1, r1, #(1 << 13)          @ the ADC
  str r1, [r0]
  ldr r0, =PDRUNCFG
  ldr r1, [r0]
  bic r1, r1, #(1 << 4)           @ ADC_PD: powered
  str r1, [r0]
  movs r1, #2                     @ FUNC 2 = ADn, ADMODE (bit 7) 0 = analog
  ldr r0, =IOCON_PIO0_11
  str r1, [r0]
  ldr r0, =IOCON_PIO1_0
  str r1, [r0]
  ldr r0, =SYST_CSR               @ SysTick counts core cycles down from 0xFFFFFF
  ldr r1, =0x00FFFFFF
  str r1, [r0, #4]
  movs r1, #0
  str r1, [r0, #8]
  movs r1, #5
  str r1, [r0]
  ldr r4, =ADC
  ldr r6, =results
  movs r7, #0                     @ the channel
convert:
  movs r1, #1
  lsls r1, r1, r7
  ldr r3, =(CLKDIV_2 | START_NOW)
  orrs r1, r1, r3
  add r2, r4, #AD0DR0
  add r2, r2, r7, lsl #2          @ the channel's AD0DRn
  ldr r3, [r0, #8]                @ SysTick before the start
  str r1, [r4, #AD0CR]
wait_done:
  ldr r5, [r2]
  cmp r5, #0
  bge wait_done                   @ DONE is bit 31
  ldr r1, [r0, #8]                @ SysTick after DONE was seen
  ubfx r5, r5, #6, #10            @ the 10-bit result
  str r5, [r6], #4
  str r3, [r6], #4
  str r1, [r6], #4
  adds r7, r7, #1
  cmp r7, #2
  bne convert
idle:
  b idle

  .bss
  .align 2
  .global results
@ For AD0 and then AD1: the result, SysTick before the start, SysTick after DONE.
  .type results, %object
  .size results, 24
results:
  .space 24

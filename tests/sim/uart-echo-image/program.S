@ A small program of the tests' own that echoes what it receives on the UART, interrupt-driven:
@ the flash at one clock (FLASHCFG FLASHTIM 0, enough up to 20 MHz, UM10375 Table 59), PIO1_6
@ and PIO1_7 given to the UART, its clock from the 12 MHz IRC (UARTCLKDIV 1), 115200 8N1 with
@ the fractional divider (DLL 4, DIVADDVAL 5, MULVAL 8: 115385 baud, §12.6.15.1), the FIFOs on
@ with the receive trigger at one character and the receive data interrupt enabled (IER RBRIE,
@ Table 198), NVIC line 46 (Table 66) enabled; then it idles. The handler moves every byte the
@ FIFO holds to THR, counts it in `received` and keeps it in `last`.
@
@ Assembled with -DVELMO_WFI_IDLE, it idles asleep in WFI instead of in a branch to itself.
@
@ No load or store takes its address from the instruction just before it, so the handler's
@ cycles do not depend on the core's address-dependency stall (Cortex-M3 TRM, 18.3).

  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ SYSAHBCLKCTRL, 0x40048080
  .equ UARTCLKDIV, 0x40048098
  .equ FLASHCFG, 0x4003C010
  .equ IOCON_PIO1_6, 0x400440A4
  .equ ISER1, 0xE000E104
  .equ UART, 0x40008000
  .equ RBR, 0x00
  .equ THR, 0x00
  .equ DLL, 0x00
  .equ DLM, 0x04
  .equ IER, 0x04
  .equ FCR, 0x08
  .equ LCR, 0x0C
  .equ LSR, 0x14
  .equ FDR, 0x28

  .section .vectors, "a"
  .word 0x10002000                @ initial stack pointer
  .word reset                     @ 1 reset
  .rept 60
  .word 0                         @ 2 to 15 and interrupts 0 to 45 unused
  .endr
  .word uart_irq                  @ interrupt 46: the UART

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  ldr r0, =FLASHCFG
  ldr r4, =received
  ldr r1, [r0]
  bic r1, r1, #3                  @ FLASHTIM 0; bits 31:2 written back as read
  str r1, [r0]
  movs r1, #0
  str r1, [r4]
  str r1, [r4, #4]
  ldr r0, =SYSAHBCLKCTRL
  ldr r2, =IOCON_PIO1_6
  ldr r1, [r0]
  orr r1, r1, #(1 << 16)          @ IOCON first: the pins before the UART's clock (§12.2)
  str r1, [r0]
  movs r3, #1                     @ FUNC 1: RXD on PIO1_6, TXD on PIO1_7
  str r3, [r2]
  str r3, [r2, #4]
  orr r1, r1, #(1 << 12)          @ the UART's clock
  str r1, [r0]
  ldr r0, =UARTCLKDIV
  ldr r2, =ISER1
  str r3, [r0]
  ldr r0, =UART
  movs r1, #0x83                  @ 8N1, DLAB set
  str r1, [r0, #LCR]
  movs r1, #4
  str r1, [r0, #DLL]
  movs r1, #0
  str r1, [r0, #DLM]
  movs r1, #0x03                  @ DLAB clear
  str r1, [r0, #LCR]
  movs r1, #0x85                  @ MULVAL 8, DIVADDVAL 5
  str r1, [r0, #FDR]
  movs r1, #0x07                  @ FIFOs on and cleared, receive trigger 1 character
  str r1, [r0, #FCR]
  movs r1, #1                     @ RBRIE: receive data and the character time-out
  str r1, [r0, #IER]
  mov r1, #(1 << (46 - 32))
  str r1, [r2]
idle:
#ifdef VELMO_WFI_IDLE
  wfi
#endif
  b idle

  .thumb_func
  .type uart_irq, %function
uart_irq:
  ldr r0, =UART
  ldr r2, =received
next:
  ldr r1, [r0, #RBR]              @ the byte; reading it clears the receive data interrupt
  str r1, [r0, #THR]              @ and back out
  ldr r3, [r2]
  adds r3, #1
  str r3, [r2]
  str r1, [r2, #4]
  ldr r3, [r0, #LSR]
  tst r3, #1                      @ RDR: more in the FIFO
  bne next
  bx lr

  .ltorg

  .bss
  .align 2
  .global received
received:
  .word 0
  .global last
last:
  .word 0

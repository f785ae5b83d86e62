@ A small program of the tests' own that prints over the UART: it gives PIO1_6 and PIO1_7 to
@ the UART, clocks it from the 12 MHz IRC (UARTCLKDIV 1), sets 115200 8N1 with the fractional
@ divider (DLL 4, DIVADDVAL 5, MULVAL 8: 115385 baud, UM10375 §12.6.15.1), sends "velmo\r\n"
@ polling LSR's THRE, waits for TEMT and idles.

  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ SYSAHBCLKCTRL, 0x40048080
  .equ UARTCLKDIV, 0x40048098
  .equ IOCON_PIO1_6, 0x400440A4
  .equ UART, 0x40008000
  .equ THR, 0x00
  .equ DLL, 0x00
  .equ DLM, 0x04
  .equ FCR, 0x08
  .equ LCR, 0x0C
  .equ LSR, 0x14
  .equ FDR, 0x28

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
  orr r1, r1, #(1 << 16)          @ IOCON first: the pins before the UART's clock (§12.2)
  str r1, [r0]
  ldr r2, =IOCON_PIO1_6
  movs r3, #1                     @ FUNC 1: RXD on PIO1_6, TXD on PIO1_7
  str r3, [r2]
  str r3, [r2, #4]
  orr r1, r1, #(1 << 12)          @ the UART's clock
  str r1, [r0]
  ldr r0, =UARTCLKDIV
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
  movs r1, #0x07                  @ FIFOs on and cleared
  str r1, [r0, #FCR]
  adr r2, message
next:
  ldrb r1, [r2], #1
  cbz r1, drain
wait_thre:
  ldr r3, [r0, #LSR]
  tst r3, #0x20
  beq wait_thre
  str r1, [r0, #THR]
  b next
drain:
  ldr r3, [r0, #LSR]
  tst r3, #0x40
  beq drain
idle:
  b idle

  .align 2
message:
  .asciz "velmo\r\n"

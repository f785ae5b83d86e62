@ A small program of the tests' own that the watchdog resets: its first boot clocks the
@ watchdog from the 12 MHz IRC (WDTCLKSEL 0, WDTCLKDIV 1), sets WDTC 11999 (a time-out of
@ 4 * 12000 WDCLK cycles, 4 ms; UM10375 §18.5) with WDEN and WDRESET, feeds it four times and
@ hangs. The boot after the watchdog's reset keeps SYSRESSTAT and WDMOD in `reset_status` and
@ `watchdog_mode`, sees the watchdog's bit and asks for a system reset (AIRCR.SYSRESETREQ); the
@ boot after that sees SYSRST beside WDT, lights the LED (PIO3_0) and idles. Built with
@ SLEEP_WHILE_HUNG defined, the hung loop sleeps in WFI: the watchdog's clock runs on in sleep
@ mode, and its reset ends the sleep (UM10375 §3.9.2, §18.7.1).

  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ SYSRESSTAT, 0x40048030
  .equ SYSAHBCLKCTRL, 0x40048080
  .equ WDTCLKSEL, 0x400480D0          @ then WDTCLKUEN, WDTCLKDIV
  .equ WDT, 0x40004000
  .equ WDMOD, 0x00
  .equ WDTC, 0x04
  .equ WDFEED, 0x08
  .equ GPIO3_DIR, 0x50038000
  .equ GPIO3_DATA, 0x50033FFC
  .equ RESET_WDT, 1 << 2
  .equ RESET_SYSRST, 1 << 4
  .equ AIRCR, 0xE000ED0C
  .equ AIRCR_SYSRESETREQ, 0x05FA0004  @ the key, and SYSRESETREQ
  .equ CLOCK_WDT, 1 << 15

  .section .vectors, "a"
  .word 0x10002000                    @ initial stack pointer
  .word reset                         @ 1 reset
  .rept 14
  .word 0                             @ 2 to 15 unused
  .endr

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  ldr r0, =SYSRESSTAT
  ldr r1, [r0]
  ldr r2, =reset_status
  str r1, [r2]
  ldr r3, =SYSAHBCLKCTRL              @ the watchdog's clock, in either boot
  ldr r4, [r3]
  orr r4, r4, #CLOCK_WDT
  str r4, [r3]
  tst r1, #RESET_WDT
  bne after_watchdog
  movs r1, #0x1F                      @ cleared, so that the next boot sees its own reset only
  str r1, [r0]
  ldr r0, =WDTCLKSEL
  movs r1, #0                         @ the IRC
  str r1, [r0]
  str r1, [r0, #4]                    @ WDTCLKUEN 0, then 1: the select takes effect
  movs r1, #1
  str r1, [r0, #4]
  str r1, [r0, #8]                    @ WDTCLKDIV 1
  ldr r0, =WDT
  ldr r1, =11999
  str r1, [r0, #WDTC]
  movs r1, #3                         @ WDEN, WDRESET
  str r1, [r0, #WDMOD]
  movs r1, #0xAA
  movs r2, #0x55
  movs r4, #3
feed:
  str r1, [r0, #WDFEED]
  str r2, [r0, #WDFEED]
  ldr r5, =2000                       @ well under the time-out between feeds
delay:
  subs r5, #1
  bne delay
  subs r4, #1
  bne feed
  str r1, [r0, #WDFEED]
  .global last_feed
last_feed:
  str r2, [r0, #WDFEED]               @ the time-out counts from this store
hang:
#ifdef SLEEP_WHILE_HUNG
  wfi
#endif
  b hang

  .global after_watchdog
after_watchdog:
  tst r1, #RESET_SYSRST
  bne after_system_reset
  ldr r0, =WDT
  ldr r1, [r0, #WDMOD]
  ldr r2, =watchdog_mode
  str r1, [r2]
  ldr r0, =AIRCR
  ldr r1, =AIRCR_SYSRESETREQ
  str r1, [r0]
wait_for_reset:
  b wait_for_reset

after_system_reset:
  ldr r0, =GPIO3_DIR
  movs r1, #1
  str r1, [r0]
  ldr r0, =GPIO3_DATA
  str r1, [r0]
idle:
  b idle

  .bss
  .align 2
  .global reset_status
reset_status:
  .word 0
  .global watchdog_mode
watchdog_mode:
  .word 0

@ A small firmware-like program for the coverage and profile tests, one instruction a line so
@ that every count can be worked out by hand. Markers "@ <name>" name the lines the tests check.
@
@ reset: counts a loop down from 10, calls classify from two sites (with 7 and with 0), makes a
@ tail call through outer to leaf, starts SysTick and waits for its handler to set a flag, stops
@ SysTick's interrupt from the handler, and idles.

  .syntax unified
  .cpu cortex-m3
  .thumb

  .section .vectors, "a"
  .word 0x10002000                @ initial stack pointer
  .word reset                     @ 1 reset
  .rept 13
  .word 0                         @ 2 to 14 unused
  .endr
  .word systick_handler           @ 15 SysTick

  .text
  .thumb_func
  .global reset
  .type reset, %function
reset:
  movs r4, #10                    @ loop-init
  movs r5, #0
loop:
  adds r5, r5, r4                 @ loop-body
  subs r4, r4, #1
  bne loop                        @ loop-branch
  movs r0, #7
  bl classify                     @ site-1
  movs r0, #0
  bl classify                     @ site-2
  bl outer                        @ site-outer
  ldr r0, =0xE000E010             @ SysTick CSR
  ldr r1, =999
  str r1, [r0, #4]                @ reload: a request every 1000 cycles
  movs r1, #0
  str r1, [r0, #8]
  movs r1, #7
  str r1, [r0]                    @ counter on, interrupt on, core clock
  ldr r3, =flag
wait:
  ldr r2, [r3]                    @ wait-load
  cmp r2, #0
  beq wait                        @ wait-branch
idle:
  b idle                          @ idle
  .size reset, . - reset

  .thumb_func
  .type classify, %function
classify:
  cbz r0, is_zero                 @ classify-cbz
  cmp r0, #5
  ite ge                          @ classify-it
  movge r1, #1                    @ classify-then
  movlt r1, #2                    @ classify-else
  bx lr                           @ classify-return
is_zero:
  movs r1, #0                     @ classify-zero
  bx lr
  .size classify, . - classify

  .thumb_func
  .type outer, %function
outer:
  movs r0, #1                     @ outer-body
  b leaf                          @ outer-tail
  .size outer, . - outer

  .thumb_func
  .type leaf, %function
leaf:
  adds r0, r0, #1                 @ leaf-body
  bx lr                           @ leaf-return
  .size leaf, . - leaf

  .thumb_func
  .global systick_handler
  .type systick_handler, %function
systick_handler:
  ldr r0, =flag                   @ handler-first
  movs r1, #1
  str r1, [r0]
  ldr r0, =0xE000E010
  movs r1, #0
  str r1, [r0]                    @ handler-stop
  bx lr                           @ handler-return
  .size systick_handler, . - systick_handler
  .ltorg

  .bss
  .align 2
flag:
  .space 4

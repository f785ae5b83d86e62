tbreak *0x21a
continue
watch *(unsigned int *)0x40000008
reverse-continue
x/i $pc
info registers r0
detach

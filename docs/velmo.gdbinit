# Connects GDB to the board's GDB server: velmo-sim's (velmo-sim IMAGE --gdb 3333) or OpenOCD's
# on a real board (port 3333 too), with the same commands for both:
#   gdb-multiarch -x docs/velmo.gdbinit build-debug/firmware/reboot-counter.elf
# Another port: gdb-multiarch -ex 'set $velmo_port = 4444' -x docs/velmo.gdbinit IMAGE
set pagination off
set confirm off
set print pretty on
if $_isvoid($velmo_port)
  set $velmo_port = 3333
end
# By address: velmo-sim listens on 127.0.0.1, and a machine without an /etc/hosts (a fresh
# chroot) or whose localhost is ::1 first would not reach it by name.
eval "target remote 127.0.0.1:%d", $velmo_port

# velmo-reset: the chip's reset, halted at the reset vector, with GDB's picture of the
# registers thrown away (a monitor command changes them behind GDB's back).
define velmo-reset
  monitor reset halt
  maintenance flush register-cache
  frame
end
document velmo-reset
Reset the board and halt at the reset vector.
end

# velmo-load: program the image GDB has loaded and start it from its reset vector.
define velmo-load
  load
  velmo-reset
end
document velmo-load
Program the flash with the current image, then reset and halt.
end

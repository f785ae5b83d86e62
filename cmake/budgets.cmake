# Footprint budgets, checked on every build, and the tighter goals the bench reports against.
# One place for the numbers: the firmware build, the system tests and the bench read them here.
set(VELMO_FLASH_BUDGET 8192)        # bytes of flash the image may take
set(VELMO_STATIC_RAM_BUDGET 256)    # bytes of .data + .bss
set(VELMO_STACK_BUDGET 512)         # worst-case stack depth, computed statically, bytes
set(VELMO_IMAGE_GOAL 6656)          # 6.5 KB, of which 4.5 KB are the vector area and the font
set(VELMO_PEAK_STACK_GOAL 256)      # stack high-water mark measured over a whole boot, bytes
set(VELMO_BOOT_TIME_GOAL_PERCENT 2) # boot time at most this much above the floor

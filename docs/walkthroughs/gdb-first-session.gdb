break main
continue
next
next
next
print 'systick.cpp'::count
watch 'lcd-gfx.cpp'::mbuf[0][0]
continue
print 'systick.cpp'::count
detach

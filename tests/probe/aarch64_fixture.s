// A companion library for 64-bit ARM: a valid ELF file for another machine.
	.text
	.globl	libfunc
	.type	libfunc, %function
libfunc:
	mov	w0, #64
	ret
	.size	libfunc, .-libfunc

@ A function in an object without a .note.GNU-stack section: the linker takes such an object
@ to need an executable stack unless told otherwise.
	.text
	.globl	zarvo_probe_value
	.type	zarvo_probe_value, %function
zarvo_probe_value:
	mov	r0, #0
	bx	lr
	.size	zarvo_probe_value, .-zarvo_probe_value

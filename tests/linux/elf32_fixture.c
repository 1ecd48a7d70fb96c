/* A companion library built for 32-bit x86: a valid ELF file of the wrong
 * class, which the 64-bit loader must refuse. Needs no C library. */
int libfunc(void) { return 32; }

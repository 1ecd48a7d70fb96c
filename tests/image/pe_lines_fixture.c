/* A DLL built by MinGW for the line table reader, in both bit widths and
 * both DWARF versions GCC writes (4, and 5 with plain -g): the tests look up
 * the functions' addresses in its COFF symbol table and find the lines
 * marked here. */
static int *volatile nowhere;

__attribute__((noinline)) int inner_fault(int value) { /* inner_fault starts */
  *nowhere = value;
  return value;
}

__declspec(dllexport) int libfunc(void) { /* libfunc starts */
  return inner_fault(2) + 1;
}

/* A probe-worker that never runs: it needs libabsent.so.1, which is nowhere
 * the loader looks, as the real worker needs the host's libraries. */
extern int absent_value(void);
int main(void) { return absent_value(); }

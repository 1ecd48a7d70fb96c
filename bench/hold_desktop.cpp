// Runs inside Wine for the length of a benchmark: stays connected to the
// desktop until its standard input ends, so Wine keeps the desktop process
// running between two programs as a real session would (it closes an unused
// desktop after a second, and each start would then pay for starting it
// again). Prints "holding" once connected.
#include <windows.h>

#include <cstdio>

int main() {
  if (GetDesktopWindow() == nullptr)
    return 1;
  std::printf("holding\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

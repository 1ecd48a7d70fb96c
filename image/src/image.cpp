/*
 * Names machines and the build's own architecture as text, and uses that text to decide whether
 * this process can load a library.
 */
#include "image/image.h"

namespace image {

std::string UnknownMachineName(std::uint16_t Machine) {
  // Leading zeros stay: 0x1F0 gives "machine 0x01f0".
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = "machine 0x";
  for (int shift = 12; shift >= 0; shift -= 4)
    name += digits[(Machine >> shift) & 0xF];
  return name;
}

const char *BuildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86-64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

int BuildBits() { return static_cast<int>(sizeof(void *) * 8); }

// Architectures are compared as text, so a reader's spelling must match BuildArch's exactly.
bool LoadableBy(const Image &Library, Format Native) {
  return Library.Kind == Native && Library.Arch == BuildArch() && Library.Bits == BuildBits();
}

} // namespace image

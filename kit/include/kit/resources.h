// Embedded data on platforms without native resources: a generated source
// registers each file's bytes under a name at static initialisation.
#pragma once

#include <cstddef>

namespace kit {

struct ResourceRegistration {
  ResourceRegistration(const char *Name, const unsigned char *Data, std::size_t Size);
};

} // namespace kit

// UTF-8 as the reports check it: what a JSON string or an XML text may
// carry as it is, and what becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>

namespace probe {

// The length of the multi-byte UTF-8 sequence at Text[At] (well formed, no
// surrogate, shortest form), or 0 when it is not one (ASCII included).
std::size_t Utf8Length(const std::string &Text, std::size_t At);

} // namespace probe

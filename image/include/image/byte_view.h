// A read-only view of a file's bytes for the format readers. Every read is
// checked against the view's size; no offset, count or size taken from the
// file is trusted, and arithmetic on them cannot overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace image {

// The unsigned integer of sizeof(T) bytes at Bytes, least significant first
// (or most significant first when LittleEndian is false). The caller has
// checked that the bytes are there.
template <typename T> T LoadInteger(const std::uint8_t *Bytes, bool LittleEndian = true) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t at = LittleEndian ? sizeof(T) - 1 - i : i;
    value = static_cast<T>((static_cast<std::uint64_t>(value) << 8) | Bytes[at]);
  }
  return value;
}

class ByteView {
public:
  ByteView() = default;
  ByteView(const std::uint8_t *Data, std::size_t Size) : data_(Data), size_(Size) {}

  std::size_t Size() const { return size_; }
  const std::uint8_t *Data() const { return data_; }

  // Whether [Offset, Offset + Length) lies inside the view.
  bool Contains(std::uint64_t Offset, std::uint64_t Length) const {
    return Offset <= size_ && Length <= size_ - Offset;
  }

  // The part [Offset, Offset + Length), or an empty view when it does not fit.
  ByteView Part(std::uint64_t Offset, std::uint64_t Length) const {
    if (!Contains(Offset, Length))
      return {};
    return {data_ + Offset, static_cast<std::size_t>(Length)};
  }

  // An unsigned integer of sizeof(T) bytes at Offset, in the given byte order.
  template <typename T> std::optional<T> Read(std::uint64_t Offset, bool LittleEndian = true) const {
    if (!Contains(Offset, sizeof(T)))
      return std::nullopt;
    return LoadInteger<T>(data_ + Offset, LittleEndian);
  }

  // The NUL-terminated string at Offset; null when it runs past the view or
  // is longer than Limit.
  std::optional<std::string_view> String(std::uint64_t Offset, std::size_t Limit = 8192) const {
    if (Offset >= size_)
      return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(Offset);
    const std::size_t span = size_ - start < Limit + 1 ? size_ - start : Limit + 1;
    const void *end = std::memchr(data_ + start, 0, span);
    if (end == nullptr)
      return std::nullopt;
    const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t *>(end) - (data_ + start));
    return std::string_view(reinterpret_cast<const char *>(data_ + start), length);
  }

private:
  const std::uint8_t *data_ = nullptr;
  std::size_t size_ = 0;
};

} // namespace image

#pragma once
// A read-only window on bytes that come from outside: a file or a mapped image.
// Every read is checked against the window's size; offsets and lengths are
// taken as 64-bit values so that a hostile 32-bit count cannot wrap a sum.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace vv {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // True when [off, off + len) lies inside the view; cannot overflow.
  bool fits(std::uint64_t off, std::uint64_t len) const {
    return off <= size_ && len <= size_ - off;
  }

  std::optional<ByteView> sub(std::uint64_t off, std::uint64_t len) const {
    if (!fits(off, len)) return std::nullopt;
    return ByteView(data_ + off, static_cast<std::size_t>(len));
  }

  // Everything from off to the end; empty when off lies past the end.
  ByteView tail(std::uint64_t off) const {
    if (off >= size_) return {};
    return ByteView(data_ + off, size_ - static_cast<std::size_t>(off));
  }

  // At most len bytes from off, fewer when the view ends sooner.
  ByteView prefix(std::uint64_t len) const {
    return ByteView(data_, len < size_ ? static_cast<std::size_t>(len) : size_);
  }

  std::optional<std::uint16_t> le16(std::uint64_t off) const {
    if (!fits(off, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(data_[off] | (data_[off + 1] << 8));
  }

  std::optional<std::uint32_t> le32(std::uint64_t off) const {
    if (!fits(off, 4)) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | data_[off + i];
    return v;
  }

  // A little-endian value of `width` bytes (1 to 8): a pointer of the
  // image's width, most often.
  std::optional<std::uint64_t> word(std::uint64_t off, unsigned width) const {
    if (width == 0 || width > 8 || !fits(off, width)) return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned i = width; i-- > 0;) v = (v << 8) | data_[off + i];
    return v;
  }

  // A NUL-terminated string starting at off. The NUL must be found within
  // max bytes and within the view; the result excludes it.
  std::optional<std::string_view> cstring(std::uint64_t off, std::uint64_t max) const {
    if (off >= size_) return std::nullopt;
    std::size_t avail = size_ - static_cast<std::size_t>(off);
    if (max < avail) avail = static_cast<std::size_t>(max);
    const void* nul = std::memchr(data_ + off, 0, avail);
    if (nul == nullptr) return std::nullopt;
    const char* begin = reinterpret_cast<const char*>(data_ + off);
    return std::string_view(begin, static_cast<const char*>(nul) - begin);
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vv

#pragma once
// Sound files for the sound tests: the about dialog's chime, RIFF/WAVE files
// built field by field, and MPEG frame headers among other bytes.

#include <cstdint>
#include <vector>

#include "tests/support/Fixtures.h"

namespace vv::test {

using Bytes = std::vector<std::uint8_t>;

inline const Bytes& AboutSound() {
  static const Bytes bytes = ReadBytes(VV_SOURCE_DIR "/resources/sounds/about.wav");
  return bytes;
}

inline void Add16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
inline void Add32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void AddId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

// A RIFF/WAVE file: fmt chunk of fmtSize bytes (tag, block align, rate,
// cbSize, extra), then the given chunks, then data.
inline Bytes Wave(std::uint16_t tag, std::uint16_t blockAlign, std::uint32_t rate,
                  std::uint32_t fmtSize, std::uint16_t cbSize, const Bytes& extra,
                  const Bytes& between, std::uint32_t dataSize, const char* waveId = "WAVE") {
  Bytes b;
  AddId(b, "RIFF");
  Add32(b, 0);
  AddId(b, waveId);
  AddId(b, "fmt ");
  Add32(b, fmtSize);
  Add16(b, tag);
  Add16(b, 1);
  Add32(b, rate);
  Add32(b, rate * blockAlign);
  Add16(b, blockAlign);
  Add16(b, static_cast<std::uint16_t>(blockAlign * 8));
  if (fmtSize >= 18) Add16(b, cbSize);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), between.begin(), between.end());
  AddId(b, "data");
  Add32(b, dataSize);
  for (std::uint32_t i = 0; i < dataSize; ++i) b.push_back(std::uint8_t(i * 7));
  Put32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}

inline Bytes Chunk(const char* id, std::uint32_t size) {
  Bytes b;
  AddId(b, id);
  Add32(b, size);
  b.resize(b.size() + size, 0x11);
  return b;
}

// An MPEG frame header after `lead` bytes of something else.
inline Bytes Mpeg(std::size_t lead, std::uint8_t h2, std::uint8_t h3, std::size_t tail = 400) {
  Bytes b;
  b.reserve(lead + 4 + tail);
  b.resize(lead, 0x00);
  for (std::uint8_t x : {std::uint8_t{0xFF}, std::uint8_t{0xFB}, h2, h3}) b.push_back(x);
  b.resize(b.size() + tail, 0x55);
  return b;
}

}  // namespace vv::test

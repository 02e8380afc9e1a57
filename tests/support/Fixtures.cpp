/*
 * Fixture paths are built under the folder the build names, and whole-file reads and writes throw
 * std::runtime_error when they fail. A scratch folder is made by mkdtemp and deleted with its
 * contents on destruction. Little-endian patching goes through at(), which throws for an index
 * past the end.
 */
#include "tests/support/Fixtures.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/text/AnsiCodePage.h"

namespace vv::test {

std::filesystem::path FixtureDir() { return VV_FIXTURE_DIR; }
std::filesystem::path Fixture(const std::string& name) { return FixtureDir() / name; }
std::u16string FixtureW(const std::string& name) { return Widen(Fixture(name)); }

std::u16string Widen(const std::filesystem::path& path) { return Utf8ToUtf16(path.string()); }

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string ReadText(const std::filesystem::path& path) {
  const auto bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  // mkdtemp replaces the six X in the string in place, so the pattern must be a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "vv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added first, so a folder a test made unreadable can still be emptied; errors
  // go to ec instead of being thrown from the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // The lowest byte comes first: 0x12345678 is written as 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  for (int i = 0; i < 2; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Reads from the highest byte down, the inverse of Put32.
  for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(at + i);
  return v;
}

}  // namespace vv::test

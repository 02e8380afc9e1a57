#pragma once
// Helpers the tests share: where the fixture DLLs are, scratch folders, and
// reading and writing whole files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vv::test {

// The folder the build put the fixture DLLs in.
std::filesystem::path FixtureDir();
std::filesystem::path Fixture(const std::string& name);
std::u16string FixtureW(const std::string& name);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

std::u16string Widen(const std::filesystem::path& path);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Little-endian patching of a byte buffer.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value);
std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t at);

}  // namespace vv::test

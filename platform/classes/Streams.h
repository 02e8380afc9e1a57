#pragma once
// Streams in the manner of the class library's: a position, a size, reads
// that report how much they got, and ReadBuffer/WriteBuffer that raise when
// they cannot move every byte.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace vv {

// A stream could not deliver the bytes asked for ("Stream read error"), or
// stored data is not what it should be.
class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  // Up to count bytes; the number read.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;

  void Seek(std::int64_t offset, int origin) {  // 0 begin, 1 current, 2 end
    SetPosition((origin == 0 ? 0 : origin == 1 ? Position() : Size()) + offset);
  }
  void ReadBuffer(void* buffer, std::int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
  }
};

class TMemoryStream : public TStream {
 public:
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position < 0 ? 0 : position; }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t left = Size() - position_;
    const std::int64_t n = count <= 0 || left <= 0 ? 0 : (count < left ? count : left);
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    if (position_ + count > Size()) bytes_.resize(static_cast<std::size_t>(position_ + count));
    std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ += count;
    return count;
  }
  void Clear() {
    bytes_.clear();
    position_ = 0;
  }
  // Replaces the contents with the whole of `source`, read from its start.
  void LoadFrom(TStream& source) {
    bytes_.resize(static_cast<std::size_t>(source.Size()));
    source.SetPosition(0);
    const std::int64_t got = source.Read(bytes_.data(), Size());
    bytes_.resize(static_cast<std::size_t>(got));
    position_ = 0;
  }
  const std::uint8_t* Memory() const { return bytes_.data(); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

// A file opened for reading.
class TFileStream : public TStream {
 public:
  explicit TFileStream(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {
    if (f_ == nullptr) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
  ~TFileStream() override { std::fclose(f_); }
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  std::int64_t Size() const override {
    const long at = std::ftell(f_);
    std::fseek(f_, 0, SEEK_END);
    const long size = std::ftell(f_);
    std::fseek(f_, at, SEEK_SET);
    return size;
  }
  std::int64_t Position() const override { return std::ftell(f_); }
  void SetPosition(std::int64_t position) override { std::fseek(f_, static_cast<long>(position), SEEK_SET); }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    return count <= 0 ? 0 : static_cast<std::int64_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), f_));
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }

 private:
  std::FILE* f_;
};

}  // namespace vv

#pragma once
// A file opened for reading library bytes: without blocking, and only if it
// is a regular file, so that a FIFO or a device named like a library
// answers at once instead of stalling the process. Reads use pread: a file
// that shrinks meanwhile gives fewer bytes, never a fault.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/loader/Result.h"

namespace vv {

// Up to `len` bytes at `offset` of the open file `fd`; fewer where it ends.
std::size_t ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t len);

class RegularFile {
 public:
  static Result<RegularFile> Open(const std::filesystem::path& path);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }
  // Gives the descriptor up to a new owner.
  int release();

  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) const {
    return vv::ReadAt(fd_, offset, out, len);
  }

 private:
  RegularFile(int fd, std::uint64_t size, std::uint64_t device, std::uint64_t inode)
      : fd_(fd), size_(size), device_(device), inode_(inode) {}
  int fd_;
  std::uint64_t size_, device_, inode_;
};

}  // namespace vv

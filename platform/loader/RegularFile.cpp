/*
 * Opens a file read-only without blocking and keeps it only when fstat shows a regular file,
 * recording its size, device and inode. ReadAt repeats pread until the length is met, the file
 * ends or an error occurs. Moving a RegularFile hands the descriptor over and leaves -1 behind, so
 * the moved-from destructor closes nothing; release does the same for an outside owner.
 */
#include "platform/loader/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace vv {

std::size_t ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
    // An interrupting signal retries the same read; any other error, or a zero read at end of
    // file, stops with the bytes got so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<RegularFile> RegularFile::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    // strerror speaks the language of the user's locale.
    return Fail(std::string("cannot open the file: ") + std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("not a regular file");
  }
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size), std::uint64_t{st.st_dev},
                     std::uint64_t{st.st_ino});
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      device_(other.device_),
      inode_(other.inode_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() { return std::exchange(fd_, -1); }

}  // namespace vv

#pragma once
// A sound file opened for reading, for the wave player and the sound holder.
// Only a regular file is read: a directory has no bytes and no size, a FIFO
// or a device may block or never end. The open itself does not block (a
// FIFO without a writer would hold it forever), and the kind is checked on
// the open descriptor, so the path cannot be swapped between the check and
// the read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/classes/Streams.h"

namespace vv {

// The data range is kept in signed 32-bit offsets: a larger file cannot be
// played, so it is not read either.
inline constexpr std::int64_t kMaxSoundFileBytes = INT32_MAX;

[[noreturn]] inline void CannotOpenSoundFile(const std::string& path, const char* why) {
  throw EFOpenError("Cannot open file \"" + path + "\". " + why);
}

class TSoundFileStream : public TStream {
 public:
  explicit TSoundFileStream(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) CannotOpenSoundFile(path, std::strerror(errno));
    struct stat st {};
    const int statError = ::fstat(fd_, &st) != 0 ? errno : 0;
    const char* why = statError != 0                    ? std::strerror(statError)
                      : S_ISDIR(st.st_mode)             ? std::strerror(EISDIR)
                      : !S_ISREG(st.st_mode)            ? "Not a regular file"
                      : st.st_size > kMaxSoundFileBytes ? std::strerror(EFBIG)
                                                        : nullptr;
    if (why != nullptr) {
      ::close(fd_);
      CannotOpenSoundFile(path, why);
    }
    size_ = st.st_size;
  }
  ~TSoundFileStream() override { ::close(fd_); }
  TSoundFileStream(const TSoundFileStream&) = delete;
  TSoundFileStream& operator=(const TSoundFileStream&) = delete;

  // The size when it was opened: a file that grows meanwhile is read as it
  // was, one that shrinks gives fewer bytes.
  std::int64_t Size() const override { return size_; }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override {
    position_ = std::max<std::int64_t>(position, 0);
  }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    std::int64_t done = 0;
    count = std::min(count, size_ - position_);
    while (done < count) {
      const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done,
                                static_cast<std::size_t>(count - done), position_ + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    position_ += done;
    return done;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }

 private:
  int fd_;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
};

}  // namespace vv

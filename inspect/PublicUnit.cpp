#include "inspect/PublicUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/loader/PeImage.h"
#include "platform/text/FileName.h"

namespace vv {

namespace {

// A regular file opened for the probe. Opened without blocking: a FIFO or a
// device named like a library answers at once. O_RDONLY takes no lock, so
// other programs may go on reading and writing the file.
class ProbeFile {
 public:
  explicit ProbeFile(const std::u16string& name)
      : fd_(::open(PathOf(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~ProbeFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;

  std::uint64_t size() const { return size_; }
  // Up to `len` bytes at `offset` (fewer at the end of the file), read with
  // pread: a file that shrinks meanwhile gives fewer bytes, never a fault.
  ByteView read(std::uint64_t offset, std::size_t len) {
    got_ = 0;
    if (size_ == 0 || len > sizeof buffer_) return {};
    const ssize_t n = ::pread(fd_, buffer_, len, static_cast<off_t>(offset));
    got_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return ByteView(buffer_, got_);
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;  // 0 also for anything but a regular file
  std::uint8_t buffer_[64];
  std::size_t got_ = 0;
};

}  // namespace

std::optional<PeIdentity> ProbePe(const std::u16string& FileName) {
  ProbeFile file(FileName);
  const ByteView dos = file.read(0, 0x40);
  // The reader's buffer is read again below: keep the signature's bytes.
  std::uint8_t mz[2] = {};
  if (dos.fits(0, 2)) std::memcpy(mz, dos.data(), 2);
  auto lfanew = NtHeadersOffset(dos, file.size());
  if (!lfanew) return std::nullopt;
  auto id = IdentifyNtHeaders(ByteView(mz, 2), lfanew.value(), file.read(lfanew.value(), 26));
  if (!id) return std::nullopt;
  return id.value();
}

std::optional<std::uint16_t> PeMachine(const std::u16string& FileName) {
  const auto id = ProbePe(FileName);
  if (!id) return std::nullopt;
  return id->machine;
}

bool IsPE64File(const std::u16string& FileName) {
  const auto machine = PeMachine(FileName);
  return machine && (*machine == kMachineIa64 || *machine == kMachineAmd64);
}

}  // namespace vv

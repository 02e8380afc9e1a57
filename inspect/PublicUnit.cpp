#include "inspect/PublicUnit.h"

#include <cstring>

#include "platform/loader/PeImage.h"
#include "platform/loader/RegularFile.h"
#include "platform/text/FileName.h"

namespace vv {

namespace {

// The probe's reads: the first bytes of a regular file (anything else
// reads as empty), a few at a time. O_RDONLY takes no lock, so other
// programs may go on reading and writing the file.
class ProbeFile {
 public:
  explicit ProbeFile(const std::u16string& name) : file_(RegularFile::Open(PathOf(name))) {}

  std::uint64_t size() const { return file_ ? file_.value().size() : 0; }
  ByteView read(std::uint64_t offset, std::size_t len) {
    if (!file_ || len > sizeof buffer_) return {};
    return ByteView(buffer_, file_.value().ReadAt(offset, buffer_, len));
  }

 private:
  Result<RegularFile> file_;
  std::uint8_t buffer_[64];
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

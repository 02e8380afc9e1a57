#pragma once
// The bytes of one mapped image, laid out as the Windows loader lays them
// out, served lazily: a page is copied from the file and its base
// relocations applied the first time anything on it is read, so memory
// follows what an inspection touches, not the image size. Pages never
// change once made, and making them is safe from any number of threads.
//
// The file stays open for the life of the image and is read with pread: a
// file truncated on disk afterwards gives zeros on pages not read yet, never
// a fault, and Changed() tells that it happened. Pages already read keep the
// bytes they were made with. Past a share of the descriptor limit (shared by
// every process in this program) an image holds its file's bytes in memory
// instead of the open file.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loader/ByteView.h"
#include "platform/loader/PeImage.h"
#include "platform/loader/Result.h"

namespace vv {

class ImageBytes {
 public:
  static constexpr std::uint32_t kPage = 0x1000;

  // From an open file (owned from here on) of `fileSize` bytes.
  static std::unique_ptr<ImageBytes> FromFile(int fd, std::uint64_t fileSize,
                                              const PeHeaders& headers, std::uint64_t delta);
  // From bytes the caller keeps only for the call: they are copied.
  static std::unique_ptr<ImageBytes> FromMemory(ByteView file, const PeHeaders& headers,
                                                std::uint64_t delta);
  ~ImageBytes();
  ImageBytes(const ImageBytes&) = delete;
  ImageBytes& operator=(const ImageBytes&) = delete;

  std::uint32_t size() const { return size_; }

  // Exactly [off, off + len), made readable; nothing when it leaves the image.
  std::optional<ByteView> read(std::uint64_t off, std::uint64_t len) const;
  // At most `max` bytes from off, fewer where the image ends.
  ByteView readUpTo(std::uint64_t off, std::uint64_t max) const;
  // A NUL-terminated string at off, the NUL within `max` bytes and the image.
  std::optional<std::string_view> cstring(std::uint64_t off, std::uint64_t max) const;

  // Pages made so far (for the memory figures).
  std::size_t pagesMade() const { return made_.load(std::memory_order_relaxed); }

  // Nothing while the file is as it was when the image was mapped; else why
  // the bytes read from it since may mix an old and a new file.
  std::optional<std::string> Changed() const;

  // Why the base relocation table was read only in part or not at all, if
  // it was (the image is then fixed up as far as the table made sense).
  const std::optional<Error>& RelocationProblem() const { return relocationProblem_; }

  // How many image files all processes of this program keep open at most.
  static std::size_t HeldFileLimit();

 private:
  ImageBytes(const PeHeaders& headers, std::uint64_t delta);
  void HoldFileBytes();
  void Ensure(std::uint64_t off, std::uint64_t len) const;
  void Make(std::uint32_t page) const;
  void FixUpRun(std::size_t first, std::size_t end, std::uint64_t start, std::uint8_t* out,
                std::uint64_t length) const;
  // The file's bytes for [rva, rva + len) of the image before relocation.
  void ReadRaw(std::uint64_t rva, std::uint8_t* out, std::uint64_t len) const;
  std::size_t FileRead(std::uint64_t offset, std::uint8_t* out, std::size_t len) const;
  void PlanRelocations();

  PeHeaders headers_;
  std::uint64_t delta_;
  std::uint32_t size_;
  std::uint8_t* bytes_ = nullptr;  // size_ bytes of anonymous memory, zero until made
  int fd_ = -1;
  std::vector<std::uint8_t> held_;  // the file's bytes, when they are held instead of the file
  std::uint64_t fileSize_ = 0;
  timespec fileTime_{};                        // modification time when mapped
  mutable std::atomic<bool> cutShort_{false};  // a read ended before the size at mapping
  // Fix-up targets (RVAs), sorted, and for targets closer than a pointer to
  // each other the order the table gives them (they then do not commute).
  std::vector<std::uint32_t> fixups_;
  std::vector<std::uint32_t> tableOrder_;  // empty when no two fix-ups touch
  std::optional<Error> relocationProblem_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  mutable std::mutex making_;
  mutable std::atomic<std::size_t> made_{0};
};

}  // namespace vv

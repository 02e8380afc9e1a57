#pragma once
// The bytes of one mapped image, laid out as the Windows loader lays them
// out, served lazily: a page is copied from the file and its base
// relocations applied the first time anything on it is read, so memory
// follows what an inspection touches, not the image size. Pages never
// change once made, and making them is safe from any number of threads.
//
// The file stays open for the life of the image and is read with pread: a
// file truncated on disk afterwards gives zeros on pages not read yet, never
// a fault. Pages already read keep the bytes they were made with.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/loader/ByteView.h"
#include "platform/loader/PeImage.h"

namespace vv {

class ImageBytes {
 public:
  static constexpr std::uint32_t kPage = 0x1000;

  // From an open file (owned from here on) of `fileSize` bytes.
  static std::unique_ptr<ImageBytes> FromFile(int fd, std::uint64_t fileSize,
                                              const PeHeaders& headers, std::uint64_t delta);
  // From bytes the caller keeps only for the call: every page is made now.
  static std::unique_ptr<ImageBytes> FromMemory(ByteView file, const PeHeaders& headers,
                                                std::uint64_t delta);
  ~ImageBytes();
  ImageBytes(const ImageBytes&) = delete;
  ImageBytes& operator=(const ImageBytes&) = delete;

  std::uint32_t size() const { return size_; }

  // Makes every page now and lets the file go (a process that holds too
  // many files open keeps its later images whole instead).
  void MakeAll();

  // Exactly [off, off + len), made readable; nothing when it leaves the image.
  std::optional<ByteView> read(std::uint64_t off, std::uint64_t len) const;
  // At most `max` bytes from off, fewer where the image ends.
  ByteView readUpTo(std::uint64_t off, std::uint64_t max) const;
  std::optional<std::uint32_t> le32(std::uint64_t off) const;
  // A NUL-terminated string at off, the NUL within `max` bytes and the image.
  std::optional<std::string_view> cstring(std::uint64_t off, std::uint64_t max) const;

  // Pages made so far (for the memory figures).
  std::size_t pagesMade() const { return made_.load(std::memory_order_relaxed); }

 private:
  ImageBytes(const PeHeaders& headers, std::uint64_t delta);
  void Ensure(std::uint64_t off, std::uint64_t len) const;
  void Make(std::uint32_t page) const;
  // The file's bytes for [rva, rva + len) of the image before relocation.
  void ReadRaw(std::uint64_t rva, std::uint8_t* out, std::uint64_t len) const;
  std::size_t FileRead(std::uint64_t offset, std::uint8_t* out, std::size_t len) const;
  bool PlanRelocations();

  PeHeaders headers_;
  std::uint64_t delta_;
  std::uint32_t size_;
  std::uint8_t* bytes_ = nullptr;  // size_ bytes of anonymous memory, zero until made
  int fd_ = -1;
  ByteView memory_;  // the file held in memory while FromMemory makes the pages
  std::uint64_t fileSize_ = 0;
  // Fix-up targets (RVAs) sorted, never overlapping.
  std::vector<std::uint32_t> fixups_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  mutable std::mutex making_;
  mutable std::atomic<std::size_t> made_{0};
};

}  // namespace vv

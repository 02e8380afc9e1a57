#pragma once
// The hidden temporary file a report is written to until it is complete, in
// the target's folder, then renamed over the target. Until then an
// interruption (SIGINT, SIGTERM, SIGHUP) removes it before the process ends
// the way the signal would have ended it, so no half report is left behind
// and the old file stays as it was.
//
// Where no file can be made beside the target (a folder the user may not
// write) or the target has other names (hard links, which a rename would
// leave on the old file), the report is written in place instead: the old
// file stays as it was until the first megabyte of the report reaches it
// (the stream's buffer), and from then on it is lost; a failure or an
// interruption after that leaves the part of the report written so far.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace vv {

class PendingFile {
 public:
  // `fail(errno)` is called (and must throw) when the file cannot be made.
  PendingFile(const std::filesystem::path& target, const std::function<void(int)>& fail);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* stream() { return file_; }

  // Flushes the report to disk with `mode` (and, when `owner` is given, the
  // old file's owner and group, as far as the process may set them) and puts
  // it in the target's place (in place: only flushes, the file keeps its
  // mode and owner); returns 0, or the errno of the step that
  // failed (the temporary file is then removed by the destructor).
  int Commit(mode_t mode, const struct stat* owner = nullptr);

 private:
  std::filesystem::path target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  int slot_ = -1;            // this file's entry in the interruption clean-up table
  void* inPlace_ = nullptr;  // the in-place stream's state, owned by the stream

  void OpenInPlace(const std::function<void(int)>& fail);
};

}  // namespace vv

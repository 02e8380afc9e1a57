#include "inspect/AsmReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/text/AnsiCodePage.h"

namespace vv {

namespace {

[[noreturn]] void Raise(const char* what, const std::string& name, int error) {
  throw EInOutError(std::string(what) + " \"" + name + "\": " + std::strerror(error));
}

class ReportSink {
 public:
  ReportSink(std::FILE* out, const std::string& name) : out_(out), name_(name) {}

  void Line(std::u16string_view text) {
    AppendUnicodeToAnsi(text, buffer_);
    buffer_ += "\r\n";
    if (buffer_.size() >= kChunk) Flush();
  }

  void Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
      Raise("无法写入文件", name_, errno);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  std::FILE* out_;
  const std::string& name_;
  std::string buffer_;  // lines in the code page, written a chunk at a time
};

// The temporary file a report is written to until it is complete.
class PendingFile {
 public:
  explicit PendingFile(const std::filesystem::path& target) : target_(target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) Raise("无法创建文件", target.string(), errno);
    temp_ = pattern;
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp_.c_str());
      Raise("无法创建文件", target.string(), error);
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }

  ~PendingFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* stream() { return file_; }

  // Flushes the report to disk with the mode the target has (or a new file
  // would get) and puts it in the target's place.
  void Commit(mode_t mode) {
    const std::string name = target_.string();
    if (std::fflush(file_) != 0 || ::fchmod(::fileno(file_), mode) != 0 ||
        ::fsync(::fileno(file_)) != 0)
      Raise("无法写入文件", name, errno);
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) Raise("无法写入文件", name, errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) Raise("无法写入文件", name, errno);
    temp_.clear();
  }

 private:
  std::filesystem::path target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
};

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void WriteAsmReport(std::FILE* out, const std::string& name, const TModuleTree& ModuleTree,
                    PVirtualNode ModuleNode, bool WithOpcode, const ReportProgress& Progress) {
  ReportSink sink(out, name);
  const std::uint32_t total = ModuleTree.ChildCount(ModuleNode);
  std::uint32_t done = 0;
  TStrings lines;  // one list for the whole report, emptied after each export
  for (PVirtualNode child = ModuleTree.GetFirstChild(ModuleNode); child != nullptr;
       child = ModuleTree.GetNextSibling(child)) {
    const TModuleNode* data = ModuleTree.GetNodeData(child);
    sink.Line(data->Text);
    DisasmFunction(data->Address, lines, WithOpcode);
    for (const std::u16string& line : lines) sink.Line(line);
    sink.Line(u"");
    lines.clear();
    if (Progress) Progress(++done, total);
  }
  sink.Flush();
}

void SaveAsmCode(const TModuleTree& ModuleTree, PVirtualNode FSelectNode,
                 const std::u16string& FileName, bool WithOpcode, const ReportProgress& Progress) {
  if (FSelectNode == nullptr) return;
  std::filesystem::path target(FileName);
  const std::string name = target.string();

  // Replacing a link replaces the file it names, as writing through it would.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  mode_t mode = NewFileMode();
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Raise("无法创建文件", name, EISDIR);
    // A read-only report stays protected, as it would against truncation.
    if (::access(target.c_str(), W_OK) != 0) Raise("无法创建文件", name, errno);
    mode = st.st_mode & 07777;
  }

  PendingFile file(target);
  WriteAsmReport(file.stream(), name, ModuleTree, FSelectNode, WithOpcode, Progress);
  file.Commit(mode);
}

}  // namespace vv

#include "inspect/AsmReport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "inspect/PendingFile.h"
#include "inspect/ReportWorkers.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"
#include "platform/text/FileName.h"

namespace vv {

namespace {

// The message names the file as the user reads it and the reason in the
// language of the user's locale; strerror speaks the locale's code set, so
// it is decoded before it joins the rest.
[[noreturn]] void Raise(std::u16string_view what, const std::u16string& name,
                        std::u16string_view reason) {
  std::u16string text(what);
  text += u" \"" + name + u"\": ";
  text += reason;
  throw EInOutError(Utf16ToUtf8(text));
}

[[noreturn]] void Raise(std::u16string_view what, const std::u16string& name, int error) {
  Raise(what, name, AnsiToUnicode(std::strerror(error)));
}

constexpr std::u16string_view kCannotCreate = u"无法创建文件";
constexpr std::u16string_view kCannotWrite = u"无法写入文件";

class ReportSink {
 public:
  ReportSink(std::FILE* out, const std::u16string& name) : out_(out), name_(name) {}

  void Line(std::u16string_view text) {
    AppendUnicodeToAnsi(text, buffer_);
    buffer_ += "\r\n";
    ++lines_;
    if (buffer_.size() >= kChunk) Flush();
  }

  void Flush() {
    Write(buffer_);
    buffer_.clear();
  }

  // Lines already in the code page, CR LF included. A part as big as a
  // chunk goes out as it is, without a copy into the chunk.
  void Bytes(std::string_view bytes, std::uint64_t lines) {
    lines_ += lines;
    if (bytes.size() >= kChunk) {
      Flush();
      Write(bytes);
      return;
    }
    buffer_ += bytes;
    if (buffer_.size() >= kChunk) Flush();
  }

  std::uint64_t lines() const { return lines_; }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  void Write(std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size())
      Raise(kCannotWrite, name_, errno);
  }

  std::FILE* out_;
  const std::u16string& name_;
  std::string buffer_;  // lines in the code page, written a chunk at a time
  std::uint64_t lines_ = 0;
};

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Raises when the reported module's file changed while the report was made,
// before the report takes the old one's place: a library truncated or
// rewritten while it was listed gives a report of bytes that were never one
// file's.
void CheckModuleFile(const Process& process, std::uint64_t module, const std::u16string& name) {
  if (module == 0) return;
  const auto changed = process.FileChanged(module);
  if (!changed) return;
  const auto details = process.DetailsOfModule(module);
  const std::u16string library =
      details ? FileNameForDisplay(FileNameToUnicode(details->path.string())) : u"?";
  Raise(u"报告无效", name, library + u": " + AnsiToUnicode(*changed));  // may hold strerror's text
}

}  // namespace

void WriteAsmReport(const Process& process, std::FILE* out, const std::u16string& name,
                    const TModuleTree& ModuleTree, PVirtualNode ModuleNode, bool WithOpcode,
                    const ReportProgress& Progress, std::uint64_t MaxLines, unsigned Workers,
                    bool Annotate, std::uint64_t Module, ListingForm Form) {
  ReportSink sink(out, name);
  std::vector<ReportItem> items;
  items.reserve(ModuleTree.ChildCount(ModuleNode));
  for (PVirtualNode child = ModuleTree.GetFirstChild(ModuleNode); child != nullptr;
       child = ModuleTree.GetNextSibling(child)) {
    const TModuleNode* data = ModuleTree.GetNodeData(child);
    items.push_back({&data->Text, data->Address});
  }
  const auto total = static_cast<std::uint32_t>(items.size());
  ReportWorkers workers(process, items, WithOpcode, Workers, Annotate, Form);
  for (std::uint32_t done = 0; done < total; ++done) {
    if (sink.lines() >= MaxLines) {
      sink.Line(u"; 报告已达 " + Decimal(MaxLines) + u" 行的上限, 其余 " + Decimal(total - done) +
                u" 个导出未列出.");
      break;
    }
    const ReportPart part = workers.Take(done);
    sink.Bytes(part.Bytes, part.Lines);
    if (Progress) Progress(done + 1, total);
  }
  CheckModuleFile(process, Module, name);
  sink.Flush();
}

void SaveAsmCode(const Process& process, const TModuleTree& ModuleTree, PVirtualNode FSelectNode,
                 const std::u16string& FileName, bool WithOpcode, const ReportProgress& Progress,
                 bool Annotate, std::uint64_t Module, unsigned Workers, ListingForm Form) {
  if (FSelectNode == nullptr) return;
  std::filesystem::path target = PathOf(FileName);
  const std::u16string name = FileNameForDisplay(FileName);

  // Only a regular file is replaced: a device, a FIFO or a link to one (or
  // a link that leads nowhere in a loop) is refused and left as it is.
  mode_t mode = NewFileMode();
  struct stat st {};
  struct stat old {};
  bool replacing = false;
  if (::stat(target.c_str(), &st) == 0) {
    replacing = true;
    old = st;
    if (S_ISDIR(st.st_mode)) Raise(kCannotCreate, name, EISDIR);
    if (!S_ISREG(st.st_mode)) Raise(kCannotCreate, name, u"不是普通文件");
    // A read-only report stays protected, as it would against truncation.
    if (::access(target.c_str(), W_OK) != 0) Raise(kCannotCreate, name, errno);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    Raise(kCannotCreate, name, errno);
  }
  // Replacing a link replaces the file it names, as writing through it would.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (ec) Raise(kCannotCreate, name, ec.value());
    target = resolved;
  }

  PendingFile file(target, [&name](int error) { Raise(kCannotCreate, name, error); });
  WriteAsmReport(process, file.stream(), name, ModuleTree, FSelectNode, WithOpcode, Progress,
                 kMaxReportLines, Workers, Annotate, Module, Form);
  if (const int error = file.Commit(mode, replacing ? &old : nullptr))
    Raise(kCannotWrite, name, error);
}

}  // namespace vv

#include "tools/BatchExports.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "inspect/Demangle.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/OrderedWork.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/FileName.h"
#include "tools/Library.h"
#include "tools/ProgressBar.h"

namespace vv {

namespace {

using nlohmann::json;

// Files made ahead of the writer, per worker.
constexpr std::size_t kAheadPerWorker = 4;

bool IsDllName(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".dll";
}

// The files to list, sorted so that every run gives the same order. A path
// that is neither a file nor a folder stays in the list, to be reported.
std::vector<std::filesystem::path> CollectFiles(const std::vector<std::string>& paths,
                                                bool recursive) {
  std::vector<std::filesystem::path> files;
  for (const std::string& given : paths) {
    const std::filesystem::path path(given);
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::filesystem::path> found;
    auto take = [&](const std::filesystem::directory_entry& entry) {
      std::error_code e;
      if (entry.is_regular_file(e) && IsDllName(entry.path())) found.push_back(entry.path());
    };
    if (recursive) {
      for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end;
           it.increment(ec))
        take(*it);
    } else {
      for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end;
           it.increment(ec))
        take(*it);
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// JSON text must be UTF-8: what cannot be shown as such is replaced, and
// the raw bytes go in a field of their own.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

// The JSON Lines of one file; false when it could not be inspected.
bool ListFile(const std::filesystem::path& path, std::string& out) {
  out.clear();
  const std::string pathBytes = path.string();
  const std::u16string fileName = FileNameToUnicode(pathBytes);
  const std::string shownPath = Utf16ToUtf8(FileNameForDisplay(fileName));
  auto library = OpenLibrary(fileName);
  if (!library) {
    out = Dump(json{{"file", shownPath}, {"error", library.error().message()}});
    return false;
  }
  const Process& process = *library->process;
  const std::string module = Utf16ToUtf8(ExtractModuleName(FileNameForDisplay(fileName)));
  const char* machine = library->edition->Format.is64() ? "x64" : "x86";
  const std::vector<std::string_view>& names = process.ExportNames(library->base);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view raw = names[i];
    const std::u16string text = AnsiToUnicode(raw);
    json entry{{"file", shownPath},
               {"machine", machine},
               {"module", module},
               {"index", i},
               {"name", Utf16ToUtf8(text)}};
    // Bytes that are no text in the code page: the name above shows U+FFFD.
    if (UnicodeToAnsi(text) != raw) entry["name_hex"] = Hex(raw);
    const auto details = process.DetailsOfName(library->base, i);
    entry["ordinal"] = details ? details->ordinal : 0;
    entry["rva"] = details ? details->rva : 0;
    entry["address"] = details ? details->address : 0;
    entry["forwarder"] =
        details && details->forwarder ? json(std::string(*details->forwarder)) : json(nullptr);
    const std::u16string demangled = DemangledName(raw);
    entry["demangled"] = demangled.empty() ? json(nullptr) : json(Utf16ToUtf8(demangled));
    out += Dump(entry);
  }
  return true;
}

struct FileResult {
  std::string lines;
  bool failed = false;
};

}  // namespace

int WriteBatchExports(const std::vector<std::string>& paths, const BatchOptions& options,
                      std::FILE* out) {
  const std::vector<std::filesystem::path> files = CollectFiles(paths, options.recursive);
  OrderedWork<FileResult> work(files.size(), options.jobs, kAheadPerWorker, [&] {
    return [&](std::size_t i, FileResult& result) {
      result.failed = !ListFile(files[i], result.lines);
    };
  });
  ProgressBar progress;
  bool failed = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileResult& result = work.Take(i);
    failed = failed || result.failed;
    // A failed write is the caller's to report, as for every output.
    if (std::fwrite(result.lines.data(), 1, result.lines.size(), out) != result.lines.size()) break;
    progress(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(files.size()));
  }
  return failed ? 1 : 0;
}

}  // namespace vv

#include "tools/BatchExports.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "inspect/Demangle.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/OrderedWork.h"
#include "platform/loader/ImageBytes.h"
#include "platform/loader/PeImage.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"
#include "platform/text/FileName.h"
#include "tools/Library.h"
#include "tools/ProgressBar.h"
#include "tools/StreamedWork.h"

namespace vv {

namespace {

using nlohmann::json;

// A worker hands its file's lines over in chunks of about this size, and
// stops when this much of them waits for the writer: memory is bounded by
// the workers, however much one file writes.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kUntakenCap = 256 * 1024;
// The least room the forwarders of a small file get: the names' budget.
constexpr std::uint64_t kMinForwarderBudget = 1u << 20;

bool IsDllName(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".dll";
}

// A file to list, or a folder that could not be read and why.
struct Item {
  std::filesystem::path path;
  std::string error;  // UTF-8; empty for a file

  bool operator<(const Item& other) const { return path < other.path; }
};

// The system's reason for an error number, in UTF-8 for the JSON text.
std::string Reason(int error) { return Utf16ToUtf8(AnsiToUnicode(std::strerror(error))); }

// The *.dll files of a folder (of its subfolders too when `recursive`). A
// folder that cannot be read, whatever the depth, becomes an item of its own
// and the walk goes on past it. Each folder is read whole and closed before
// the next, so the walk holds one descriptor however deep the tree; links
// to folders are not followed, so a loop of links ends.
void Walk(const std::filesystem::path& root, bool recursive, std::vector<Item>& found) {
  std::vector<std::filesystem::path> folders{root};
  while (!folders.empty()) {
    const std::filesystem::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const std::filesystem::directory_entry& entry = *it;
      std::error_code e;
      if (recursive && entry.is_directory(e) && !entry.is_symlink(e))
        folders.push_back(entry.path());
      else if (entry.is_regular_file(e) && IsDllName(entry.path()))
        found.push_back({entry.path(), {}});
    }
    if (ec) found.push_back({folder, "cannot read the folder: " + Reason(ec.value())});
  }
}

// What to list, sorted so that every run gives the same order. A path that
// is neither a file nor a folder stays in the list, to be reported.
std::vector<Item> CollectFiles(const std::vector<std::string>& paths, bool recursive) {
  std::vector<Item> items;
  for (const std::string& given : paths) {
    const std::filesystem::path path(given);
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      items.push_back({path, {}});
      continue;
    }
    std::vector<Item> found;
    Walk(path, recursive, found);
    std::sort(found.begin(), found.end());
    items.insert(items.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
  }
  return items;
}

// Workers the descriptor limit allows. The loader keeps up to a quarter of
// the limit open as image files for the whole process; each worker then
// needs a few at a time (the file it opens, a folder it reads for
// forwarders) beside standard streams and the library's own. Past this,
// opens fail for want of descriptors and the output would depend on -j.
unsigned WorkersForDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  const std::uint64_t n = limit.rlim_cur;
  const std::uint64_t images = ImageBytes::HeldFileLimit();
  const std::uint64_t spare = n > images + 16 ? n - images - 16 : 0;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(spare / 4, 1, 1024));
}

void AppendHex(std::string_view bytes, std::string& out) {
  // name_hex is lower case.
  static constexpr char kLower[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    out += kLower[b >> 4];
    out += kLower[b & 0x0F];
  }
}

// One JSON object on a line of its own, written as it goes. Its keys come
// in the order the objects have always had them (sorted), so lines stay
// byte for byte comparable between versions.
class JsonLine {
 public:
  explicit JsonLine(std::string& out) : out_(out) {}

  JsonLine& String(std::string_view key, std::string_view utf8) {
    Key(key);
    // Printable ASCII without quote or backslash, as nearly every name and
    // path is, is its own JSON text; anything else is the library's to
    // escape. JSON text must be UTF-8: what is not is replaced.
    if (std::all_of(utf8.begin(), utf8.end(),
                    [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
      out_ += '"';
      out_ += utf8;
      out_ += '"';
    } else {
      out_ += json(std::string(utf8)).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return *this;
  }
  JsonLine& Number(std::string_view key, std::uint64_t value) {
    Key(key);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    return *this;
  }
  JsonLine& Null(std::string_view key) {
    Key(key);
    out_ += "null";
    return *this;
  }
  JsonLine& True(std::string_view key) {
    Key(key);
    out_ += "true";
    return *this;
  }
  JsonLine& Hex(std::string_view key, std::string_view bytes) {
    Key(key);
    out_ += '"';
    AppendHex(bytes, out_);
    out_ += '"';
    return *this;
  }
  void End() { out_ += first_ ? "{}\n" : "}\n"; }

 private:
  void Key(std::string_view key) {
    out_ += first_ ? "{\"" : ",\"";
    out_ += key;
    out_ += "\":";
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
};

void ErrorLine(std::string_view shownPath, std::string_view reason, std::string& out) {
  JsonLine(out).String("error", reason).String("file", shownPath).End();
}

std::string ShownPath(const std::filesystem::path& path) {
  return Utf16ToUtf8(FileNameForDisplay(FileNameToUnicode(path.string())));
}

// Forwarder text shown for one file is bounded as its names are: a file's
// worth of it, at least a megabyte. A hostile table can point every entry
// at one long forwarder; past the budget the forwarders are left out (null,
// marked "forwarder_omitted"), so the output stays in proportion to the file.
std::uint64_t ForwarderBudget(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  return std::max<std::uint64_t>(ec ? 0 : std::min<std::uint64_t>(size, kMaxImageSize),
                                 kMinForwarderBudget);
}

// The JSON Lines of one file, handed to `sink` as they are made; false when
// it could not be inspected.
bool ListFile(const std::filesystem::path& path, const std::shared_ptr<FolderListings>& listings,
              StreamedWork::Sink& sink) {
  const std::u16string fileName = FileNameToUnicode(path.string());
  const std::string shownPath = ShownPath(path);
  std::string out;
  auto fail = [&](const std::string& reason) {
    ErrorLine(shownPath, reason, out);
    sink.Put(std::move(out));
    return false;
  };
  try {
    auto library = OpenLibrary(fileName, {}, nullptr, listings);
    // The loader's reasons carry the system's text, in the locale's code set.
    if (!library) return fail(Utf16ToUtf8(AnsiToUnicode(library.error().message())));
    const Process& process = *library->process;
    const std::string module = Utf16ToUtf8(ExtractModuleName(FileNameForDisplay(fileName)));
    // The module's own machine, hybrid images named for their code.
    std::string machine = "x86";
    if (const auto details = process.DetailsOfModule(library->base)) {
      machine = MachineName(details->machine, details->hybrid);
      for (char& c : machine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::uint64_t forwarderBudget = ForwarderBudget(path);
    std::uint64_t forwarderBytes = 0;
    const std::vector<std::string_view>& names = process.ExportNames(library->base);
    std::u16string text;
    std::string name;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string_view raw = names[i];
      // Plain ASCII is the same bytes in every code page and in UTF-8.
      const bool ascii =
          std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
      bool asText = true;  // the bytes are text in the code page
      if (ascii) {
        name.assign(raw);
      } else {
        text = AnsiToUnicode(raw);
        name = Utf16ToUtf8(text);
        // Bytes that are no text in the code page: the name shows U+FFFD.
        asText = UnicodeToAnsi(text) == raw;
      }
      const auto details = process.DetailsOfName(library->base, i);
      const std::u16string demangled = DemangledName(raw);
      JsonLine line(out);
      line.Number("address", details ? details->address : 0);
      if (demangled.empty())
        line.Null("demangled");
      else
        line.String("demangled", Utf16ToUtf8(demangled));
      line.String("file", shownPath);
      bool omitted = false;
      if (details && details->forwarder) {
        if (forwarderBytes <= forwarderBudget) forwarderBytes += details->forwarder->size() + 1;
        if (forwarderBytes <= forwarderBudget)
          line.String("forwarder", *details->forwarder);
        else
          omitted = true;
      }
      if (!details || !details->forwarder || omitted) line.Null("forwarder");
      if (omitted) line.True("forwarder_omitted");
      line.Number("index", i).String("machine", machine).String("module", module);
      line.String("name", name);
      if (!asText) line.Hex("name_hex", raw);
      line.Number("ordinal", details ? details->ordinal : 0)
          .Number("rva", details ? details->rva : 0)
          .End();
      if (out.size() >= kChunk) {
        sink.Put(std::move(out));
        out.clear();
      }
    }
    // What the loader skipped as malformed, one object each: the load did
    // not fail for it, so neither does the file.
    if (const auto details = process.DetailsOfModule(library->base))
      for (const std::string& skipped : details->skipped)
        JsonLine(out).String("file", shownPath).String("skipped", skipped).End();
    sink.Put(std::move(out));
    return true;
  } catch (const std::exception& e) {
    // No memory for this file: what it wrote so far stands, and the error
    // says it is incomplete.
    out.clear();
    return fail(e.what());
  }
}

}  // namespace

int WriteBatchExports(const std::vector<std::string>& paths, const BatchOptions& options,
                      std::FILE* out) {
  const std::vector<Item> items = CollectFiles(paths, options.recursive);
  const unsigned jobs =
      std::min(options.jobs != 0 ? options.jobs : CoreCount(), WorkersForDescriptors());
  std::vector<char> failed(items.size(), 0);
  // The folders forwarders look in are read once for the whole batch; each
  // file still gets a process of its own, so every address is what it is
  // when the file is listed alone.
  const auto listings = std::make_shared<FolderListings>();
  StreamedWork work(items.size(), jobs, kUntakenCap, [&] {
    return [&](std::size_t i, StreamedWork::Sink& sink) {
      if (!items[i].error.empty()) {
        std::string line;
        ErrorLine(ShownPath(items[i].path), items[i].error, line);
        sink.Put(std::move(line));
        failed[i] = 1;
        return;
      }
      failed[i] = ListFile(items[i].path, listings, sink) ? 0 : 1;
    };
  });
  ProgressBar progress;
  bool anyFailed = false;
  bool writing = true;
  for (std::size_t i = 0; i < items.size() && writing; ++i) {
    work.Drain(i, [&](std::string_view chunk) {
      // A failed write is the caller's to report, as for every output.
      if (writing && std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size())
        writing = false;
    });
    anyFailed = anyFailed || failed[i] != 0;
    progress(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(items.size()));
  }
  return anyFailed ? 1 : 0;
}

}  // namespace vv

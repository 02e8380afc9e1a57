// vevarezuroz-report: the export inspection of the window, for scripts, for
// 32-bit and 64-bit libraries alike.
//
//   vevarezuroz-report [--no-bytes] [--with OTHER.dll]... [-o FILE] DLL
//                                                   the report the save command writes
//   vevarezuroz-report --exports DLL                address and name of every export

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/AsmReport.h"
#include "inspect/Demangle.h"
#include "inspect/Edition.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/FunctionGraph.h"
#include "inspect/GraphDot.h"
#include "inspect/Lister.h"
#include "inspect/OrderedWork.h"
#include "inspect/PendingFile.h"
#include "inspect/PublicUnit.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"
#include "platform/text/FileName.h"
#include "tools/BatchExports.h"
#include "tools/Library.h"
#include "tools/ProgressBar.h"

namespace {

constexpr int kExitLoadFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kOutputChunk = 64 * 1024;

int Usage() {
  std::fputs(
      "usage: vevarezuroz-report [--no-bytes] [--annotate] [--whole] [--with OTHER.dll]... [-j N] "
      "[-o FILE] DLL\n"
      "       vevarezuroz-report --graph NAME [--no-bytes] [--annotate] [--with OTHER.dll]... "
      "[-o FILE] DLL\n"
      "       vevarezuroz-report --exports [--demangle] [--with OTHER.dll]... DLL\n"
      "       vevarezuroz-report --exports --json [-r] [-j N] PATH...\n"
      "\n"
      "Writes the listing report of a 32-bit (x86) or 64-bit (x64, ARM64) DLL: each\n"
      "exported name, the assembly of its code up to the first return with the\n"
      "bytes after \";\", and an empty line, to FILE or standard output;\n"
      "--no-bytes leaves the bytes out; --annotate ends each line whose operand names\n"
      "an import, an export or a string with \" ; \" and what is there; -j N lists on N\n"
      "workers (1 to four per core; all cores by default), the report the same whatever N.\n"
      "--whole lists each export's whole function: every instruction its branches reach\n"
      "(direct jumps inside the function, bounded jump tables), once, in address order,\n"
      "each line led by its address, with a label where a branch lands.\n"
      "--graph NAME writes the control-flow graph of the export NAME in Graphviz DOT.\n"
      "--exports prints each export's address\n"
      "(8 hex digits for a 32-bit DLL, 16 for a 64-bit one) and name, tab-separated;\n"
      "--with loads OTHER.dll first (repeatable, in the order given), as the window\n"
      "holds the libraries opened before DLL: where they sit, DLL is relocated.\n"
      "--demangle shows mangled C++ names (Microsoft and Itanium) as readable text.\n"
      "--exports --json writes JSON Lines, one object per export, for every DLL\n"
      "given and every *.dll of the folders given (-r: at any depth), with N\n"
      "workers (-j, all cores by default); a file that cannot be inspected gives\n"
      "one object with its error, and the exit status 1.\n",
      stderr);
  return kExitUsage;
}

// Messages may carry a file name or a name from the file: their control
// characters are escaped so that they can neither forge lines nor reach the
// terminal as commands.
void Complain(std::u16string_view text) {
  const std::string bytes = vv::UnicodeToAnsi(vv::EscapeControls(text, false));
  std::fprintf(stderr, "%s\n", bytes.c_str());
}

// Standard output failed (a full disk, a closed pipe): the run failed too.
bool OutputFailed() { return std::fflush(stdout) != 0 || std::ferror(stdout) != 0; }

int OutputError(int error) {
  Complain(u"无法写入标准输出: " + vv::AnsiToUnicode(std::strerror(error)));
  return kExitLoadFailed;
}

// Address and name of every export, a line each, a chunk at a time; false
// when standard output did not take it.
bool WriteExportList(const vv::Process& process, vv::HMODULE base, int digits, bool demangle) {
  std::string out;
  std::u16string shown;
  bool written = true;
  vv::ForEachExportName(process, base, [&](const vv::TExportName& name) {
    if (!written) return;
    char address[16];
    vv::WriteHexDigits(name.Address, digits, address);
    out.append(address, static_cast<std::size_t>(digits));
    out += '\t';
    // One export, one line: a name's TAB or LF cannot make a row of its own.
    // Printable ASCII needs no escape and is the same in every code page;
    // a backslash is doubled, so that no escape can be read into a name.
    const auto printable = [](auto c) { return c >= 0x20 && c < 0x7F && c != '\\'; };
    shown.clear();
    if (demangle)
      shown = name.IsAscii ? vv::DemangledName(name.Ascii)
                           : vv::DemangledName(vv::UnicodeToAnsi(name.Text));
    if (shown.empty() && name.IsAscii && std::all_of(name.Ascii.begin(), name.Ascii.end(), printable)) {
      out += name.Ascii;
    } else {
      if (shown.empty()) shown = name.IsAscii ? std::u16string(name.Ascii.begin(), name.Ascii.end())
                                              : name.Text;
      if (std::all_of(shown.begin(), shown.end(), printable))
        out.append(shown.begin(), shown.end());
      else
        vv::AppendUnicodeToAnsi(vv::EscapeControls(shown), out);
    }
    out += '\n';
    if (out.size() >= kOutputChunk) {
      written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
      out.clear();
    }
  });
  return written && std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
}

// The DOT text of one export's graph, to `output` (a file replaced as a
// report is) or standard output. The name is matched as the name table
// spells it, byte for byte.
int WriteGraph(const vv::Process& process, const vv::TModuleTree& tree, vv::PVirtualNode module,
               std::string_view name, int digits, bool withOpcode, bool annotate,
               const char* output) {
  const std::u16string wanted = vv::AnsiToUnicode(name);
  const vv::TModuleNode* found = nullptr;
  for (vv::PVirtualNode node = tree.GetFirstChild(module); node != nullptr && found == nullptr;
       node = tree.GetNextSibling(node))
    if (tree.GetNodeData(node)->Text == wanted) found = tree.GetNodeData(node);
  if (found == nullptr) {
    Complain(u"没有名为 " + wanted + u" 的导出.");
    return kExitLoadFailed;
  }
  const vv::TLister lister(process, annotate, vv::ListingForm::Whole);
  vv::FunctionGraph graph;
  lister.WalkFunction(found->Address, graph);
  std::string dot;
  vv::WriteFunctionDot(graph, {vv::Utf16ToUtf8(found->Text), withOpcode, digits}, dot);
  if (output == nullptr) {
    std::fwrite(dot.data(), 1, dot.size(), stdout);
    return OutputFailed() ? OutputError(errno) : 0;
  }
  // Written beside the target and renamed over it, as a report is.
  const std::u16string shown = vv::FileNameForDisplay(vv::FileNameToUnicode(output));
  auto fail = [&shown](int error) {
    throw vv::EInOutError(vv::Utf16ToUtf8(u"无法创建文件 \"" + shown + u"\": " +
                                          vv::AnsiToUnicode(std::strerror(error))));
  };
  vv::PendingFile file(output, fail);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (std::fwrite(dot.data(), 1, dot.size(), file.stream()) != dot.size()) fail(errno);
  if (const int error = file.Commit(0666 & ~mask)) fail(error);
  return 0;
}

int Run(int argc, char** argv) {
  bool withOpcode = true;
  bool exportsOnly = false;
  bool asJson = false;
  bool demangle = false;
  bool annotate = false;
  bool whole = false;
  const char* graphName = nullptr;
  vv::BatchOptions batch;
  bool jobsGiven = false;
  const char* output = nullptr;
  const char* dll = nullptr;
  std::vector<std::string> paths;
  std::vector<std::u16string> before;  // --with, in their order
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-bytes") {
      withOpcode = false;
    } else if (arg == "--exports") {
      exportsOnly = true;
    } else if (arg == "--json") {
      asJson = true;
    } else if (arg == "--demangle") {
      demangle = true;
    } else if (arg == "--annotate") {
      annotate = true;
    } else if (arg == "--whole") {
      whole = true;
    } else if (arg == "--graph" && i + 1 < argc) {
      graphName = argv[++i];
    } else if (arg == "-r") {
      batch.recursive = true;
    } else if (arg == "-j" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long jobs = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || jobs == 0 || jobs > 1024) return Usage();
      batch.jobs = static_cast<unsigned>(jobs);
      jobsGiven = true;
    } else if (arg == "--with" && i + 1 < argc) {
      before.push_back(vv::FileNameToUnicode(argv[++i]));
    } else if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] != '-') {
      paths.emplace_back(argv[i]);
    } else {
      return Usage();
    }
  }
  if (demangle && (!exportsOnly || asJson)) return Usage();
  if ((annotate || whole || graphName != nullptr) && exportsOnly) return Usage();
  if (graphName != nullptr && (whole || jobsGiven)) return Usage();
  if (asJson) {
    if (!exportsOnly || paths.empty() || output != nullptr || !withOpcode || !before.empty())
      return Usage();
    const int status = vv::WriteBatchExports(paths, batch, stdout);
    return OutputFailed() ? OutputError(errno) : status;
  }
  if (batch.recursive || paths.size() != 1) return Usage();
  dll = paths[0].c_str();
  if (exportsOnly && (output != nullptr || !withOpcode || jobsGiven)) return Usage();
  // A report's workers are threads of this process: more than four a core
  // only adds hand-offs.
  if (jobsGiven && batch.jobs > 4 * vv::CoreCount()) return Usage();

  // Paths are used as the bytes the system gave, whatever the locale.
  const std::u16string fileName = vv::FileNameToUnicode(dll);
  std::u16string failed;
  auto library = vv::OpenLibrary(fileName, before, &failed);
  if (!library) {
    Complain(u"无法加载 " + vv::FileNameForDisplay(failed) + u": " +
             vv::AnsiToUnicode(library.error().message()));  // strerror's text among it
    return kExitLoadFailed;
  }
  const vv::TEdition* edition = library->edition;
  vv::Process& process = *library->process;
  // What the loader skipped as malformed is said beside the output, which
  // stays what it would be.
  if (const auto details = process.DetailsOfModule(library->base)) {
    for (const std::string& skipped : details->skipped)
      Complain(vv::FileNameForDisplay(fileName) + u": 已跳过: " + vv::Utf8ToUtf16(skipped));
    // A hybrid image holds ARM64 and x64 code under one header: its code is
    // decoded as its code map says, and its export table is the one the
    // file holds (an ARM64X image's EC-side table is not read).
    if (details->hybrid)
      Complain(vv::FileNameForDisplay(fileName) + u": " +
               vv::Utf8ToUtf16(vv::MachineName(details->machine, true)) +
               u" 混合映像: 列出文件中的导出表, 代码按其代码映射分别以 ARM64 或 x64 解码");
  }

  if (exportsOnly) {
    if (!WriteExportList(process, library->base, edition->AddressDigits, demangle))
      return OutputError(errno);
    return OutputFailed() ? OutputError(errno) : 0;
  }

  vv::TModuleTree tree;
  const vv::PVirtualNode module = tree.AddChild(nullptr);
  vv::ListModuleExports(tree, process, library->base, fileName, module);

  if (graphName != nullptr)
    return WriteGraph(process, tree, module, graphName, edition->AddressDigits, withOpcode,
                      annotate, output);

  const vv::ListingForm form = whole ? vv::ListingForm::Whole : vv::ListingForm::Part;
  vv::ProgressBar progress;
  const vv::ReportProgress report = [&progress](std::uint32_t done, std::uint32_t total) {
    progress(done, total);
  };
  if (output != nullptr) {
    vv::SaveAsmCode(process, tree, module, vv::FileNameToUnicode(output), withOpcode, report,
                    annotate, library->base, batch.jobs, form);
  } else {
    vv::WriteAsmReport(process, stdout, u"标准输出", tree, module, withOpcode, report,
                       vv::kMaxReportLines, batch.jobs, annotate, library->base, form);
    if (OutputFailed()) return OutputError(errno);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    Complain(u"内存不足.");
  } catch (const std::exception& e) {
    Complain(vv::Utf8ToUtf16(e.what()));
  }
  return kExitLoadFailed;
}

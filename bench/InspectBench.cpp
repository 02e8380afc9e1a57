// Figures for the export inspection: opening and enumerating large export
// tables (against llvm-readobj on the same files), report throughput in
// instructions per second against a bare Zydis decode+format loop over the
// same instructions, and what demangling one name costs at worst.

#include <Zydis/Zydis.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "inspect/AsmReport.h"
#include "inspect/Demangle.h"
#include "inspect/Disasm.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/FunctionGraph.h"
#include "inspect/Lister.h"
#include "inspect/PublicUnit.h"
#include "platform/loader/ImageBytes.h"
#include "platform/loader/PeImage.h"
#include "platform/loader/PeRecords.h"
#include "platform/loader/Process.h"
#include "platform/loader/RegularFile.h"
#include "platform/text/AnsiCodePage.h"
#include "tests/support/Child.h"
#include "tests/support/MangledBombs.h"

namespace {

// Goes through the path's UTF-8 string because the loader and report functions take file names as
// UTF-16.
std::u16string Wide(const std::filesystem::path& p) { return vv::Utf8ToUtf16(p.string()); }

// The root is VV_CORPUS_DIR when set, else a cache directory under HOME, else the same directory
// under /root; with HOME=/home/u and no VV_CORPUS_DIR, "x/a.dll" resolves under /home/u's cache.
// An empty relative path gives the root itself, which is how CorpusMemory finds where to walk.
std::filesystem::path CorpusFile(const std::string& relative) {
  const char* dir = std::getenv("VV_CORPUS_DIR");
  const char* home = std::getenv("HOME");
  const std::filesystem::path root =
      dir ? std::filesystem::path(dir)
          : std::filesystem::path(home ? home : "/root") / ".cache/vevarezuroz/corpus";
  return root / relative;
}

// Built into the test fixtures rather than fetched, so Subject falls back to it whenever a corpus
// file is absent.
const std::filesystem::path kMany = std::filesystem::path(VV_FIXTURE_DIR) / "many.dll";
const std::filesystem::path kLibstdcxx =
    CorpusFile("usr_lib_gcc_i686-w64-mingw32_12-posix/libstdc++-6.dll");
const std::filesystem::path kLibstdcxx64 =
    CorpusFile("usr_lib_gcc_x86_64-w64-mingw32_12-posix/libstdc++-6.dll");
// MSVC-linked, 18,195 exports with C++ names of 239 characters on average.
const std::filesystem::path kDuckdb =
    CorpusFile("npm_duckdb-node-bindings-win32-x64-1.5.6-r.1/duckdb.dll");
// One library built for ARM64 and for x64: the largest ARM64 DLL of the corpus.
const std::filesystem::path kLibvipsArm64 =
    CorpusFile("npm_img-sharp-win32-arm64-0.35.6/libvips-42.dll");
const std::filesystem::path kLibvipsX64 =
    CorpusFile("npm_img-sharp-win32-x64-0.35.6/libvips-42.dll");

// A file's first bytes, as many as its headers can take, and its size: what
// the loader reads before it maps anything.
struct FileHead {
  std::vector<std::uint8_t> bytes;
  std::uint64_t fileSize = 0;

  vv::ByteView view() const { return vv::ByteView(bytes.data(), bytes.size()); }
};

// Reads in two steps: the DOS header first, then as many bytes from offset 0 as PeHeadersExtent
// says the headers can span for this file size. Each resize to what ReadAt returned keeps a short
// file's buffer at the bytes actually read. If the file cannot be opened, the head comes back
// empty with fileSize 0.
FileHead ReadHead(const std::filesystem::path& file) {
  FileHead head;
  auto opened = vv::RegularFile::Open(file);
  if (!opened) return head;
  const vv::RegularFile& f = opened.value();
  std::uint8_t dos[vv::pe::DosHeader::kSize];
  const vv::ByteView dosHeader(dos, f.ReadAt(0, dos, sizeof dos));
  head.fileSize = f.size();
  head.bytes.resize(vv::PeHeadersExtent(dosHeader, f.size()));
  head.bytes.resize(f.ReadAt(0, head.bytes.data(), head.bytes.size()));
  return head;
}

// The process kind the file's machine asks for; the 32-bit one for anything
// else, whose loader then says what is wrong.
const vv::PeFormat& FormatOf(const FileHead& head) {
  // An empty or unrecognised head makes IdentifyPe fail, so the result falls through to kPe32 and
  // the 32-bit loader reports the problem.
  const auto id = vv::IdentifyPe(head.view());
  return id && vv::FormatForMachine(vv::kPe32Plus, id.value().machine) ? vv::kPe32Plus : vv::kPe32;
}
// Rereads the file's head on every call; OpenAndEnumerate calls it inside its timed loop, so that
// read is part of each measured open.
const vv::PeFormat& FormatOf(const std::filesystem::path& file) { return FormatOf(ReadHead(file)); }

void OpenAndEnumerate(benchmark::State& state, const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) {
    state.SkipWithError("file missing (scripts/fetch-corpus.sh)");
    return;
  }
  // Holds only the last iteration's count, which becomes the "names" counter.
  std::size_t names = 0;
  for (auto _ : state) {
    vv::ScopedProcess process(FormatOf(file));  // a cold open every time
    vv::TModuleTree tree;
    // A null parent makes the module a top-level node; LoadDllExports adds one child under it per
    // export, which ChildCount then counts.
    const vv::PVirtualNode module = tree.AddChild(nullptr);
    vv::LoadDllExports(vv::CurrentProcess(), tree, Wide(file), module);
    names = tree.ChildCount(module);
    benchmark::DoNotOptimize(names);
  }
  state.counters["names"] = static_cast<double>(names);
}
BENCHMARK_CAPTURE(OpenAndEnumerate, many_100000, kMany)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndEnumerate, libstdcxx, kLibstdcxx)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndEnumerate, libstdcxx64, kLibstdcxx64)->Unit(benchmark::kMillisecond);

// The instructions a report of the file decodes, found once.
struct Instruction {
  const std::uint8_t* bytes;
  std::size_t available;
  std::uint64_t address;
};

// Built once per library by Subject and shared by the report and bare-loop benchmarks, so both
// decode the same instructions. process is declared first, so it exists before the constructor
// body loads exports into tree.
struct ReportSubject {
  vv::ScopedProcess process;
  vv::TModuleTree tree;
  vv::PVirtualNode module = nullptr;
  std::vector<Instruction> instructions;
  std::vector<Instruction> whole;  // what the whole form lists

  explicit ReportSubject(const std::filesystem::path& file) : process(FormatOf(file)) {
    module = tree.AddChild(nullptr);
    vv::LoadDllExports(vv::CurrentProcess(), tree, Wide(file), module);
    // First pass: list each export as a report does and record one Instruction per listed
    // instruction line, advancing eip by the length the lister decodes. Lines that are empty or
    // start with ';' are skipped and do not advance eip. E.g. a header line, then lines at 0x1000
    // decoding to lengths 1, 3 and 5, record 0x1000, 0x1001 and 0x1004.
    const vv::TLister lister(process.get());
    for (vv::PVirtualNode n = tree.GetFirstChild(module); n; n = tree.GetNextSibling(n)) {
      vv::TStrings lines;
      lister.List(tree.GetNodeData(n)->Address, lines, true);
      std::uint64_t eip = tree.GetNodeData(n)->Address;
      for (const auto& line : lines) {
        if (line.empty() || line[0] == u';') continue;
        const vv::ByteView view = process.get().Memory().readUpTo(eip, 15);
        // Capped at 15 bytes, the longest x86 instruction encoding, which is also all the bare
        // loop hands Zydis.
        instructions.push_back({view.data(), view.size() < 15 ? view.size() : 15, eip});
        vv::DISASM record{};
        record.EIP = eip;
        record.Archi = process.get().Format().is64() ? 64 : 32;
        const int length = lister.Decode(record);
        // A failed decode stops that export's listing, since eip can no longer be advanced.
        if (length <= 0) break;
        eip += static_cast<std::uint64_t>(length);
      }
    }
    // Second pass: the whole form walks each export's function into graph, and its instructions
    // are copied out right after each walk; whole is what ReportWhole and BareZydisWhole count.
    const vv::TLister walker(process.get(), false, vv::ListingForm::Whole);
    vv::FunctionGraph graph;
    for (vv::PVirtualNode n = tree.GetFirstChild(module); n; n = tree.GetNextSibling(n)) {
      walker.WalkFunction(tree.GetNodeData(n)->Address, graph);
      for (const vv::GraphInstruction& i : graph.Instructions) {
        const vv::ByteView view = process.get().Memory().readUpTo(i.Address, 15);
        whole.push_back({view.data(), view.size(), i.Address});
      }
    }
  }
};

enum class Library { libstdcxx32, libstdcxx64, msvc64, libvipsArm64, libvipsX64 };

// Each subject is a function-local static, built on first use and then reused by every benchmark
// of that library. A missing corpus file silently yields a subject built from the fixture instead.
// msvc64 leaves the switch and reaches the shared static after it.
ReportSubject& Subject(Library library) {
  auto pick = [](const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? file : kMany;
  };
  switch (library) {
    case Library::libstdcxx32: {
      static ReportSubject subject(pick(kLibstdcxx));
      return subject;
    }
    case Library::libstdcxx64: {
      static ReportSubject subject(pick(kLibstdcxx64));
      return subject;
    }
    case Library::libvipsArm64: {
      static ReportSubject subject(pick(kLibvipsArm64));
      return subject;
    }
    case Library::libvipsX64: {
      static ReportSubject subject(pick(kLibvipsX64));
      return subject;
    }
    case Library::msvc64:
      break;
  }
  static ReportSubject subject(pick(kDuckdb));
  return subject;
}

// A single-thread Zydis loop that decodes and formats exactly the
// instructions a report lists: the reference a report is measured against.
void DecodeAndFormat(ReportSubject& s, const std::vector<Instruction>& instructions) {
  const bool is64 = s.process.get().Format().is64();
  ZydisDecoder decoder;
  ZydisFormatter formatter;
  ZydisDecoderInit(&decoder, is64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                   is64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
  ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  char text[256];
  for (const Instruction& i : instructions) {
    // The instruction's address is passed as the runtime address so relative branch targets are
    // formatted as absolute ones, as a listing shows them.
    if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, i.bytes, i.available, &instruction, operands)))
      ZydisFormatterFormatInstruction(&formatter, &instruction, operands,
                                      instruction.operand_count_visible, text, sizeof text,
                                      i.address, nullptr);
    benchmark::DoNotOptimize(text);
  }
}

// A report as the tool writes it: on every core (workers 0), or on one.
void Report(benchmark::State& state, Library library, unsigned workers) {
  ReportSubject& s = Subject(library);
  // Makes the subject's process current, since WriteAsmReport is given CurrentProcess().
  vv::UseProcess use(s.process.get());
  // Output goes to /dev/null so the figure is decoding, formatting and writing calls, not disk
  // speed.
  std::FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state)
    vv::WriteAsmReport(vv::CurrentProcess(), sink, u"/dev/null", s.tree, s.module, true, {},
                       vv::kMaxReportLines, workers);
  std::fclose(sink);
  // Counts the listed instructions, not lines written, so items_per_second compares directly with
  // BareZydis: 3 iterations of a subject with 40,000 instructions count 120,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.instructions.size()));
}
// UseRealTime because workers run on other threads: CPU time of the benchmark thread alone would
// leave their work out. It also adds "/real_time" to the name main looks up.
BENCHMARK_CAPTURE(Report, x86, Library::libstdcxx32, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Report, x64, Library::libstdcxx64, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Report, x64_msvc, Library::msvc64, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Report, x86_one_worker, Library::libstdcxx32, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Report, x64_one_worker, Library::libstdcxx64, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Report, x64_msvc_one_worker, Library::msvc64, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// One library's ARM64 and x64 builds, on one worker: instructions listed per
// second (items_per_second) of each.
BENCHMARK_CAPTURE(Report, libvips_arm64_one_worker, Library::libvipsArm64, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Report, libvips_x64_one_worker, Library::libvipsX64, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole form's report: every export's whole function, on every core,
// against the bare loop over the instructions it lists.
void ReportWhole(benchmark::State& state, Library library, unsigned workers) {
  // Hands the process directly instead of making it current as Report does.
  ReportSubject& s = Subject(library);
  std::FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state)
    vv::WriteAsmReport(s.process.get(), sink, u"/dev/null", s.tree, s.module, true, {},
                       vv::kMaxReportLines, workers, false, 0, vv::ListingForm::Whole);
  std::fclose(sink);
  // Counts s.whole, the instructions the whole form walked, so the rate lines up with
  // BareZydisWhole.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.whole.size()));
}
BENCHMARK_CAPTURE(ReportWhole, x86, Library::libstdcxx32, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ReportWhole, x64, Library::libstdcxx64, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ReportWhole, x64_msvc, Library::msvc64, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ReportWhole, x86_one_worker, Library::libstdcxx32, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BareZydisWhole(benchmark::State& state, Library library) {
  ReportSubject& s = Subject(library);
  for (auto _ : state) DecodeAndFormat(s, s.whole);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.whole.size()));
}
BENCHMARK_CAPTURE(BareZydisWhole, x86, Library::libstdcxx32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareZydisWhole, x64, Library::libstdcxx64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareZydisWhole, x64_msvc, Library::msvc64)->Unit(benchmark::kMillisecond);

void BareZydis(benchmark::State& state, Library library) {
  ReportSubject& s = Subject(library);
  for (auto _ : state) DecodeAndFormat(s, s.instructions);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.instructions.size()));
}
BENCHMARK_CAPTURE(BareZydis, x86, Library::libstdcxx32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareZydis, x64, Library::libstdcxx64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareZydis, x64_msvc, Library::msvc64)->Unit(benchmark::kMillisecond);

// Demangling: the names that cost the most, each demangled alone. Template
// arguments that refer back to earlier ones double the text at each level
// (both schemes); a chain as deep as a thread's own stack holds; the deepest
// name accepted; a long real name for comparison.
std::string DeepestItanium() {
  // Each "PFv" nests one more pointer to a function returning void, closed by one "E" at the end,
  // with "v" as the innermost parameter list. The name is 4·depth + 5 bytes, which is the limit
  // minus 11 when the limit is a multiple of four, so it stays just under kMaxMangledNameLength.
  const std::size_t depth = vv::kMaxMangledNameLength / 4 - 4;
  std::string name = "_Z1f";
  for (std::size_t i = 0; i < depth; ++i) name += "PFv";
  return name + "v" + std::string(depth, 'E');
}

std::string DeepestMicrosoft() {
  std::string name = "?f@@YAX";
  while (name.size() + 5 < vv::kMaxMangledNameLength) name += "PA";
  return name + "H@Z";
}

// Order matters: Demangle benchmarks select a case by index and main prints them by label, so a
// new case needs its BENCHMARK_CAPTURE index to match its position.
const std::vector<std::pair<const char*, std::string>>& DemanglingCases() {
  static const std::vector<std::pair<const char*, std::string>> cases = {
      {"itanium_doubling_30", vv::test::DoublingTemplatesItanium(29)},
      {"microsoft_doubling_25", vv::test::DoublingTemplatesMicrosoft(25)},
      {"microsoft_doubling_30", vv::test::DoublingTemplatesMicrosoft(30)},
      {"itanium_chain_2000", "_Z1f" + std::string(2000, 'P') + "i"},
      {"itanium_deepest", DeepestItanium()},
      {"microsoft_deepest", DeepestMicrosoft()},
      {"libstdcxx_long",
       "_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE12_M_constructIN9__gnu_"
       "cxx17__normal_iteratorIPcS4_EEEEvT_SA_St20forward_iterator_tag"},
      {"msvcp_long",
       "??$?5DU?$char_traits@D@std@@@std@@YAAAV?$basic_istream@DU?$char_traits@D@std@@@0@"
       "AAV10@AAC@Z"}};
  return cases;
}

// Peak resident memory (KiB) of a child that demangles `name` once.
long PeakKiBDemangling(const std::string& name) {
  // Measured in a child, so this process's own peak, already raised by the benchmarks, does not
  // hide the cost; main subtracts a plain name's peak to leave what demangling adds.
  return vv::test::ChildPeakKiB([&] {
    benchmark::DoNotOptimize(vv::DemangledName(name));
    return true;
  });
}

void Demangle(benchmark::State& state, std::size_t index) {
  const std::string& name = DemanglingCases()[index].second;
  bool demangled = false;
  for (auto _ : state) {
    const std::u16string text = vv::DemangledName(name);
    // Records whether the last iteration produced text, reported as the "demangled" counter next
    // to the name's byte size.
    demangled = !text.empty();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(name.size());
  state.counters["demangled"] = demangled;
}
BENCHMARK_CAPTURE(Demangle, itanium_doubling_30, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Demangle, microsoft_doubling_25, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Demangle, microsoft_doubling_30, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Demangle, itanium_chain_2000, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Demangle, itanium_deepest, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Demangle, microsoft_deepest, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Demangle, libstdcxx_long, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Demangle, msvcp_long, 7)->Unit(benchmark::kMillisecond);

// A table of 60,000 names longer than 256 bytes, as a JSON batch demangles
// them on each worker: the threads the demangler starts for them are counted.
void DemangleTable(benchmark::State& state) {
  // Each name is "_ZN", a decimal length n from 300 to 309, n letters and a fixed tail: for i = 3,
  // n = 303 and the name is 322 bytes. The static is built once even when ThreadRange runs two
  // threads.
  static const std::vector<std::string> table = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 60000; ++i)
      names.push_back("_ZN" + std::to_string(300 + i % 10) + std::string(300 + i % 10, 'a') +
                      "3getEPKcRKSsi");
    return names;
  }();
  // Read separately on each thread; only thread 0 reports the difference, which also counts
  // threads started while the other thread was demangling.
  const std::size_t before = vv::DemanglingThreadsStarted();
  for (auto _ : state)
    for (const std::string& name : table) benchmark::DoNotOptimize(vv::DemangledName(name));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * table.size()));
  if (state.thread_index() == 0)
    state.counters["threads_started"] =
        static_cast<double>(vv::DemanglingThreadsStarted() - before);
}
BENCHMARK(DemangleTable)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, 2);

// Keeps the figures the summary below compares.
class Reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> itemsPerSecond;
  std::map<std::string, double> milliseconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto items = r.counters.find("items_per_second");
      // Only runs that called SetItemsProcessed have items_per_second, so other benchmarks get
      // just a time.
      if (items != r.counters.end()) itemsPerSecond[r.benchmark_name()] = items->second;
      milliseconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Wall time of one llvm-readobj run over the file, best of five.
double ReadobjMilliseconds(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return -1;
  const std::string command =
      "llvm-readobj-14 --coff-exports '" + file.string() + "' >/dev/null 2>&1";
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Resident memory of this process, in bytes.
std::uint64_t ResidentBytes() {
  // The second statm field is resident pages, scaled by the page size; an unreadable file gives 0.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long size = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%llu %llu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Opens every DLL of the corpus in one process of each kind and lists its
// exports: what resident memory grows by, against the images' sizes.
void CorpusMemory() {
  const std::filesystem::path root = CorpusFile("");
  if (!std::filesystem::exists(root)) return;
  vv::Process narrow(vv::kPe32), wide(vv::kPe32Plus);
  std::uint64_t imageBytes = 0;
  std::size_t files = 0;
  const std::uint64_t before = ResidentBytes();
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".dll") continue;
    const FileHead head = ReadHead(it->path());
    const vv::PeFormat& format = FormatOf(head);
    vv::Process& process = format.is64() ? wide : narrow;
    auto base = process.Load(it->path());
    // Files the loader refuses are neither counted nor added to the image total.
    if (!base) continue;
    ++files;
    for (std::string_view name : process.ExportNames(base.value()))
      benchmark::DoNotOptimize(process.GetProcAddress(base.value(), name));
    if (auto headers = vv::ParsePeHeaders(head.view(), head.fileSize, format))
      imageBytes += headers->sizeOfImage;
  }
  const std::uint64_t grown = ResidentBytes() - before;
  // Pages the loaders actually read, against sizeOfImage summed over the same files, shows how
  // much of the images was never touched.
  const std::uint64_t read = (narrow.PagesRead() + wide.PagesRead()) * vv::ImageBytes::kPage;
  std::printf(
      "  every corpus DLL opened and enumerated in one process (%zu files): images %.1f MB, "
      "pages read %.1f MB, resident memory grew %.1f MB\n",
      files, imageBytes / 1048576.0, read / 1048576.0, grown / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  // The custom reporter still prints the usual console table and keeps the figures the summary
  // needs.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nSummary\n");
  // Open times are compared with llvm-readobj only for the benchmarks that ran; llvm-readobj runs
  // only for those rows.
  for (const auto& [label, file, name] :
       {std::tuple{"100,000 names", kMany, "OpenAndEnumerate/many_100000"},
        std::tuple{"libstdc++-6.dll", kLibstdcxx, "OpenAndEnumerate/libstdcxx"},
        std::tuple{"x64 libstdc++", kLibstdcxx64, "OpenAndEnumerate/libstdcxx64"}}) {
    std::string key = name;
    // The median is preferred when repetitions produced one, else the single run.
    if (reporter.milliseconds.count(key + "_median")) key += "_median";
    if (!reporter.milliseconds.count(key)) continue;
    std::printf("  open + enumerate %-16s %8.2f ms   llvm-readobj-14 --coff-exports %8.2f ms\n",
                label, reporter.milliseconds[key], ReadobjMilliseconds(file));
  }
  // With --benchmark_repetitions the medians are compared: on a shared
  // machine single runs of the two loops see different loads.
  auto rate = [&](const std::string& name) {
    const auto median = reporter.itemsPerSecond.find(name + "_median");
    // The fallback uses operator[], which yields 0 for a benchmark that did not run, so the checks
    // below skip its line.
    return median != reporter.itemsPerSecond.end() ? median->second : reporter.itemsPerSecond[name];
  };
  for (const auto& [width, library] :
       {std::pair{"x86", Library::libstdcxx32}, std::pair{"x64", Library::libstdcxx64},
        std::pair{"x64_msvc", Library::msvc64}}) {
    // Report names carry "/real_time" because those benchmarks use real time; the bare loops do
    // not.
    const double report = rate(std::string("Report/") + width + "/real_time");
    const double one = rate(std::string("Report/") + width + "_one_worker/real_time");
    const double bare = rate(std::string("BareZydis/") + width);
    if (report > 0 && bare > 0)
      std::printf(
          "  %s report %.0f instr/s on %u cores (one worker %.0f), bare single-thread Zydis "
          "%.0f instr/s: ratio %.2f (one worker %.2f; %zu instructions)\n",
          width, report, std::thread::hardware_concurrency(), one, bare, report / bare, one / bare,
          Subject(library).instructions.size());
    const double whole = rate(std::string("ReportWhole/") + width + "/real_time");
    const double wholeBare = rate(std::string("BareZydisWhole/") + width);
    if (whole > 0 && wholeBare > 0 && report > 0)
      std::printf(
          "  %s whole-form report %.0f instr/s on %u cores (%.2f times the report's rate), bare "
          "single-thread Zydis over its instructions %.0f instr/s: ratio %.2f (%zu instructions)\n",
          width, whole, std::thread::hardware_concurrency(), whole / report, wholeBare,
          whole / wholeBare, Subject(library).whole.size());
  }
  std::printf("  demangling one name, peak resident memory over a plain name's:\n");
  // A short Microsoft-scheme name as the baseline every case's peak is measured against.
  const long plain = PeakKiBDemangling("?Func@@YAHH@Z");
  for (const auto& [label, name] : DemanglingCases()) {
    std::string key = std::string("Demangle/") + label;
    if (reporter.milliseconds.count(key + "_median")) key += "_median";
    // -1 stands in for a case whose benchmark did not run; the memory figure is measured
    // regardless.
    std::printf("    %-22s %6zu bytes  %8.3f ms  %+8.1f MiB\n", label, name.size(),
                reporter.milliseconds.count(key) ? reporter.milliseconds[key] : -1.0,
                (PeakKiBDemangling(name) - plain) / 1024.0);
  }
  // Runs after all benchmarks in this same process, so its growth is measured from whatever they
  // left resident.
  CorpusMemory();
  return 0;
}

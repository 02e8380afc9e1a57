// The report tool, run as a user runs it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "inspect/AsmReport.h"
#include "inspect/ExportEnumeration.h"
#include "platform/loader/Process.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MiniPe.h"

namespace vv {
namespace {

// Runs the vevarezuroz-report binary from the build's bin folder as a user would, and checks its
// exit status, standard output and standard error against golden reports, exact strings and
// fixture libraries. Tool builds a shell command for each run, sends both streams into files of a
// fresh temporary folder and reads them back into a ToolRun, while Golden reads expected reports
// from the source tree. Tests that must signal the tool, change its input while it runs or write
// to /dev/full start it themselves with fork and execl or std::system. Fixtures come from
// test::Fixture, and small libraries are built on the spot with test::MiniPe.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Status is the tool's exit code through the shell, or -1 when the shell did not exit normally.
// The output files live in a temporary folder that is removed when the function returns, so both
// streams are read before that. When folder is given, the command first changes into it, with the
// path quoted in single quotes, so bare file names in args resolve there.
ToolRun Tool(const std::string& args, const std::filesystem::path& folder = {}) {
  test::TempDir dir;
  const std::string cd = folder.empty() ? "" : "cd '" + folder.string() + "' && ";
  const std::string command = cd + std::string(VV_BIN_DIR) + "/vevarezuroz-report " + args + " >" +
                              (dir / "out").string() + " 2>" + (dir / "err").string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadText(dir / "out"),
          test::ReadText(dir / "err")};
}

// Golden reports sit under tests/inspect/golden in the source tree, which is found through
// VV_SOURCE_DIR.
std::string Golden(const char* name) {
  return test::ReadText(std::string(VV_SOURCE_DIR) + "/tests/inspect/golden/" + name);
}

TEST(ReportTool, WritesTheSameBytesAsTheSaveCommand) {
  // Each library in a process of its own kind: 32-bit and 64-bit alike.
  for (const auto& [dll, golden] :
       {std::pair{"basic.dll", "basic.report"}, std::pair{"basic64.dll", "basic64.report"}}) {
    SCOPED_TRACE(dll);
    // With no option other than the library, the report goes to standard output.
    const ToolRun toStdout = Tool(test::Fixture(dll).string());
    EXPECT_EQ(toStdout.status, 0);
    EXPECT_EQ(toStdout.out, Golden(golden));
    EXPECT_EQ(toStdout.err, "");  // no progress bar off a terminal
  }

  test::TempDir dir;
  const std::string basic = test::Fixture("basic.dll").string();
  // --no-bytes has its own golden file, and with -o the file must hold exactly those bytes.
  const ToolRun toFile = Tool("--no-bytes -o " + (dir / "r.txt").string() + " " + basic);
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(test::ReadText(dir / "r.txt"), Golden("basic-no-bytes.report"));
  // On as many workers as asked: the same bytes.
  for (const char* jobs : {"1", "2", "3"}) {
    EXPECT_EQ(Tool(std::string("-j ") + jobs + " " + basic).out, Golden("basic.report"));
    const ToolRun saved =
        Tool(std::string("-j ") + jobs + " -o " + (dir / "j.txt").string() + " " + basic);
    EXPECT_EQ(saved.status, 0);
    EXPECT_EQ(test::ReadText(dir / "j.txt"), Golden("basic.report"));
  }
}

// The whole form: the same exports and their order, each line led by its
// address; the same bytes on any number of workers and through -o.
TEST(ReportTool, WritesTheWholeFormOnRequest) {
  const std::string dll = test::Fixture("whole.dll").string();
  const ToolRun whole = Tool("--whole " + dll);
  EXPECT_EQ(whole.status, 0);
  // The export name is followed by a line that starts with its address, and lines end in CR LF, as
  // in the golden reports.
  EXPECT_NE(whole.out.find("Checked\r\n10001"), std::string::npos);
  EXPECT_NE(whole.out.find("\r\nloc_10001"), std::string::npos);
  // Three workers must give byte-for-byte the same whole form as one.
  EXPECT_EQ(Tool("--whole -j 3 " + dll).out, whole.out);
  test::TempDir dir;
  EXPECT_EQ(Tool("--whole --no-bytes -o " + (dir / "w.txt").string() + " " + dll).status, 0);
  // The file written through -o is compared with standard output for the same options, not with a
  // golden file.
  EXPECT_EQ(test::ReadText(dir / "w.txt"), Tool("--whole --no-bytes " + dll).out);
  // --whole and --exports together are a usage error, which is status 2.
  EXPECT_EQ(Tool("--whole --exports " + dll).status, 2);
}

// One export's graph in DOT, which Graphviz lays out.
TEST(ReportTool, WritesAGraphThatGraphvizRenders) {
  test::TempDir dir;
  const std::string dot = (dir / "g.dot").string();
  const ToolRun run =
      Tool("--graph Dispatch -o " + dot + " " + test::Fixture("whole64.dll").string());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = test::ReadText(dot);
  // The first 19 characters are "digraph", a space, the export's name in double quotes and a
  // space, so the graph is named after the export asked for.
  EXPECT_EQ(text.substr(0, 19), "digraph \"Dispatch\" ");
  EXPECT_NE(text.find("label=\"switch\""), std::string::npos);
  EXPECT_NE(text.find("label=\"taken\""), std::string::npos);
  const std::string svg = (dir / "g.svg").string();
  // This needs the Graphviz dot program on PATH. ASSERT stops the test if dot fails, because the
  // svg check would mean nothing after that.
  ASSERT_EQ(std::system(("dot -Tsvg -o " + svg + " " + dot).c_str()), 0);
  EXPECT_NE(test::ReadText(svg).find("<svg"), std::string::npos);
  // An unknown export name is a failed run, status 1, not a usage error, and standard error names
  // what was asked for.
  const ToolRun missing = Tool("--graph NoSuchName " + test::Fixture("whole64.dll").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("NoSuchName"), std::string::npos);
}

TEST(ReportTool, ListsExportsWithTheirAddresses) {
  const ToolRun run = Tool("--exports " + test::Fixture("abc.dll").string());
  EXPECT_EQ(run.status, 0);
  // Each row is the address in hex, a tab, the name and a newline, with eight digits for a 32-bit
  // library.
  EXPECT_EQ(run.out, "10001000\tAlpha\n10001005\tBeta\n10001006\tGamma\n");
  const ToolRun basic = Tool("--exports " + test::Fixture("basic.dll").string());
  EXPECT_EQ(basic.out.substr(0, 19), "00000000\tLeadSpace\n");  // look-up failed
  const ToolRun wide = Tool("--exports " + test::Fixture("basic64.dll").string());
  EXPECT_EQ(wide.out.substr(0, 25), "0000000180001016\tAbsLoad\n");  // 16 digits
}

// ARM64 libraries are opened in the 64-bit process and listed as ARM64;
// hybrid ones are named as such beside the output.
TEST(ReportTool, ListsArm64LibrariesAndNamesHybridOnes) {
  // A plain ARM64 library gets its golden report and nothing on standard error.
  const ToolRun arm64 = Tool(test::Fixture("arm64.dll").string());
  EXPECT_EQ(arm64.status, 0);
  EXPECT_EQ(arm64.out, Golden("arm64.report"));
  EXPECT_EQ(arm64.err, "");
  const ToolRun exports = Tool("--exports " + test::Fixture("arm64.dll").string());
  EXPECT_EQ(exports.out.substr(0, 25), "00000001800010F4\tAcquire\n");
  for (const auto& [dll, name] :
       {std::pair{"hybrid64.dll", "ARM64EC"}, std::pair{"hybridarm64.dll", "ARM64X"}}) {
    SCOPED_TRACE(dll);
    const ToolRun run = Tool("--exports " + test::Fixture(dll).string());
    EXPECT_EQ(run.status, 0);
    // Each hybrid library gets one note on standard error, led by its path and the kind's name,
    // while the export list still succeeds.
    EXPECT_EQ(run.err,
              test::Fixture(dll).string() + ": " + name +
                  " 混合映像: 列出文件中的导出表, 代码按其代码映射分别以 ARM64 或 x64 解码\n");
  }
}

TEST(ReportTool, RefusesWithAMessageAndAStatus) {
  test::TempDir dir;
  // Nine bytes of plain text, not a PE image.
  test::WriteBytes(dir / "text.dll", {'n', 'o', 't', ' ', 'a', ' ', 'd', 'l', 'l'});
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // Each case holds the arguments, the expected status and a prefix of standard error. The files
  // named here are made only after the array is built, which is fine because the paths are only
  // strings until the loop runs.
  const Case cases[] = {
      {(dir / "thumb2.dll").string(), 1,
       "无法加载 " + (dir / "thumb2.dll").string() + ": unsupported machine ARM Thumb-2\n"},
      {(dir / "text.dll").string(), 1, "无法加载 "},
      {(dir / "missing.dll").string(), 1,
       "无法加载 " + (dir / "missing.dll").string() +
           ": cannot open the file: " + std::strerror(ENOENT) + "\n"},
      {"--with " + (dir / "missing.dll").string() + " " + test::Fixture("abc.dll").string(), 1,
       "无法加载 " + (dir / "missing.dll").string() +
           ": cannot open the file: " + std::strerror(ENOENT) + "\n"},
      {"--with " + (dir / "text.dll").string() + " " + test::Fixture("abc.dll").string(), 1,
       "无法加载 " + (dir / "text.dll").string() + ": "},
      {"--exports --json --with " + test::Fixture("abc.dll").string() + " " +
           test::Fixture("abc.dll").string(),
       2, "usage: "},
      {"", 2, "usage: "},
      {"--bogus " + test::Fixture("abc.dll").string(), 2, "usage: "},
      {"-j 0 " + test::Fixture("abc.dll").string(), 2, "usage: "},
      {"-j 100000 " + test::Fixture("abc.dll").string(), 2, "usage: "},
      {"--exports -j 2 " + test::Fixture("abc.dll").string(), 2, "usage: "},
      {"-o " + (dir / "no" / "r.txt").string() + " " + test::Fixture("abc.dll").string(), 1,
       "无法创建文件 "},
      // Special files answer at once: nothing waits for a writer.
      {(dir / "fifo.dll").string(), 1, "无法加载 "},
      {"/dev/zero", 1, "无法加载 "},
      {dir.path().string(), 1, "无法加载 "},
      {"-o " + (dir / "fifo.dll").string() + " " + test::Fixture("abc.dll").string(), 1,
       "无法创建文件 "},
  };
  // A FIFO with no writer is used both as input and as the -o target, and the tool must refuse
  // both without blocking.
  ASSERT_EQ(::mkfifo((dir / "fifo.dll").c_str(), 0600), 0);
  auto thumb2 = test::ReadBytes(test::Fixture("win64.dll"));
  // Offset 0x3C of a PE file holds the offset of the PE signature, and four bytes past it is the
  // COFF machine field. It is overwritten here with 0x01C4, the ARM Thumb-2 value that the tool
  // refuses.
  test::Put16(thumb2, test::Get32(thumb2, 0x3C) + 4, 0x01C4);
  test::WriteBytes(dir / "thumb2.dll", thumb2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, c.status);
    // Only the prefix is compared, so cases that give just the message's start accept any reason
    // after it.
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
    // Standard output must stay empty on every refusal.
    EXPECT_EQ(run.out, "");
  }
}

// A table the loader skipped is said on standard error, with what and
// where; the report itself is what it would be.
TEST(ReportTool, WhatTheLoaderSkippedIsSaidBesideTheReport) {
  test::TempDir dir;
  test::MiniPe pe;
  pe.code = {0xC3};
  pe.exports = {{"Run", 0}};
  // An RVA far beyond this small image makes the loader skip the relocation table rather than fail
  // the load.
  pe.relocationRva = 0x7FFFFFF0;
  pe.relocationSize = 8;
  test::WriteBytes(dir / "skips.dll", test::BuildMiniPe(pe));
  const ToolRun run = Tool((dir / "skips.dll").string());
  EXPECT_EQ(run.status, 0);
  // The report is the export name, the instruction with its bytes after a semicolon, and a blank
  // line, each ending in CR LF.
  EXPECT_EQ(run.out, "Run\r\nret;C3\r\n\r\n");
  EXPECT_EQ(run.err, (dir / "skips.dll").string() +
                         ": 已跳过: base relocation table lies outside the image (0x7FFFFFF0)\n");
}

TEST(ReportTool, AFailedWriteIsAFailedRun) {
  for (const std::string& args :
       {"--exports " + test::Fixture("abc.dll").string(), test::Fixture("abc.dll").string(),
        "--exports --json " + test::Fixture("abc.dll").string()}) {
    SCOPED_TRACE(args);
    // Opening /dev/full succeeds, but every write to it fails with ENOSPC. In each mode the tool
    // must notice the failed write and exit 1. Standard error is discarded.
    const int status = std::system(
        (std::string(VV_BIN_DIR) + "/vevarezuroz-report " + args + " >/dev/full 2>/dev/null")
            .c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

// The window holds every library opened before the one it saves; --with
// loads them first, in their order, so the tool writes the window's report.
TEST(ReportTool, LibrariesLoadedFirstGiveTheWindowsReport) {
  test::TempDir dir;
  // A second file at basic.dll's preferred base: basic.dll is relocated.
  std::filesystem::copy_file(test::Fixture("basic.dll"), dir / "first.dll");
  const std::string basic = test::Fixture("basic.dll").string();
  const ToolRun alone = Tool(basic);
  const ToolRun after = Tool("--with " + (dir / "first.dll").string() + " " + basic);
  EXPECT_EQ(after.status, 0);
  // first.dll takes basic.dll's preferred base, so basic.dll is relocated and its addresses, and
  // the report, differ from the lone run.
  EXPECT_NE(after.out, alone.out);

  std::string window;  // what the window's save writes after the same opens
  {
    // Repeats in process what the window does: first.dll is loaded into its own tree node, then
    // basic.dll into a second, and SaveAsmCode writes the second one's report. The load order must
    // match the order of --with.
    ScopedProcess process;
    TModuleTree tree;
    LoadDllExports(CurrentProcess(), tree, test::Widen(dir / "first.dll"), tree.AddChild(nullptr));
    const PVirtualNode module = tree.AddChild(nullptr);
    LoadDllExports(CurrentProcess(), tree, test::FixtureW("basic.dll"), module);
    SaveAsmCode(CurrentProcess(), tree, module, test::Widen(dir / "window.txt"), true);
    window = test::ReadText(dir / "window.txt");
  }
  EXPECT_EQ(after.out, window);

  const ToolRun listed = Tool("--exports --with " + (dir / "first.dll").string() + " " +
                              test::Fixture("abc.dll").string());
  EXPECT_EQ(listed.status, 0);
  // With first.dll loaded first, abc.dll's first export is expected off 10001000, so no row may
  // start with that address.
  EXPECT_EQ(listed.out.find("10001000\t"), std::string::npos) << listed.out;
}

TEST(ReportTool, ALibraryNamedWithoutAFolderFindsItsForwarders) {
  // The tool runs inside the fixture folder and gets a bare name. The forwarder's target must be
  // found there, so FwdAlpha gets a real address instead of zeros.
  const ToolRun run = Tool("--exports fwd.dll", test::FixtureDir());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("10011000\tFwdAlpha\n"), std::string::npos) << run.out;
}

TEST(ReportTool, ControlCharactersOfANameCannotForgeRowsOrReachTheTerminal) {
  test::TempDir dir;
  test::MiniPe pe;
  pe.code = {0xC3};
  pe.exports = {{"Fake\tDEADBEEF\nInjected", 0}, {"Esc\x1B[2J\\x41", 0}};
  test::WriteBytes(dir / "odd.dll", test::BuildMiniPe(pe));
  const ToolRun run = Tool("--exports " + (dir / "odd.dll").string());
  EXPECT_EQ(run.status, 0);
  // Tab and newline become \t and \n, ESC becomes \x1B, and the literal backslash in "\x41" is
  // doubled to "\\x41". A printed escape therefore can't be mistaken for one the tool produced,
  // and each export stays one row.
  EXPECT_EQ(run.out, "10001000\tFake\\tDEADBEEF\\nInjected\n10001000\tEsc\\x1B[2J\\\\x41\n");
}

TEST(ReportTool, ReadableCppNamesOnRequest) {
  test::TempDir dir;
  test::MiniPe pe;
  pe.code = {0xC3};
  pe.exports = {{"_ZN3foo3barEv", 0}, {"?x@@YAHXZ", 0}, {"plain", 0}};
  test::WriteBytes(dir / "cpp.dll", test::BuildMiniPe(pe));
  const ToolRun mangled = Tool("--exports " + (dir / "cpp.dll").string());
  // Without --demangle, names appear exactly as stored.
  EXPECT_EQ(mangled.out, "10001000\t_ZN3foo3barEv\n10001000\t?x@@YAHXZ\n10001000\tplain\n");
  const ToolRun readable = Tool("--exports --demangle " + (dir / "cpp.dll").string());
  EXPECT_EQ(readable.status, 0);
  // An Itanium-style name and a Microsoft-style name are both made readable, and the plain name
  // passes unchanged.
  EXPECT_EQ(readable.out, "10001000\tfoo::bar()\n10001000\tint __cdecl x(void)\n10001000\tplain\n");
  EXPECT_EQ(Tool("--demangle " + (dir / "cpp.dll").string()).status, 2);  // lists only
}

TEST(ReportTool, FileNamesAreUsedAsTheirBytes) {
  test::TempDir dir;
  const std::string gbk = "\xC4\xE3\xBA\xC3";  // "你好" in GBK: no valid UTF-8
  std::filesystem::copy_file(test::Fixture("abc.dll"), dir / (gbk + ".dll"));
  // The path's bytes must reach the file system as they are, since they don't decode as UTF-8.
  const ToolRun list = Tool("--exports " + (dir / (gbk + ".dll")).string());
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out.substr(0, 15), "10001000\tAlpha\n");
  const ToolRun save =
      Tool("-o " + (dir / (gbk + ".txt")).string() + " " + (dir / (gbk + ".dll")).string());
  // -o must also create the output under a name with the same bytes.
  EXPECT_EQ(save.status, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / (gbk + ".txt")));
}

// A report interrupted by a signal leaves no temporary file and the old
// report as it was.
TEST(ReportTool, AnInterruptedSaveLeavesNothingBehind) {
  test::TempDir dir;
  test::MiniPe pe;  // a million names at one long function: a report of minutes
  // 60000 single-byte instructions make each listing of the function long.
  pe.code.assign(60000, 0x90);
  pe.exports = {{"", 0}};
  pe.strings = {"Slow"};
  // 1 << 20 is 1,048,576 name entries.
  pe.nameEntries.assign(1u << 20, 0);
  test::WriteBytes(dir / "slow.dll", test::BuildMiniPe(pe));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The old report is rewritten before each signal, so every round checks against "old".
    test::WriteBytes(dir / "r.txt", {'o', 'l', 'd'});
    const pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);  // a signal of its own, not the test's
      const std::string tool = std::string(VV_BIN_DIR) + "/vevarezuroz-report";
      const std::string out = (dir / "r.txt").string();
      const std::string dll = (dir / "slow.dll").string();
      ::execl(tool.c_str(), tool.c_str(), "-o", out.c_str(), dll.c_str(), nullptr);
      ::_exit(127);
    }
    // slow.dll and r.txt make two entries, so a third one means the tool has created its temporary
    // file.
    auto entries = [&] {
      return std::distance(std::filesystem::directory_iterator(dir.path()), {});
    };
    // Polls up to 5000 times with a 1 ms sleep, about five seconds plus the cost of listing.
    for (int i = 0; i < 5000 && entries() < 3; ++i) ::usleep(1000);
    ASSERT_EQ(entries(), 3) << "the temporary file never appeared";
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The tool must end by the signal itself, not by a normal exit.
    EXPECT_TRUE(WIFSIGNALED(status));
    // Back to two entries means the temporary file was removed, and r.txt still reading "old"
    // means nothing was renamed over it.
    EXPECT_EQ(entries(), 2);
    EXPECT_EQ(test::ReadText(dir / "r.txt"), "old");
  }
}

// A library rewritten while its report is made gives no report: a message
// naming it, exit status 1, and the old report as it was.
TEST(ReportTool, ALibraryRewrittenWhileReportedGivesNoReport) {
  test::TempDir dir;
  test::TempDir logs;
  test::MiniPe pe;  // a report of a few million lines: long enough to change the file under it
  pe.code.assign(6000, 0x90);
  pe.exports = {{"", 0}};
  pe.strings = {"Slow"};
  // 500 name entries keep the run long, but it still finishes once the tool notices the change.
  pe.nameEntries.assign(500, 0);
  test::WriteBytes(dir / "slow.dll", test::BuildMiniPe(pe));
  test::WriteBytes(dir / "r.txt", {'o', 'l', 'd'});
  const pid_t child = ::fork();
  if (child == 0) {
    // Standard error goes to a file in a separate folder, so the log is never counted among dir's
    // entries.
    const int err = ::open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 for a failed redirect and 127 for a failed exec both differ from the expected status 1.
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    const std::string tool = std::string(VV_BIN_DIR) + "/vevarezuroz-report";
    const std::string out = (dir / "r.txt").string();
    const std::string dll = (dir / "slow.dll").string();
    ::execl(tool.c_str(), tool.c_str(), "-o", out.c_str(), dll.c_str(), nullptr);
    ::_exit(127);
  }
  auto entries = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), {}); };
  for (int i = 0; i < 5000 && entries() < 3; ++i) ::usleep(1000);
  // EXPECT rather than ASSERT, so that even on failure the test still waits for the child below.
  EXPECT_EQ(entries(), 3) << "the temporary file never appeared";
  // Moving the modification time five seconds ahead changes the file's recorded state without
  // touching its bytes, and the tool must notice this before it commits the report.
  std::filesystem::last_write_time(
      dir / "slow.dll",
      std::filesystem::last_write_time(dir / "slow.dll") + std::chrono::seconds(5));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(test::ReadText(dir / "r.txt"), "old");
  EXPECT_EQ(entries(), 2);
  // The message starts with the library's path followed by ": the file".
  EXPECT_NE(test::ReadText(logs / "err").find((dir / "slow.dll").string() + ": the file"),
            std::string::npos)
      << test::ReadText(logs / "err");
}

}  // namespace
}  // namespace vv

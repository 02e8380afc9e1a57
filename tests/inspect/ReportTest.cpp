// The report file: layout, encoding, and what becomes of an existing file.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "inspect/AsmReport.h"
#include "inspect/ExportEnumeration.h"
#include "platform/loader/Process.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MiniPe.h"

namespace vv {
namespace {

const std::filesystem::path kGolden = VV_SOURCE_DIR "/tests/inspect/golden";

// Each test gets its own process scope, module tree and temporary folder; Open fills tree_, and
// Save always writes dir_/report.txt.
class Report : public testing::Test {
 protected:
  // Adds a node with no parent and fills it with the fixture's exports; the node is what
  // SaveAsmCode later takes as the selected module, and a second call adds a sibling.
  PVirtualNode Open(const char* file) {
    const PVirtualNode module = tree_.AddChild(nullptr);
    LoadDllExports(CurrentProcess(), tree_, test::FixtureW(file), module);
    return module;
  }
  // Writes and then reads back the same path, so each call replaces the last report; the text
  // returned is the file's raw bytes, CR LF included.
  std::string Save(PVirtualNode module, bool withOpcode) {
    SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(dir_ / "report.txt"), withOpcode);
    return test::ReadText(dir_ / "report.txt");
  }

  ScopedProcess process_;
  TModuleTree tree_;
  test::TempDir dir_;
};

// Compares with a golden file; VV_REBASE=1 rewrites the golden file instead.
void ExpectGolden(const std::string& actual, const std::string& name) {
  const auto path = kGolden / name;
  // Only the variable's presence is tested, so even an empty value rewrites the golden file and
  // the comparison is skipped.
  if (std::getenv("VV_REBASE") != nullptr) {
    test::WriteBytes(path, std::vector<std::uint8_t>(actual.begin(), actual.end()));
    return;
  }
  EXPECT_EQ(actual, test::ReadText(path)) << "golden file " << path;
}

TEST_F(Report, MatchesTheGoldenReports) {
  const PVirtualNode basic = Open("basic.dll");
  const std::string withBytes = Save(basic, true);
  const std::string withoutBytes = Save(basic, false);
  ExpectGolden(withBytes, "basic.report");
  ExpectGolden(withoutBytes, "basic-no-bytes.report");
  // CR LF throughout, ending with the empty line of the last export.
  EXPECT_EQ(withBytes.substr(withBytes.size() - 4), "\r\n\r\n");
  // Only the first line break is checked here: its LF must come right after a CR.
  EXPECT_EQ(withBytes.find("\n"), withBytes.find("\r\n") + 1);
  // Name lines and empty lines are the same; only the listing lines differ.
  EXPECT_EQ(std::count(withBytes.begin(), withBytes.end(), '\n'),
            std::count(withoutBytes.begin(), withoutBytes.end(), '\n'));
  // A name that is valid text is written back as the table's own bytes.
  EXPECT_NE(withBytes.find("\r\nCaf\xC3\xA9\r\n"), std::string::npos);
}

TEST_F(Report, WritesOnlyTheSelectedModule) {
  const PVirtualNode abc = Open("abc.dll");
  // basic.dll becomes a sibling node; the expected text holds abc's three exports alone, each a
  // name line, lines of "instruction;hex bytes" and one empty line.
  Open("basic.dll");
  EXPECT_EQ(Save(abc, true),
            "Alpha\r\npush ebp;55\r\nmov ebp, esp;8BEC\r\npop ebp;5D\r\nret;C3\r\n\r\n"
            "Beta\r\nret;C3\r\n\r\n"
            "Gamma\r\nret 0x08;C20800\r\n\r\n");
}

TEST_F(Report, AModuleWithoutExportsGivesAnEmptyFile) {
  for (const char* file : {"ordinals.dll", "win64.dll"}) {
    SCOPED_TRACE(file);
    // The file already holds "old" each round, so an empty result shows it was replaced rather
    // than left.
    test::WriteBytes(dir_ / "report.txt", {'o', 'l', 'd'});
    EXPECT_EQ(Save(Open(file), true), "");
  }
}

TEST_F(Report, NoSelectedModuleWritesNothing) {
  // With no module selected the path is not even created.
  SaveAsmCode(CurrentProcess(), tree_, nullptr, test::Widen(dir_ / "report.txt"), true);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "report.txt"));
}

TEST_F(Report, ReplacesAnExistingFileAndKeepsItsMode) {
  // 10000 bytes is longer than the new report, so any tail left from the old file would show in
  // the comparison.
  test::WriteBytes(dir_ / "report.txt", std::vector<std::uint8_t>(10000, 'x'));
  ::chmod((dir_ / "report.txt").c_str(), 0640);
  EXPECT_EQ(Save(Open("abc.dll"), false),
            "Alpha\r\npush ebp\r\nmov ebp, esp\r\npop ebp\r\nret\r\n\r\n"
            "Beta\r\nret\r\n\r\nGamma\r\nret 0x08\r\n\r\n");
  struct stat st {};
  ::stat((dir_ / "report.txt").c_str(), &st);
  // The replacement carries over the old file's 0640 mode; the single folder entry below shows no
  // temporary file remains.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing of the temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(Report, WritesThroughASymbolicLink) {
  std::filesystem::create_directory(dir_ / "real");
  test::WriteBytes(dir_ / "real" / "target.txt", {'o', 'l', 'd'});
  std::filesystem::create_symlink(dir_ / "real" / "target.txt", dir_ / "link.txt");
  // The link must still be a link afterwards while its target gets the report, so the path is
  // followed to the real file before it is replaced.
  SaveAsmCode(CurrentProcess(), tree_, Open("abc.dll"), test::Widen(dir_ / "link.txt"), true);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(test::ReadText(dir_ / "real" / "target.txt").substr(0, 7), "Alpha\r\n");
}

TEST_F(Report, FailuresRaiseAnInputOutputErrorAndKeepTheOldFile) {
  const PVirtualNode module = Open("basic.dll");
  // A path in a folder that does not exist.
  EXPECT_THROW(
      SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(dir_ / "no" / "report.txt"), true),
      EInOutError);
  // A folder where the file should be.
  std::filesystem::create_directory(dir_ / "folder.txt");
  EXPECT_THROW(SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(dir_ / "folder.txt"), true),
               EInOutError);

  // Root passes permission checks, so the read-only case runs only for other users; the failed
  // save must leave "keep" untouched.
  if (::geteuid() != 0) {  // root may write anything
    test::WriteBytes(dir_ / "readonly.txt", {'k', 'e', 'e', 'p'});
    ::chmod((dir_ / "readonly.txt").c_str(), 0444);
    EXPECT_THROW(
        SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(dir_ / "readonly.txt"), true),
        EInOutError);
    EXPECT_EQ(test::ReadText(dir_ / "readonly.txt"), "keep");
  }
}

TEST_F(Report, AReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to someone else";
  test::WriteBytes(dir_ / "theirs.txt", {'o', 'l', 'd'});
  // These ids differ from root's; after replacement the file must still belong to them, not to the
  // user who wrote it.
  ASSERT_EQ(::chown((dir_ / "theirs.txt").c_str(), 4321, 8765), 0);
  SaveAsmCode(CurrentProcess(), tree_, Open("abc.dll"), test::Widen(dir_ / "theirs.txt"), true);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "theirs.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(test::ReadText(dir_ / "theirs.txt").substr(0, 7), "Alpha\r\n");
}

TEST_F(Report, OnlyARegularFileIsReplaced) {
  const PVirtualNode module = Open("abc.dll");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_ / "fifo.txt", dir_ / "to-fifo.txt");
  std::filesystem::create_symlink(dir_ / "loop-a.txt", dir_ / "loop-b.txt");
  std::filesystem::create_symlink(dir_ / "loop-b.txt", dir_ / "loop-a.txt");
  std::filesystem::create_symlink("/proc/self/fd/1", dir_ / "stdout.txt");
  // A fifo, a link to it, a two-link loop and a link to this process's standard output each raise
  // EInOutError, and afterwards each still has its own kind.
  for (const char* name : {"fifo.txt", "to-fifo.txt", "loop-a.txt", "stdout.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(dir_ / name), true),
                 EInOutError);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "fifo.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "to-fifo.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "loop-a.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "stdout.txt"));
  // Five entries: fifo.txt, to-fifo.txt, loop-a.txt, loop-b.txt and stdout.txt, so no temporary
  // file was left by any failed save.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 5);
}

TEST_F(Report, ANameStaysOneLineAndAReportStopsAtItsCeiling) {
  test::MiniPe pe;
  pe.code = {0xC3};
  pe.exports = {{"Two\r\nLines", 0}, {"Plain\\n", 0}, {"Third", 0}};
  test::WriteBytes(dir_ / "names.dll", test::BuildMiniPe(pe));
  const PVirtualNode module = tree_.AddChild(nullptr);
  LoadDllExports(CurrentProcess(), tree_, test::Widen(dir_ / "names.dll"), module);
  // A real CR LF in a name is written as the four characters backslash r backslash n, while a name
  // whose text already holds a backslash and n is written as it is.
  EXPECT_EQ(Save(module, false),
            "Two\\r\\nLines\r\nret\r\n\r\nPlain\\n\r\nret\r\n\r\n"
            "Third\r\nret\r\n\r\n");

  std::FILE* out = std::tmpfile();
  // The last argument is a ceiling of 4 lines; the expected text shows both first exports written
  // whole, 6 lines, then a closing note holding the ceiling 4 and the 1 export left out.
  WriteAsmReport(CurrentProcess(), out, u"tmp", tree_, module, false, {}, 4);
  std::rewind(out);
  char text[256] = {};
  // fread reads at most 255 bytes, so the terminator always lands inside the buffer; a longer
  // report would be cut and fail the comparison.
  text[std::fread(text, 1, sizeof text - 1, out)] = 0;
  std::fclose(out);
  EXPECT_STREQ(text,
               "Two\\r\\nLines\r\nret\r\n\r\nPlain\\n\r\nret\r\n\r\n"
               "; \xE6\x8A\xA5\xE5\x91\x8A\xE5\xB7\xB2\xE8\xBE\xBE 4 "
               "\xE8\xA1\x8C\xE7\x9A\x84\xE4\xB8\x8A\xE9\x99\x90, "
               "\xE5\x85\xB6\xE4\xBD\x99 1 \xE4\xB8\xAA\xE5\xAF\xBC\xE5\x87\xBA"
               "\xE6\x9C\xAA\xE5\x88\x97\xE5\x87\xBA.\r\n");
}

// Any number of workers writes the bytes one thread writes.
TEST_F(Report, WorkersWriteTheSingleThreadedBytes) {
  for (const char* file : {"basic.dll", "many.dll", "sled.dll", "fwd.dll"}) {
    SCOPED_TRACE(file);
    const PVirtualNode module = Open(file);
    std::string reports[3];
    const unsigned workers[] = {1, 2, 7};
    // Reports for 1, 2 and 7 workers must match byte for byte, so the output order cannot depend
    // on how many workers made the parts.
    for (int i = 0; i < 3; ++i) {
      std::FILE* out = std::tmpfile();
      WriteAsmReport(CurrentProcess(), out, u"tmp", tree_, module, true, {}, kMaxReportLines,
                     workers[i]);
      // The stream stands at its end after writing, so ftell gives the report's length.
      reports[i].resize(static_cast<std::size_t>(std::ftell(out)));
      std::rewind(out);
      ASSERT_EQ(std::fread(reports[i].data(), 1, reports[i].size(), out), reports[i].size());
      std::fclose(out);
    }
    EXPECT_GT(reports[0].size(), 0u);
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(reports[2], reports[0]);
  }
}

TEST_F(Report, AReportStoppedHalfWayLeavesTheOldFileIntact) {
  const PVirtualNode module = Open("many.dll");
  test::WriteBytes(dir_ / "report.txt", {'o', 'l', 'd'});
  // With integer halving a total of 7 throws at done 3; the EAbort leaves SaveAsmCode, and the old
  // file stays alone in the folder.
  const ReportProgress stopAtHalf = [](std::uint32_t done, std::uint32_t total) {
    if (done == total / 2) throw EAbort();
  };
  EXPECT_THROW(SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(dir_ / "report.txt"), true,
                           stopAtHalf),
               EAbort);
  EXPECT_EQ(test::ReadText(dir_ / "report.txt"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(Report, AWriteThatFailsHalfWayLeavesTheOldFileIntact) {
  const PVirtualNode module = Open("sled.dll");  // a report of about 170 kB
  test::WriteBytes(dir_ / "report.txt", {'o', 'l', 'd'});
  // A file size limit stands in for a full disk: writes past it fail.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  // 64 KiB against a report of about 170 kB, so the limit is hit part way through.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  EXPECT_THROW(SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(dir_ / "report.txt"), true),
               EInOutError);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);

  // The limit and the signal are restored before these reads; the old text and a single entry show
  // the partly written report was dropped.
  EXPECT_EQ(test::ReadText(dir_ / "report.txt"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

// A file with more than one name is written in place, so every name sees
// the new report; a report stopped before it reaches the file leaves it.
TEST_F(Report, AFileWithOtherNamesKeepsThem) {
  test::WriteBytes(dir_ / "report.txt", {'o', 'l', 'd'});
  std::filesystem::create_hard_link(dir_ / "report.txt", dir_ / "other-name.txt");
  const PVirtualNode module = Open("abc.dll");  // a report under a megabyte
  const ReportProgress stopAtTheLast = [](std::uint32_t done, std::uint32_t total) {
    // Throws once every export is done, which by the comment above is still before the file is
    // reached, so the other name keeps "old".
    if (done == total) throw EAbort();
  };
  EXPECT_THROW(SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(dir_ / "report.txt"), true,
                           stopAtTheLast),
               EAbort);
  EXPECT_EQ(test::ReadText(dir_ / "other-name.txt"), "old");

  const std::string report = Save(module, true);
  EXPECT_EQ(report.substr(0, 7), "Alpha\r\n");
  // Written in place, both names see the same new report, the link count stays 2 and no third
  // entry appears.
  EXPECT_EQ(test::ReadText(dir_ / "other-name.txt"), report);
  EXPECT_EQ(std::filesystem::hard_link_count(dir_ / "report.txt"), 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

// A file the user may write in a folder the user may not is written in
// place. Run in a child as an ordinary user, for whom permissions hold.
TEST_F(Report, AFileInAFolderTheUserCannotWriteIsWrittenInPlace) {
  const PVirtualNode module = Open("abc.dll");
  const std::filesystem::path folder = dir_ / "closed";
  std::filesystem::create_directory(folder);
  test::WriteBytes(folder / "report.txt", {'o', 'l', 'd'});
  const bool root = ::geteuid() == 0;
  // As root the test opens dir_ to all and gives the file to id 65534, so the child, after taking
  // that id, may write the file but not its read-and-enter-only folder.
  if (root) {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    ASSERT_EQ(::chown((folder / "report.txt").c_str(), 65534, 65534), 0);
  }
  std::filesystem::permissions(
      folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const pid_t child = ::fork();
  if (child == 0) {
    // Groups and gid are dropped before uid, since once the uid changes a process without root can
    // no longer change them; exit code 2 marks this failing.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    // _exit ends the child without running exit handlers or the test framework's teardown; 1 means
    // the save raised, 0 that it worked.
    try {
      SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(folder / "report.txt"), false);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Write access is given back before any expectation, so the folder is writable again whatever
  // the child did.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(test::ReadText(folder / "report.txt").substr(0, 7), "Alpha\r\n");
  // One entry: the report was written in place with no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// A library whose file changed after it was loaded gives no report: the
// save fails naming it, and the old report stays.
TEST_F(Report, ALibraryChangedWhileListedFailsTheReport) {
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
  } cases[] = {
      {"truncated", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0x400); }},
      {"rewritten",
       [](const std::filesystem::path& p) {
         std::filesystem::last_write_time(
             p, std::filesystem::last_write_time(p) + std::chrono::seconds(5));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dll = dir_ / (std::string(c.what) + ".dll");
    std::filesystem::copy_file(test::Fixture("basic.dll"), dll);
    auto base = process_.get().Load(dll);
    ASSERT_TRUE(base);
    const PVirtualNode module = tree_.AddChild(nullptr);
    ListModuleExports(tree_, process_.get(), base.value(), test::Widen(dll), module);
    c.change(dll);
    test::WriteBytes(dir_ / "report.txt", {'o', 'l', 'd'});
    try {
      SaveAsmCode(CurrentProcess(), tree_, module, test::Widen(dir_ / "report.txt"), true, {},
                  false, base.value());
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      // The message must hold the library's own path followed by ": the file", so the error names
      // the changed library rather than the report.
      EXPECT_NE(std::string(e.what()).find(dll.string() + ": the file"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(test::ReadText(dir_ / "report.txt"), "old");
    // The library is removed so the count finds only report.txt; each case uses its own library
    // name.
    std::filesystem::remove(dll);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
  }
}

}  // namespace
}  // namespace vv

// Under a zh_CN.GBK locale: file names are GBK bytes, the C library speaks
// GBK, and every text still reaches the user right.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "inspect/AsmReport.h"
#include "inspect/ExportEnumeration.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/FileName.h"
#include "tests/support/Fixtures.h"

namespace vv {
namespace {

const std::string kHelloGbk = "\xC4\xE3\xBA\xC3";  // "你好"

class GbkLocale : public testing::Test {
 protected:
  void SetUp() override {
    if (AnsiCodeSet() != "GBK")
      GTEST_SKIP() << "no zh_CN.GBK locale here (localedef -i zh_CN -f GBK zh_CN.GBK)";
  }
};

TEST_F(GbkLocale, ASaveErrorNamesTheFileAndTheReasonReadably) {
  ScopedProcess process;
  TModuleTree tree;
  const PVirtualNode module = tree.AddChild(nullptr);
  LoadDllExports(CurrentProcess(), tree, test::FixtureW("abc.dll"), module);
  test::TempDir dir;
  const std::string target = (dir / "missing" / (kHelloGbk + ".txt")).string();
  try {
    SaveAsmCode(CurrentProcess(), tree, module, FileNameToUnicode(target), true);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    // The window shows the message as UTF-8; the tool converts it to GBK.
    const std::u16string text = Utf8ToUtf16(e.what());
    EXPECT_NE(text.find(u"你好.txt"), std::u16string::npos);
    EXPECT_NE(text.find(u"没有那个文件或目录"), std::u16string::npos);
    EXPECT_EQ(text.find(u'\uFFFD'), std::u16string::npos);
  }
}

// A listing's comment lines: the words converted apart and kept, the
// numbers between them as they are, and GBK's own bytes for a character it
// cannot hold ('?').
TEST_F(GbkLocale, CommentLinesAreGbkWordByWord) {
  for (int time = 0; time < 2; ++time) {
    EXPECT_EQ(UnicodeToAnsi(u"; ---- 间隔 16 字节 ----"),
              "; ---- \xBC\xE4\xB8\xF4 16 \xD7\xD6\xBD\xDA ----");
    EXPECT_EQ(UnicodeToAnsi(u"你好 \u0E01 你好"), kHelloGbk + " ? " + kHelloGbk);
  }
}

TEST_F(GbkLocale, TheToolTakesGbkFileNamesAndSpeaksGbk) {
  test::TempDir dir;
  std::filesystem::copy_file(test::Fixture("abc.dll"), dir / (kHelloGbk + ".dll"));
  const std::string tool = std::string(VV_BIN_DIR) + "/vevarezuroz-report";
  const std::string out = (dir / "out").string();
  const std::string list =
      tool + " --exports '" + (dir / (kHelloGbk + ".dll")).string() + "' >" + out;
  EXPECT_EQ(std::system(list.c_str()), 0);
  EXPECT_EQ(test::ReadText(dir / "out").substr(0, 15), "10001000\tAlpha\n");

  const std::string missing =
      tool + " --exports '" + (dir / (kHelloGbk + "2.dll")).string() + "' 2>" + out;
  EXPECT_NE(std::system(missing.c_str()), 0);
  // "无法加载 " in GBK, then the name as its own bytes.
  EXPECT_EQ(test::ReadText(dir / "out").substr(0, 9), "\xCE\xDE\xB7\xA8\xBC\xD3\xD4\xD8 ");
  EXPECT_NE(test::ReadText(dir / "out").find(kHelloGbk + "2.dll"), std::string::npos);
}

}  // namespace
}  // namespace vv

int main(int argc, char** argv) {
  // The locale of a user on a GBK desktop; the tool inherits it.
  setenv("LANG", "zh_CN.GBK", 1);
  unsetenv("LC_ALL");
  std::setlocale(LC_ALL, "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

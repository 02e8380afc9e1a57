// Readable C++ names: the expected texts are what llvm-undname-14 and
// llvm-cxxfilt-14 print for the same names (mingw's forms through
// `llvm-cxxfilt-14 -_` and without the "@N" suffix).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "inspect/Demangle.h"
#include "platform/text/AnsiCodePage.h"
#include "tests/support/Child.h"
#include "tests/support/MangledBombs.h"

namespace vv {
namespace {

struct Case {
  const char* name;
  const char* expected;  // empty: shown as it is
};

class DemangleTest : public ::testing::TestWithParam<Case> {};

TEST_P(DemangleTest, GivesLlvmToolsText) {
  const Case& c = GetParam();
  EXPECT_EQ(Utf16ToUtf8(DemangledName(c.name)), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, DemangleTest,
    ::testing::Values(
        // Microsoft scheme.
        Case{"?Func@@YAHH@Z", "int __cdecl Func(int)"},
        Case{"??0Widget@ui@@QAE@ABV01@@Z",
             "public: __thiscall ui::Widget::Widget(class ui::Widget const &)"},
        Case{"?get@?$vector@H@std@@QBEABHI@Z",
             "public: int const & __thiscall std::vector<int>::get(unsigned int) const"},
        Case{"??_7Widget@@6B@", "const Widget::`vftable'"}, Case{"?x@@3HA", "int x"},
        Case{"??2@YAPAXI@Z", "void * __cdecl operator new(unsigned int)"},
        Case{"?f@@YGXPAU?$pair@HN@std@@@Z", "void __stdcall f(struct std::pair<int, double> *)"},
        // Tables of a class for one of its bases: the `{for …}` list ends
        // with an '@' of its own.
        Case{"??_7Derived@@6BBase@@@", "const Derived::`vftable'{for `Base'}"},
        Case{"??_8fstream@@7Bistream@@@", "const fstream::`vbtable'{for `istream'}"},
        Case{"??_8?$basic_iostream@DU?$char_traits@D@std@@@std@@7B?$basic_istream@DU?$char_"
             "traits@D@std@@@1@@",
             "const std::basic_iostream<char, struct std::char_traits<char>>::`vbtable'{for "
             "`std::basic_istream<char, struct std::char_traits<char>>'}"},
        // Itanium scheme, as libstdc++ exports it.
        Case{"_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE6appendEPKc",
             "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> "
             ">::append(char const*)"},
        Case{"_ZNSsC1ERKSs",
             "std::basic_string<char, std::char_traits<char>, std::allocator<char> "
             ">::basic_string(std::string const&)"},
        Case{"_ZSt4cout", "std::cout"},
        Case{"_ZNKSt5ctypeIwE8do_widenEc", "std::ctype<wchar_t>::do_widen(char) const"},
        Case{"_ZTVN10__cxxabiv117__class_type_infoE", "vtable for __cxxabiv1::__class_type_info"},
        Case{"_Z1fIJidEEvDpT_", "void f<int, double>(int, double)"},
        Case{"_Z3foo.constprop.0", "foo (.constprop.0)"},
        // mingw's i686 forms: the object's extra underscore, stdcall's "@N".
        Case{"__Z3fooi", "foo(int)"}, Case{"_Z3fooi@4", "foo(int)"},
        Case{"_ZN5Shape4areaEv@4", "Shape::area()"},
        // Names that do not demangle, or are no C++ names at all.
        Case{"?Bad@@YA", ""}, Case{"?Func@@YAHH@Zjunk", ""}, Case{"??_7Derived@@6BBase@@@junk", ""},
        Case{"??_7Derived@@6BBase@@@@", ""}, Case{"??_7Widget@@6B@@", ""}, Case{"?x@@3HA@", ""},
        Case{"_ZN3Bad", ""}, Case{"_Zx", ""}, Case{"_Z3fooi@", ""}, Case{"CreateFileW", ""},
        Case{"_ZNIEV\xCF\xACU?$", ""},  // an empty list before any node is made
        Case{"i", ""},                  // a bare type is no symbol
        Case{"_exit", ""}, Case{"@fastcall@8", ""}, Case{"", ""}));

// Back-references let a short name print exponentially long text: each
// level below is a function pointer taking the previous level twice.
std::string DoublingItanium(int levels) {
  static const char* const kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name = "_Z1fPFvvE";
  std::string previous = "S0_";
  for (int i = 1; i <= levels; ++i) {
    name += "PFv" + previous + previous + "E";
    std::string id;
    for (int n = 2 * i; n != 0; n /= 36) id.insert(id.begin(), kDigits[n % 36]);
    previous = "S" + id + "_";
  }
  return name;
}

// The Microsoft scheme's ten back-references, used the same way; the last
// level is then passed `repeats` times.
std::string DoublingMicrosoft(int levels, int repeats) {
  std::string name = "?f@@YAXP6AXXZ";
  for (int i = 0; i < levels; ++i) name += "P6AX" + std::to_string(i) + std::to_string(i) + "@Z";
  return name + std::string(repeats, static_cast<char>('0' + levels)) + "@Z";
}

// A demangler without bounds fails within a gigabyte of the child's own.
constexpr unsigned long kSpaceLimit = test::kAddressSanitizer ? 0 : 1ul << 30;

TEST(DemangleLimits, NamesThatDoubleTheirTextCostLittleAndStayMangled) {
  // A few levels print what llvm-cxxfilt-14 and llvm-undname-14 print.
  EXPECT_EQ(Utf16ToUtf8(DemangledName(test::DoublingTemplatesItanium(3))),
            "void f<A, B<f, f>, B<B<f, f>, B<f, f> >, B<B<B<f, f>, B<f, f> >, "
            "B<B<f, f>, B<f, f> > > >(A)");
  EXPECT_EQ(Utf16ToUtf8(DemangledName(test::DoublingTemplatesMicrosoft(2))),
            "void __cdecl f(class B<class B<struct A, struct A>, class B<struct A, "
            "struct A>>)");
  // Thirty levels would print gigabytes (the Itanium name through a
  // template's arguments, which the bound of the tree must count; the
  // Microsoft one already while it is parsed). They stay mangled, and
  // demangling them costs what demangling a plain name does, give or take
  // the 64 MiB a name may cost.
  const std::vector<std::string> bombs = {
      test::DoublingTemplatesItanium(29), test::DoublingTemplatesMicrosoft(25),
      test::DoublingTemplatesMicrosoft(30), DoublingItanium(40), DoublingMicrosoft(9, 5000)};
  ASSERT_EQ(bombs[0].size(), 327u);
  ASSERT_EQ(bombs[1].size(), 263u);
  const long plain =
      test::ChildPeakKiB([] { return !DemangledName("?Func@@YAHH@Z").empty(); }, kSpaceLimit);
  ASSERT_GT(plain, 0);
  for (const std::string& name : bombs) {
    SCOPED_TRACE(name.substr(0, 40));
    const long peak = test::ChildPeakKiB([&] { return DemangledName(name).empty(); }, kSpaceLimit);
    ASSERT_GT(peak, 0) << "the child failed or was ended";
    EXPECT_LE(peak - plain, 64 * 1024);
  }
}

TEST(DemangleLimits, BackReferencesThatExplodeAreLeftMangled) {
  // Five levels print what llvm-cxxfilt-14 prints, twelve times the name's
  // length; eight would print 150 times its length, forty a terabyte.
  EXPECT_EQ(DemangledName(DoublingItanium(5)).size(), 1327u);
  EXPECT_EQ(DemangledName(DoublingItanium(8)), u"");
  EXPECT_EQ(DemangledName(DoublingItanium(40)), u"");
  EXPECT_EQ(DemangledName(DoublingMicrosoft(4, 2)).size(), 2534u);  // as llvm-undname-14
  EXPECT_EQ(DemangledName(DoublingMicrosoft(9, 5000)), u"");
}

TEST(DemangleLimits, DeepAndLongNames) {
  // Deep nesting within the length limit demangles; beyond it the name
  // stays as it is.
  const std::size_t depth = kMaxMangledNameLength / 4 - 4;
  std::string nested = "_Z1f";
  for (std::size_t i = 0; i < depth; ++i) nested += "PFv";
  nested += "v" + std::string(depth, 'E');
  ASSERT_LE(nested.size(), kMaxMangledNameLength);
  EXPECT_FALSE(DemangledName(nested).empty());
  EXPECT_EQ(DemangledName("_Z1f" + std::string(kMaxMangledNameLength, 'P') + "i"), u"");
  // The same on one thread for a whole table, whose failures come back.
  std::u16string inBatch;
  EXPECT_TRUE(WithDemanglingStack([&] { inBatch = DemangledName(nested); }));
  EXPECT_EQ(inBatch, DemangledName(nested));
  EXPECT_THROW(WithDemanglingStack([] { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(DemangledName(std::string("_Z3fooi\0x", 9)), u"");
}

TEST(DemangleLimits, LongChainsDemangleInFull) {
  // Two thousand pointers make a tree two thousand levels deep, which the
  // bound walks as well as the printer prints it.
  EXPECT_EQ(Utf16ToUtf8(DemangledName("_Z1f" + std::string(2000, 'P') + "i")),
            "f(int" + std::string(2000, '*') + ")");
  std::string pointers;
  for (int i = 0; i < 2000; ++i) pointers += "PA";
  EXPECT_EQ(Utf16ToUtf8(DemangledName("?f@@YAX" + pointers + "H@Z")),
            "void __cdecl f(int " + std::string(2000, '*') + ")");
}

// A name deeper than a thread's own stack holds goes to a thread with a
// deeper one, kept for the next: a table of long names starts one thread,
// not one per name, and each worker has its own, so workers still demangle
// side by side.
TEST(DemanglingStack, OneDeepThreadPerWorkerNotPerName) {
  const std::string deep = "_Z1f" + std::string(2000, 'P') + "i";  // past 8 MiB at 8 KiB a byte
  const std::string deepText = "f(int" + std::string(2000, '*') + ")";
  const std::string longer = "_Z1f" + std::string(300, 'P') + "i";  // within a thread's 8 MiB
  auto demangleAll = [&](const std::string& name, const std::string& text, int times) {
    for (int i = 0; i < times; ++i)
      if (Utf16ToUtf8(DemangledName(name)) != text) return false;
    return true;
  };

  std::size_t started = DemanglingThreadsStarted();
  std::thread([&] {
    EXPECT_TRUE(demangleAll(longer, "f(int" + std::string(300, '*') + ")", 200));
    EXPECT_EQ(DemanglingThreadsStarted(), started);
    EXPECT_TRUE(demangleAll(deep, deepText, 40));
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(WithDemanglingStack([&] { EXPECT_TRUE(demangleAll(deep, deepText, 10)); }));
    EXPECT_EQ(DemanglingThreadsStarted(), started + 1);
  }).join();

  started = DemanglingThreadsStarted();
  std::vector<std::thread> workers;
  bool same[2] = {false, false};
  for (bool& result : same) workers.emplace_back([&] { result = demangleAll(deep, deepText, 40); });
  for (std::thread& worker : workers) worker.join();
  EXPECT_TRUE(same[0] && same[1]);
  EXPECT_EQ(DemanglingThreadsStarted(), started + 2);
}

TEST(DemangleLimits, BytesAboveAsciiGoThroughTheCodePage) {
  // An identifier of raw bytes: decoded like the name itself, an invalid
  // byte becoming U+FFFD rather than vanishing.
  EXPECT_EQ(DemangledName("_Z3\xC3\xA9tv"), AnsiToUnicode("\xC3\xA9t()"));
  EXPECT_EQ(DemangledName("_Z2\xFF"
                          "av"),
            AnsiToUnicode("\xFF"
                          "a()"));
}

}  // namespace
}  // namespace vv

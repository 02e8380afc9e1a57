// Readable C++ names: the expected texts are what llvm-undname-14 and
// llvm-cxxfilt-14 print for the same names (mingw's forms through
// `llvm-cxxfilt-14 -_` and without the "@N" suffix).

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "inspect/Demangle.h"
#include "platform/text/AnsiCodePage.h"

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
        Case{"?Bad@@YA", ""}, Case{"?Func@@YAHH@Zjunk", ""}, Case{"_ZN3Bad", ""}, Case{"_Zx", ""},
        Case{"_Z3fooi@", ""}, Case{"CreateFileW", ""}, Case{"i", ""},  // a bare type is no symbol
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

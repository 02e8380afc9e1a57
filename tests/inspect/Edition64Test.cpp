// The 64-bit edition's process: PE32+ images mapped, relocated with DIR64
// fix-ups, forwarders followed, and their code listed in 64-bit mode.

#include <gtest/gtest.h>

#include <cstdio>

#include "inspect/Edition.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/PublicUnit.h"
#include "platform/loader/Process.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Listings.h"
#include "tests/support/MiniPe.h"

namespace vv {
namespace {

// Its listings sit with the 32-bit ones, case by case, in ListingTest.cpp.
class Process64 : public testing::Test {
 protected:
  ScopedProcess process_{kPe32Plus};
};

TEST_F(Process64, TwoImagesWithOneBaseEachNameTheirOwnData) {
  const HMODULE first = LoadLibraryW(test::FixtureW("basic64.dll"));
  const HMODULE second = LoadLibraryW(test::FixtureW("basic64b.dll"));
  ASSERT_EQ(first, 0x180000000u);
  ASSERT_NE(second, 0u);
  ASSERT_NE(second, first);
  for (HMODULE base : {first, second}) {
    SCOPED_TRACE(base);
    const FARPROC value = GetProcAddress(base, "Value");
    char text[32];
    std::snprintf(text, sizeof text, "mov rax, 0x%llX", static_cast<unsigned long long>(value));
    EXPECT_EQ(test::ListAt(GetProcAddress(base, "AbsLoad"), false)[0],
              std::u16string(text, text + std::strlen(text)));
    EXPECT_EQ(test::ListAt(GetProcAddress(base, "RipLoad"), false)[0],
              u"mov eax, [" + test::AddressText(value, kPe32Plus) + u"]");
    auto bytes = CurrentProcess().Memory().read(value, 4);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes->le32(0), 42u);
  }
}

TEST_F(Process64, FollowsForwardersAndOrdinals) {
  const HMODULE fwd = LoadLibraryW(test::FixtureW("fwd64.dll"));
  const HMODULE basic = LoadLibraryW(test::FixtureW("basic64.dll"));
  ASSERT_NE(fwd, 0u);
  struct Case {
    const char* name;
    FARPROC expected;
  };
  const Case cases[] = {
      {"FwdAlpha", GetProcAddress(basic, "Alpha")},
      {"FwdCase", GetProcAddress(basic, "Beta")},
      {"FwdOrdinal", GetProcAddress(basic, "Gamma")},
      {"FwdMissing", 0},
      {"FwdCycle", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetProcAddress(fwd, c.name), c.expected);
  }
  // Ordinal only: "Hidden" has no name, ordinal 20.
  EXPECT_EQ(CurrentProcess().GetProcAddressByOrdinal(basic, 20), GetProcAddress(basic, "Gamma"));
}

TEST(Processes, EachKindLoadsOnlyItsOwnImages) {
  {
    ScopedProcess process(kPe32Plus);
    EXPECT_EQ(LoadLibraryW(test::FixtureW("abc.dll")), 0u);
    EXPECT_NE(CurrentProcess().LastError().find("64-bit"), std::string::npos);
  }
  ScopedProcess process(kPe32);
  EXPECT_EQ(LoadLibraryW(test::FixtureW("basic64.dll")), 0u);
}

TEST(Editions, ProbeAndRefuseTheOtherKind) {
  EXPECT_TRUE(kEdition32.Refuses(test::FixtureW("basic64.dll")));
  EXPECT_FALSE(kEdition32.Refuses(test::FixtureW("abc.dll")));
  EXPECT_TRUE(kEdition64.Refuses(test::FixtureW("abc.dll")));
  EXPECT_FALSE(kEdition64.Refuses(test::FixtureW("basic64.dll")));
  EXPECT_FALSE(kEdition64.Refuses(test::FixtureW("missing.dll")));  // the loader says why
  EXPECT_EQ(EditionForMachine(0x014C), &kEdition32);
  EXPECT_EQ(EditionForMachine(0x8664), &kEdition64);
  EXPECT_EQ(EditionForMachine(0xAA64), &kEdition64);  // beside x64, in one process
}

// Images no linker writes: a preferred base near the top of the 64-bit
// space, and one whose end would pass 2^64, load elsewhere and list.
TEST(Processes, ImagesAtTheTopOfThe64BitSpaceAreMovedBelowItsLimit) {
  for (std::uint64_t imageBase :
       {0xFFFFFFFFFFFF0000ull, 0x00007FFFFFFF0000ull, 0x8000000000000000ull}) {
    SCOPED_TRACE(imageBase);
    test::MiniPe pe;
    pe.pe64 = true;
    pe.imageBase = imageBase;
    pe.code = {0x90, 0xC3};
    pe.exports = {{"Top", 0}};
    const auto bytes = test::BuildMiniPe(pe);
    ScopedProcess process(kPe32Plus);
    auto base = process.get().LoadImage(ByteView(bytes.data(), bytes.size()));
    ASSERT_TRUE(base);
    EXPECT_LT(base.value(), kPe32Plus.addressLimit);
    EXPECT_EQ(test::ListAt(process.get().GetProcAddress(base.value(), "Top"), false),
              (TStrings{u"nop", u"ret"}));
  }
}

}  // namespace
}  // namespace vv

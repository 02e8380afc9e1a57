// Every read of outside bytes goes through ByteView; its checks must hold at
// the edges, where a wrapped sum would let a read escape.

#include <gtest/gtest.h>

#include <limits>

#include "platform/loader/ByteView.h"

namespace vv {
namespace {

TEST(ByteView, ChecksEveryReadAgainstItsSize) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 'a', 'b', 0, 'c'};
  const ByteView v(bytes, sizeof bytes);
  constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();

  EXPECT_EQ(v.le32(0), 0x04030201u);
  EXPECT_EQ(v.le16(3), 0x6104u);
  EXPECT_EQ(v.le32(4), 0x63006261u);
  EXPECT_FALSE(v.le32(5));
  EXPECT_FALSE(v.le16(kHuge));
  EXPECT_TRUE(v.sub(8, 0));
  EXPECT_FALSE(v.sub(1, kHuge));
  EXPECT_FALSE(v.sub(kHuge, 1));
  EXPECT_TRUE(v.tail(8).empty());
  EXPECT_TRUE(v.tail(kHuge).empty());
  EXPECT_EQ(v.prefix(kHuge).size(), 8u);

  EXPECT_EQ(v.cstring(4, 100), "ab");
  EXPECT_FALSE(v.cstring(4, 2));    // no NUL within the limit
  EXPECT_FALSE(v.cstring(7, 100));  // no NUL before the end
  EXPECT_FALSE(v.cstring(8, 100));
}

}  // namespace
}  // namespace vv

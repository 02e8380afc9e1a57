// The tests read and write 8-bit text as UTF-8, whatever the caller's locale.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::setlocale(LC_ALL, "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

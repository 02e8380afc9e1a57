// Tests of widgets run on the offscreen platform with the application object
// the program has.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "platform/winapi/Application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef VV_TEST_LANGUAGE
  setenv("LANG", VV_TEST_LANGUAGE, 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
#endif
  testing::InitGoogleTest(&argc, argv);
  vv::TApplication application(argc, argv);
  std::setlocale(LC_ALL, "C.UTF-8");
  return RUN_ALL_TESTS();
}

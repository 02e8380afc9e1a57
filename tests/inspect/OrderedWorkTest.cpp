#include "inspect/OrderedWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace vv {
namespace {

using namespace std::chrono_literals;

std::size_t Size(const std::string& part) { return part.size(); }

// One item that takes long to make must not stop the other workers: they
// go on as far as the weight allows, well past a few items each.
TEST(OrderedWork, OneSlowItemDoesNotHoldTheOthersBack) {
  std::atomic<std::size_t> made{0};
  std::atomic<bool> othersWentOn{false};
  OrderedWork<std::string> work(200, 2, {1000, 1 << 20}, Size, [&] {
    return [&](std::size_t i, std::string& part) {
      if (i == 0) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (made.load() < 100 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(1ms);
        othersWentOn = made.load() >= 100;
      }
      part = std::to_string(i);
      ++made;
    };
  });
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(work.Take(i), std::to_string(i));
  EXPECT_TRUE(othersWentOn);
}

// What waits for the consumer weighs no more than the limit plus what the
// workers had begun when it was reached.
TEST(OrderedWork, WhatRunsAheadIsBoundedByItsWeight) {
  std::atomic<std::size_t> made{0};
  OrderedWork<std::string> work(100, 2, {1000, 5000}, Size, [&] {
    return [&](std::size_t, std::string& part) {
      part.assign(1000, 'x');
      ++made;
    };
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(made.load(), 5u + 2u);
  EXPECT_GE(made.load(), 5u);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(work.Take(i).size(), 1000u);
}

TEST(OrderedWork, WhatAWorkerRaisesReachesTheConsumerAtThatItem) {
  for (unsigned workers : {1u, 2u, 4u}) {
    OrderedWork<std::string> work(50, workers, {8, 1 << 20}, Size, [] {
      return [](std::size_t i, std::string& part) {
        if (i == 20) throw std::runtime_error("item 20");
        part = std::to_string(i);
      };
    });
    for (std::size_t i = 0; i < 20; ++i) ASSERT_EQ(work.Take(i), std::to_string(i)) << workers;
    EXPECT_THROW(work.Take(20), std::runtime_error) << workers;
  }
}

}  // namespace
}  // namespace vv

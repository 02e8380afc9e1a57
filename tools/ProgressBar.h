#pragma once
// The tool's progress bar on standard error.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace vv {

// A bar on standard error for reports that take a while, when a person is
// watching the terminal.
class ProgressBar {
 public:
  ProgressBar() : enabled_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
  ~ProgressBar() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void operator()(std::uint32_t done, std::uint32_t total) {
    if (!enabled_ || total == 0) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500)) return;
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total) return;
    last_ = now;
    shown_ = true;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(std::uint64_t{done} * kWidth / total);
    std::fprintf(stderr, "\r[%.*s%*s] %3u%% %u/%u", filled,
                 "########################################", kWidth - filled, "",
                 static_cast<unsigned>(std::uint64_t{done} * 100 / total), done, total);
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace vv

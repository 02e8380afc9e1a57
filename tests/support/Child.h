#pragma once
// What a piece of work costs when it runs alone: peak resident memory of a
// child process that runs it, a measure that does not depend on the
// machine's speed. Header-only, for the tests and the benchmarks alike.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace vv::test {

// AddressSanitizer reserves terabytes of address space for its shadow and
// keeps freed memory in quarantine: memory figures mean nothing under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Peak resident memory (KiB) of a child that runs `work`, which returns
// whether its own checks passed; -1 when they did not or the child was
// ended. With `addressSpaceLimit`, the child may map at most that many
// bytes beyond what it holds at the start, so work without bounds fails
// there instead of taking the machine's memory (not under AddressSanitizer,
// which reserves terabytes for its shadow).
inline long ChildPeakKiB(const std::function<bool()>& work, unsigned long addressSpaceLimit = 0) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (addressSpaceLimit != 0) {
      long pages = 0;  // what the child's address space holds already
      if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
      }
      const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + addressSpaceLimit;
      const rlimit space{limit, limit};
      if (pages == 0 || ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(2);
    }
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

}  // namespace vv::test

#include "inspect/PendingFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace vv {

namespace {

// The temporary files a signal handler must remove. Fixed storage: the
// handler may only read memory that nobody frees under it.
constexpr int kSlots = 16;
struct Slot {
  std::atomic<bool> used{false};
  char path[PATH_MAX] = {};
};
std::array<Slot, kSlots> g_slots;
std::mutex g_slotsMutex;

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, 3> g_previous;

void RemovePendingFiles(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  for (Slot& slot : g_slots)
    if (slot.used.load()) ::unlink(slot.path);
  errno = saved;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& before = g_previous[i];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
      before.sa_sigaction(sig, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(sig);
    } else {
      // End the process as the signal would have.
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    }
  }
}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) continue;
      // A signal the process ignores (nohup) stays ignored.
      if ((g_previous[i].sa_flags & SA_SIGINFO) == 0 && g_previous[i].sa_handler == SIG_IGN)
        continue;
      struct sigaction action {};
      action.sa_sigaction = RemovePendingFiles;
      action.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&action.sa_mask);
      ::sigaction(kSignals[i], &action, nullptr);
    }
  });
}

int Claim(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  std::lock_guard lock(g_slotsMutex);
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].used.load()) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].used.store(true);
    return i;
  }
  return -1;  // more saves at once than slots: this one is not cleaned up on a signal
}

void Release(int slot) {
  if (slot < 0) return;
  std::lock_guard lock(g_slotsMutex);
  g_slots[slot].used.store(false);
}

}  // namespace

PendingFile::PendingFile(const std::filesystem::path& target, const std::function<void(int)>& fail)
    : target_(target) {
  InstallHandlers();
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // Signals wait while the name is created and registered, so none can fall
  // between the two.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  for (int sig : kSignals) sigaddset(&blocked, sig);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  const int fd = ::mkstemp(pattern.data());
  const int error = errno;
  if (fd >= 0) {
    temp_ = pattern;
    slot_ = Claim(temp_);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) fail(error);

  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    // No destructor runs for a constructor that throws: clean up here.
    const int fdopenError = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    Release(slot_);
    fail(fdopenError);
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

PendingFile::~PendingFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  Release(slot_);
}

int PendingFile::Commit(mode_t mode, const struct stat* owner) {
  if (std::fflush(file_) != 0) return errno;
  // The replaced file's owner stays its owner when the process may say so
  // (root saving over a user's report); otherwise the new file is ours.
  if (owner != nullptr && ::fchown(::fileno(file_), owner->st_uid, owner->st_gid) != 0 &&
      ::fchown(::fileno(file_), static_cast<uid_t>(-1), owner->st_gid) != 0) {
    // Neither owner nor group could be kept: the file is the saver's.
  }
  if (::fchmod(::fileno(file_), mode) != 0 || ::fsync(::fileno(file_)) != 0) return errno;
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) return errno;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno;
  temp_.clear();
  return 0;
}

}  // namespace vv

#include "inspect/PendingFile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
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

namespace {

// The stream of a report written in place: the old file is truncated only
// when the first bytes of the report reach it, so a report that fails before
// it has filled the stream's buffer leaves the old file as it was.
struct InPlace {
  int fd;
  bool truncated = false;
};

ssize_t WriteInPlace(void* cookie, const char* data, std::size_t size) {
  auto* file = static_cast<InPlace*>(cookie);
  if (!file->truncated) {
    if (::ftruncate(file->fd, 0) != 0) return -1;
    file->truncated = true;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(file->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int CloseInPlace(void* cookie) {
  auto* file = static_cast<InPlace*>(cookie);
  const int result = ::close(file->fd);
  delete file;
  return result;
}

}  // namespace

PendingFile::PendingFile(const std::filesystem::path& target, const std::function<void(int)>& fail)
    : target_(target) {
  InstallHandlers();
  // A file with other names keeps them only if it is written in place: a
  // new file renamed over this name would leave the others on the old one.
  struct stat st {};
  const bool existing = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (existing && st.st_nlink > 1) {
    OpenInPlace(fail);
    return;
  }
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
  if (fd < 0) {
    // No file can be made beside it (a folder the user may not write, a
    // name with no room for the suffix): a file the user may write is
    // written in place.
    if (existing) {
      OpenInPlace(fail);
      return;
    }
    fail(error);
  }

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

void PendingFile::OpenInPlace(const std::function<void(int)>& fail) {
  // Without blocking, and only a regular file: what was checked may have
  // been replaced by a FIFO since.
  const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = fd < 0 ? errno : EINVAL;
    if (fd >= 0) ::close(fd);
    fail(error);
  }
  inPlace_ = new InPlace{fd};
  file_ = ::fopencookie(
      inPlace_, "w",
      cookie_io_functions_t{
          .read = nullptr, .write = WriteInPlace, .seek = nullptr, .close = CloseInPlace});
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    delete static_cast<InPlace*>(inPlace_);
    inPlace_ = nullptr;
    fail(error);
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

PendingFile::~PendingFile() {
  if (file_ != nullptr) {
    // A report that failed in place leaves what reached the file; what is
    // still in the buffer is dropped, so an old file not yet touched stays.
    if (inPlace_ != nullptr) ::__fpurge(file_);
    std::fclose(file_);
  }
  if (!temp_.empty()) ::unlink(temp_.c_str());
  Release(slot_);
}

int PendingFile::Commit(mode_t mode, const struct stat* owner) {
  if (std::fflush(file_) != 0) return errno;
  if (inPlace_ != nullptr) {
    // The file keeps its own mode and owner. An empty report never wrote.
    auto* file = static_cast<InPlace*>(inPlace_);
    if (!file->truncated && ::ftruncate(file->fd, 0) != 0) return errno;
    file->truncated = true;
    if (::fsync(file->fd) != 0) return errno;
    std::FILE* f = file_;
    file_ = nullptr;
    inPlace_ = nullptr;  // the stream's close frees it
    if (std::fclose(f) != 0) return errno;
    return 0;
  }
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

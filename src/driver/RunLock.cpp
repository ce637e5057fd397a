#include "driver/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "platform/System.h"

namespace {

// The process id written in the lock file ("" when none can be read).
std::string LockOwner(int fd) {
  char buf[64] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  std::string text(buf, static_cast<std::size_t>(n));
  const std::size_t end = text.find_first_not_of("0123456789");
  return text.substr(0, end);
}

}  // namespace

std::string RunLockName(const std::string& setupFile) {
  const std::string name = ReplaceExtension(setupFile, ".lock");
  return name == setupFile ? setupFile + ".lock" : name;
}

void AcquireRunLock(const std::string& lockFile, std::string* stale) {
  if (stale != nullptr) stale->clear();
  // A few tries: a run that ends removes its lock file, and the file opened here may be the
  // one just removed.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    struct stat held {}, now {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err != EWOULDBLOCK) {  // no locks on this file system
        ::close(fd);
        return;
      }
      const std::string owner = LockOwner(fd);
      ::close(fd);
      StopWithMessage("Another run" + (owner.empty() ? std::string() : " (process id " + owner + ")") +
                      " is using this setup file, its log and its results: the lock " + lockFile +
                      " is held. Wait for that run to end, or stop it, before starting this one.");
    }
    if (::stat(lockFile.c_str(), &now) != 0 || now.st_ino != held.st_ino || now.st_dev != held.st_dev) {
      ::close(fd);  // removed or replaced meanwhile: lock the file now in its place
      continue;
    }
    const std::string owner = LockOwner(fd);
    const std::string self = std::to_string(::getpid());
    if (!owner.empty() && owner != self && stale != nullptr)
      *stale = "The lock " + lockFile + " left by an earlier run (process id " + owner +
               ") that has ended was taken over";
    const std::string text = self + "\n";
    if (::ftruncate(fd, 0) == 0) WriteAll(fd, text);
    SetRunLockFile(lockFile);
    return;  // the descriptor stays open, and the lock held, for the rest of the run
  }
}

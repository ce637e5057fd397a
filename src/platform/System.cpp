/*
 * Wraps the POSIX and C++ library calls the run control needs: floating-point modes, clocks, peak
 * memory, open-file limits, host facts and path strings. The functions hold no state of their own.
 * The path helpers work on strings only and treat both '/' and '\\' as separators through
 * LeafStart. CanonicalFileName, CreateParentFolders and IsRegularFile are the ones that consult
 * the file system.
 */
#include "platform/System.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

// On x86 this sets FTZ, which flushes denormal results, and DAZ, which reads denormal inputs as
// zero, in the SSE control register. On AArch64 only the FZ bit of FPCR is set. Other targets are
// left unchanged.
void SetDenormalsFlushToZero() {
#if defined(__x86_64__) || defined(__i386__)
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#elif defined(__aarch64__)
  std::uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= (1ull << 24);  // FZ
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

bool DenormalsAreFlushed() {
  // volatile keeps the product from being folded at compile time, so the multiply runs under the
  // thread's current mode; 1e-310 * 0.5 stays a nonzero denormal unless denormals are flushed.
  volatile double tiny = 1e-310;  // denormal
  volatile double half = 0.5;
  return tiny * half == 0.0;
}

static double ClockSeconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double WallSeconds() { return ClockSeconds(CLOCK_MONOTONIC); }
double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }

std::int64_t PeakMemoryBytes() {
  // VmHWM is given in kB on Linux; when /proc cannot be read or lacks the line, getrusage's
  // ru_maxrss, also in kilobytes on Linux, is used instead.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      long long kb = 0;
      if (std::sscanf(line.c_str() + 6, "%lld", &kb) == 1) return kb * 1024;
    }
  }
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) == 0) return static_cast<std::int64_t>(ru.ru_maxrss) * 1024;
  return 0;
}

bool WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write may store fewer bytes than asked, so the loop advances by n and resumes with the rest;
    // an interrupt before anything is written is retried.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string ProcessorName() {
  char buf[256] = {};
  // Passing one less than the buffer size keeps its last zero, so the name stays terminated even
  // when gethostname truncates it.
  if (gethostname(buf, sizeof buf - 1) != 0) return "unknown";
  return buf;
}

int NumberOfProcessors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // Falls back to the standard library's count when sysconf fails, and to 1 when both report
  // nothing.
  if (n < 1) n = static_cast<long>(std::thread::hardware_concurrency());
  return n < 1 ? 1 : static_cast<int>(n);
}

long SetOpenFileLimit(long limit) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  rlim_t want = static_cast<rlim_t>(limit);
  // A soft limit may not exceed the hard one, so the request is capped unless the hard limit is
  // unlimited.
  if (rl.rlim_max != RLIM_INFINITY && want > rl.rlim_max) want = rl.rlim_max;
  rl.rlim_cur = want;
  setrlimit(RLIMIT_NOFILE, &rl);
  // Reading the limit back reports what is in force, whether or not setrlimit accepted the change.
  getrlimit(RLIMIT_NOFILE, &rl);
  return static_cast<long>(rl.rlim_cur);
}

static std::size_t LeafStart(const std::string& path) {
  // Position just past the last separator, or 0 for a bare name: for "a/b.txt" it is 2.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string PathFolder(const std::string& path) {
  const std::size_t leaf = LeafStart(path);
  // The separator itself is left out, so "/x" yields "" just like a bare name.
  return leaf == 0 ? std::string() : path.substr(0, leaf - 1);
}

std::string PathLeaf(const std::string& path) { return path.substr(LeafStart(path)); }

std::string ReplaceExtension(const std::string& path, const std::string& ext) {
  const std::size_t leaf = LeafStart(path);
  const std::size_t dot = path.find_last_of('.');
  // A dot before the leaf belongs to a folder: "run.d/out" with ".nc" becomes "run.d/out.nc".
  if (dot == std::string::npos || dot < leaf) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string StripExtension(const std::string& path, const std::string& ext) {
  const std::size_t leaf = LeafStart(path);
  // The suffix must end the string and lie after the last separator, and a path equal to ext is
  // kept, so "out.nc" with ".nc" gives "out".
  if (path.size() >= ext.size() + leaf && path.size() > ext.size() &&
      path.compare(path.size() - ext.size(), ext.size(), ext) == 0 &&
      path.size() - ext.size() >= leaf)
    return path.substr(0, path.size() - ext.size());
  return path;
}

bool CreateParentFolders(const std::string& path) {
  const std::string folder = PathFolder(path);
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Succeeds only when the folder exists afterwards as a folder, including when it existed before.
  return !ec && std::filesystem::is_directory(folder, ec);
}

bool IsRegularFile(const std::string& path, std::string* why) {
  struct stat st {};
  std::string text;
  // stat follows symbolic links, so a link is judged by its target; an empty text means a regular
  // file.
  if (::stat(path.c_str(), &st) != 0) text = std::strerror(errno);
  else if (S_ISDIR(st.st_mode)) text = "it is a folder";
  else if (!S_ISREG(st.st_mode)) text = "not a regular file: a pipe, device or socket";
  if (why != nullptr) *why = text;
  return text.empty();
}

long OpenFileLimit() {
  rlimit rl{};
  // An unlimited soft limit is reported as -1, the same as a failed query.
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(rl.rlim_cur);
}

std::string CanonicalFileName(const std::string& path) {
  std::error_code ec;
  // Making the path absolute first resolves a relative path against the current folder;
  // weakly_canonical then resolves the part that exists and keeps the rest as written.
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  const std::filesystem::path p = std::filesystem::weakly_canonical(abs, ec);
  return ec ? path : p.string();
}

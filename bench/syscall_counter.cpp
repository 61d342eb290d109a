// The wrappers behind syscallCounts(). Only one thread of the benchmark runs engine code at a
// time, but the counters are atomic all the same, so a stray reader never tears one.
#include "syscall_counter.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <atomic>
#include <cstdarg>

namespace {
std::atomic<std::uint64_t> reads{0};
std::atomic<std::uint64_t> read_bytes{0};
std::atomic<std::uint64_t> status_reads{0};
std::atomic<std::uint64_t> listings{0};
}  // namespace

extern "C" {
ssize_t __real_read(int fd, void* buf, size_t count);
int __real_fstatat(int dir_fd, const char* path, struct stat* st, int flags);
long __real_syscall(long number, ...);

ssize_t __wrap_read(int fd, void* buf, size_t count) {
  const ssize_t got = __real_read(fd, buf, count);
  reads.fetch_add(1, std::memory_order_relaxed);
  if (got > 0) read_bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
  return got;
}

int __wrap_fstatat(int dir_fd, const char* path, struct stat* st, int flags) {
  status_reads.fetch_add(1, std::memory_order_relaxed);
  return __real_fstatat(dir_fd, path, st, flags);
}

// The engine passes at most three arguments, all of word size; six are forwarded so that any
// other use stays intact.
long __wrap_syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& arg : a) arg = va_arg(args, long);
  va_end(args);
  if (number == SYS_getdents64) listings.fetch_add(1, std::memory_order_relaxed);
  return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}

namespace korvane::bench {

SyscallCounts syscallCounts() noexcept {
  return {reads.load(std::memory_order_relaxed), read_bytes.load(std::memory_order_relaxed),
          status_reads.load(std::memory_order_relaxed), listings.load(std::memory_order_relaxed)};
}

}  // namespace korvane::bench

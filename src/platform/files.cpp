// System calls behind the file layer. EINTR is the only errno that is retried; every other
// failure leaves through one of the tables below, so a name never depends on the call site.
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace korvane {

void Fd::reset() noexcept {
  if (fd_ >= 0) (void)::close(fd_);  // nothing useful can be done about a failed close
  fd_ = -1;
}

Error writeError(int errno_value) noexcept {
  switch (errno_value) {
    case EPERM: return Error::AccessDenied;
    case EIO: return Error::InputOutput;
    case EBADF: return Error::NotOpenForWriting;
    case EAGAIN: return Error::WouldBlock;
    case EBUSY: return Error::DeviceBusy;
    case EINVAL: return Error::InvalidArgument;
    case EFBIG: return Error::FileTooBig;
    case ENOSPC: return Error::NoSpaceLeft;
    case EPIPE: return Error::BrokenPipe;
    case ECONNRESET: return Error::ConnectionResetByPeer;
    case EDQUOT: return Error::DiskQuota;
    default: return Error::Unexpected;
  }
}

Error readError(int errno_value) noexcept {
  switch (errno_value) {
    case EIO: return Error::InputOutput;
    case EBADF: return Error::NotOpenForReading;
    case EAGAIN: return Error::WouldBlock;
    case ENOMEM:
    case ENOBUFS: return Error::SystemResources;
    case EISDIR: return Error::IsDir;
    case ECONNRESET: return Error::ConnectionResetByPeer;
    case ENOTCONN: return Error::SocketNotConnected;
    case ETIMEDOUT: return Error::ConnectionTimedOut;
    default: return Error::Unexpected;
  }
}

Error seekError(int errno_value) noexcept {
  switch (errno_value) {
    case ENXIO:
    case EINVAL:
    case ESPIPE:
    case EOVERFLOW: return Error::Unseekable;
    default: return Error::Unexpected;
  }
}

Error openError(int errno_value) noexcept {
  switch (errno_value) {
    case EACCES:
    case EPERM: return Error::AccessDenied;
    case ENOENT: return Error::FileNotFound;
    case ENOTDIR: return Error::NotDir;
    case ELOOP: return Error::SymLinkLoop;
    case ENAMETOOLONG: return Error::NameTooLong;
    case EEXIST: return Error::PathAlreadyExists;
    case EISDIR: return Error::IsDir;
    case EMFILE: return Error::ProcessFdQuotaExceeded;
    case ENFILE: return Error::SystemFdQuotaExceeded;
    case ENOMEM: return Error::SystemResources;
    case ENOSPC: return Error::NoSpaceLeft;
    case EDQUOT: return Error::DiskQuota;
    case EROFS: return Error::ReadOnlyFileSystem;
    case EFBIG:
    case EOVERFLOW: return Error::FileTooBig;
    case EBUSY: return Error::DeviceBusy;
    case EAGAIN: return Error::WouldBlock;
    default: return Error::Unexpected;
  }
}

Result<void> writeAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(writeError(errno));
    }
    // A writer that takes nothing and reports no error would otherwise hold the run here.
    if (n == 0) return fail(Error::Unexpected);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> writeAllParts(int fd, std::span<const std::string_view> parts) noexcept {
  if (parts.size() > max_write_parts) return fail(Error::InvalidArgument);
  std::array<iovec, max_write_parts> vec{};
  std::size_t count = 0;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    vec[count++] = iovec{const_cast<char*>(part.data()), part.size()};
  }
  std::size_t first = 0;
  while (first < count) {
    const ssize_t n = ::writev(fd, vec.data() + first, static_cast<int>(count - first));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(writeError(errno));
    }
    if (n == 0) return fail(Error::Unexpected);
    // A short write: go on from the first byte the kernel did not take.
    auto left = static_cast<std::size_t>(n);
    while (first < count && left >= vec[first].iov_len) left -= vec[first++].iov_len;
    if (first < count) {
      vec[first].iov_base = static_cast<char*>(vec[first].iov_base) + left;
      vec[first].iov_len -= left;
    }
  }
  return {};
}

Result<std::size_t> readSome(int fd, std::span<char> into) noexcept {
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(readError(errno));
  }
}

Result<std::size_t> readSomeAt(int fd, std::span<char> into, off_t offset) noexcept {
  for (;;) {
    const ssize_t n = ::pread(fd, into.data(), into.size(), offset);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(readError(errno));
  }
}

namespace {
Result<off_t> seek(int fd, off_t offset, int whence) noexcept {
  const off_t at = ::lseek(fd, offset, whence);
  if (at < 0) return fail(seekError(errno));
  return at;
}
}  // namespace

Result<off_t> seekTo(int fd, off_t offset) noexcept { return seek(fd, offset, SEEK_SET); }
Result<off_t> seekBy(int fd, off_t delta) noexcept { return seek(fd, delta, SEEK_CUR); }
Result<off_t> seekToEnd(int fd) noexcept { return seek(fd, 0, SEEK_END); }

Result<Fd> openFile(const char* path, int flags, mode_t mode) noexcept {
  for (;;) {
    const int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail(openError(errno));
  }
}

Result<Fd> openRegularFile(const char* path, int flags) noexcept {
  // O_NONBLOCK keeps a FIFO or device from holding the open; on a regular file it changes
  // nothing, so the descriptor is used as it comes.
  Fd fd = TRY(openFile(path, flags | O_NOFOLLOW | O_NONBLOCK));
  const struct stat st = TRY(statOf(fd.get()));
  if (!S_ISREG(st.st_mode)) return fail(Error::NotRegularFile);
  return fd;
}

Result<void> truncateTo(int fd, off_t length) noexcept {
  for (;;) {
    if (::ftruncate(fd, length) == 0) return {};
    if (errno != EINTR) return fail(writeError(errno));
  }
}

Result<void> syncData(int fd) noexcept {
  for (;;) {
    if (::fdatasync(fd) == 0) return {};
    if (errno != EINTR) return fail(writeError(errno));
  }
}

Result<void> closeChecked(Fd& fd) noexcept {
  // Linux releases the descriptor even when close fails, so it is never closed twice; an
  // interrupted close after a completed sync has nothing left to lose.
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(writeError(errno));
  return {};
}

Result<struct stat> statOf(int fd) noexcept {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(openError(errno));
  return st;
}

Result<Fd> createAt(int dir_fd, const char* name, int flags, mode_t mode) noexcept {
  for (;;) {
    const int fd =
        ::openat(dir_fd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail(openError(errno));
  }
}

Result<void> changeMode(int fd, mode_t mode) noexcept {
  if (::fchmod(fd, mode) != 0) return fail(openError(errno));
  return {};
}

Result<void> renameAt(int dir_fd, const char* from, const char* to) noexcept {
  if (::renameat(dir_fd, from, dir_fd, to) != 0) return fail(openError(errno));
  return {};
}

Result<void> removeAt(int dir_fd, const char* name) noexcept {
  if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return fail(openError(errno));
  return {};
}

Result<std::size_t> readDirEntries(int dir_fd, std::span<char> into) noexcept {
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir_fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == ENOENT) return 0;  // the directory went away: what was listed stands
    if (errno != EINTR) return fail(readError(errno));
  }
}

Result<struct stat> statAt(int dir_fd, const char* name) noexcept {
  struct stat st{};
  for (;;) {
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
    if (errno != EINTR) return fail(openError(errno));
  }
}

Result<bool> lockExclusive(int fd) noexcept {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno == ENOLCK || errno == EOPNOTSUPP) return false;
    if (errno != EINTR) return fail(Error::Unexpected);
  }
}

}  // namespace korvane

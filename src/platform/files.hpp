// The few file-system calls the engine makes, each with its errno table in one place.
// Reads, writes and seeks retry EINTR, continue short transfers and map every failure to
// its name; a descriptor is owned by an `Fd`, which closes it (ignoring errors) when it goes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace korvane {

// Owns one file descriptor; -1 is "none".
class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset() noexcept;
  // Gives up ownership without closing.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// errno tables, one per direction.
[[nodiscard]] Error writeError(int errno_value) noexcept;
[[nodiscard]] Error readError(int errno_value) noexcept;
[[nodiscard]] Error seekError(int errno_value) noexcept;
[[nodiscard]] Error openError(int errno_value) noexcept;

// Writes all of `bytes` at the current position.
[[nodiscard]] Result<void> writeAll(int fd, std::string_view bytes) noexcept;

// Writes the parts one after another at the current position, in one system call unless
// the kernel takes fewer bytes; at most `max_write_parts` parts.
inline constexpr std::size_t max_write_parts = 8;
[[nodiscard]] Result<void> writeAllParts(int fd, std::span<const std::string_view> parts) noexcept;

// One read of at most `into.size()` bytes at the current position; 0 is the end of the file.
[[nodiscard]] Result<std::size_t> readSome(int fd, std::span<char> into) noexcept;

// One read of at most `into.size()` bytes at `offset`, the position left alone.
[[nodiscard]] Result<std::size_t> readSomeAt(int fd, std::span<char> into, off_t offset) noexcept;

// Moves the position; gives the new offset.
[[nodiscard]] Result<off_t> seekTo(int fd, off_t offset) noexcept;
[[nodiscard]] Result<off_t> seekBy(int fd, off_t delta) noexcept;
[[nodiscard]] Result<off_t> seekToEnd(int fd) noexcept;

// open(2) relative to the working directory, O_CLOEXEC and O_NOCTTY added: a device found in
// place of a store file never becomes the run's terminal.
[[nodiscard]] Result<Fd> openFile(const char* path, int flags, mode_t mode = 0) noexcept;

// Opens an existing file that must be a regular file: never through a symbolic link, never
// waiting on a FIFO or device, and NotRegularFile for anything but a regular file.
[[nodiscard]] Result<Fd> openRegularFile(const char* path, int flags) noexcept;

// Cuts the file to `length` bytes; failures via writeError.
[[nodiscard]] Result<void> truncateTo(int fd, off_t length) noexcept;

// fdatasync(2): the file's bytes reach the device before anything that depends on them.
// Failures via writeError.
[[nodiscard]] Result<void> syncData(int fd) noexcept;

// Closes `fd` and reports what the close found, such as a write-back error of a network
// file system; the descriptor is gone either way.
[[nodiscard]] Result<void> closeChecked(Fd& fd) noexcept;

// The status of an open file.
[[nodiscard]] Result<struct stat> statOf(int fd) noexcept;

// ---- Names inside a directory ------------------------------------------------------------

// Creates `name` inside `dir_fd`: exclusive, never through a link, O_CLOEXEC and O_NOCTTY
// added.
[[nodiscard]] Result<Fd> createAt(int dir_fd, const char* name, int flags, mode_t mode) noexcept;

// fchmod(2); failures via openError.
[[nodiscard]] Result<void> changeMode(int fd, mode_t mode) noexcept;

// renameat(2) within one directory, replacing `to`; failures via openError.
[[nodiscard]] Result<void> renameAt(int dir_fd, const char* from, const char* to) noexcept;

// unlinkat(2) of a file; a name that is not there is no failure.
[[nodiscard]] Result<void> removeAt(int dir_fd, const char* name) noexcept;

// ---- Directories -----------------------------------------------------------------------

// One getdents64 of as many raw linux_dirent64 records as fit `into`; 0 is the end of the
// listing, and so is a directory removed while it is listed. Failures via readError.
[[nodiscard]] Result<std::size_t> readDirEntries(int dir_fd, std::span<char> into) noexcept;

// fstatat of `name` inside `dir_fd`, not following a final symbolic link. A name lookup fails
// as an open of it would, so failures go through openError.
[[nodiscard]] Result<struct stat> statAt(int dir_fd, const char* name) noexcept;

// flock(LOCK_EX), waiting for it. Gives false when the file system offers no such lock
// (ENOLCK, EOPNOTSUPP) and the caller goes on unlocked; any other failure is Unexpected.
[[nodiscard]] Result<bool> lockExclusive(int fd) noexcept;

}  // namespace korvane

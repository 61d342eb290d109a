// Error names, the Result type and the trace of an error's way up to main.
// Every failure in Korvane is a value of `Error`; its name (errorName) is what the user sees.
// TRY passes an error up unchanged and records where it passed; the trace is a fixed-size
// table so that the error path never allocates. shortFunctionName gives a place of the trace
// the name the end-of-run report prints.
#pragma once

#include <cstdint>
#include <expected>
#include <source_location>
#include <string_view>

namespace korvane {

enum class Error : std::uint8_t {
  // Writes (standard output, data files, index files).
  AccessDenied,
  InputOutput,
  NotOpenForWriting,
  WouldBlock,
  DeviceBusy,
  InvalidArgument,
  FileTooBig,
  NoSpaceLeft,
  BrokenPipe,
  ConnectionResetByPeer,
  DiskQuota,
  Unexpected,
  // Reads (index files, data files, directory listings).
  NotOpenForReading,
  SystemResources,
  IsDir,
  SocketNotConnected,
  ConnectionTimedOut,
  // Seeks.
  Unseekable,
  // Opening, creating, removing and renaming files, changing their mode, reading their status.
  // The ADD command answers a data file, index file or member directory it cannot open or
  // list with a message of its own; failures while it replaces an index file end the run
  // with the report (IsDir from removing a directory in the replacement's place).
  FileNotFound,
  NotDir,
  SymLinkLoop,
  NameTooLong,
  PathAlreadyExists,
  ProcessFdQuotaExceeded,
  SystemFdQuotaExceeded,
  ReadOnlyFileSystem,
  NotRegularFile,
  // A member directory that could not be locked, where the store needs the lock.
  DirectoryNotLocked,
  // Memory, buffers, number parsing.
  OutOfMemory,
  StreamTooLong,
  InvalidCharacter,
  Overflow,
  // The random source behind record identifiers.
  RandomSourceUnavailable,
  // The engine's own.
  NotMemberName,
  NotEqualSign,
  NotStringOrNumber,
  NotComma,
  PuttingNull,
  UnknowStructName,
};

[[nodiscard]] std::string_view errorName(Error error) noexcept;

template <class T>
using Result = std::expected<T, Error>;

// One place an error passed on its way up. `function` is the compiler's full spelling of the
// function (its signature, as __PRETTY_FUNCTION__ gives it); the report shortens it.
struct TraceFrame {
  const char* function;
  const char* file;
  std::uint32_t line;
};

// The places the current error passed through, from where it arose outwards.
// Deeper paths than the table holds keep their first frames and count the rest.
class ErrorTrace {
 public:
  static constexpr std::size_t capacity = 32;

  void reset(TraceFrame origin) noexcept;
  void push(TraceFrame frame) noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return size_ < capacity ? size_ : capacity; }
  [[nodiscard]] std::size_t dropped() const noexcept { return size_ - size(); }
  [[nodiscard]] const TraceFrame& operator[](std::size_t i) const noexcept { return frames_[i]; }

 private:
  TraceFrame frames_[capacity]{};
  std::size_t size_ = 0;
};

// The run's one trace (the run has one thread).
ErrorTrace& errorTrace() noexcept;

// The name a trace line gives a function, sliced out of the compiler's spelling of it (g++
// or clang): no return type, no parameter list or template bindings, none of the leading
// namespaces of this project; class qualifiers stay ("UUID::init"). The part of a local
// entity (a lambda) is its enclosing function.
[[nodiscard]] std::string_view shortFunctionName(std::string_view signature) noexcept;

// Raises `error` here: starts a fresh trace at the caller's location.
[[nodiscard]] inline std::unexpected<Error> fail(
    Error error, std::source_location where = std::source_location::current()) noexcept {
  errorTrace().reset({where.function_name(), where.file_name(), where.line()});
  return std::unexpected(error);
}

namespace detail {
// The value TRY yields. Not [[nodiscard]] (unlike std::expected's operator*), so that a TRY
// standing as a statement drops its value without a warning under clang too.
template <class R>
constexpr decltype(auto) tryValue(R&& result) noexcept {
  return *static_cast<R&&>(result);
}
}  // namespace detail

}  // namespace korvane

// Evaluates a Result expression; on error records this place and returns the error from the
// enclosing function, else yields the value (nothing for Result<void>).
#define TRY(expr)                                                                 \
  __extension__({                                                                 \
    auto&& korvane_try_result_ = (expr);                                          \
    if (!korvane_try_result_) [[unlikely]] {                                      \
      ::korvane::errorTrace().push(                                               \
          {__PRETTY_FUNCTION__, __FILE__, static_cast<std::uint32_t>(__LINE__)}); \
      return ::std::unexpected(korvane_try_result_.error());                      \
    }                                                                             \
    ::korvane::detail::tryValue(::std::move(korvane_try_result_));                \
  })

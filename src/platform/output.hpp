// Unbuffered output: a Writer is a file descriptor and nothing else. print() hands each
// literal run of its format and each substituted value to the OS by its own write, in order,
// so a print that returns has written everything and a failed one stops where it failed.
// Placeholders: "{s}" writes a text unchanged, "{d}" an integer in decimal.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "platform/error.hpp"

namespace korvane {

struct Writer {
  int fd;
  [[nodiscard]] Result<void> write(std::string_view bytes) const noexcept;
};

// The writers on standard output and standard error. Tests point them at other descriptors.
inline Writer std_out{1};
inline Writer std_err{2};

// Held while one trace line goes to standard error.
std::mutex& stderrLock() noexcept;

// One value for a placeholder; integers are formatted on demand, without allocation.
class FormatArg {
 public:
  FormatArg(std::string_view text) noexcept : text_(text) {}
  FormatArg(const char* text) noexcept : text_(text) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  FormatArg(I value) noexcept : is_number_(true) {
    if constexpr (std::signed_integral<I>) {
      signed_ = value;
    } else {
      unsigned_ = value;
      is_unsigned_ = true;
    }
  }

  // The value's text; numbers are written into `scratch`.
  [[nodiscard]] std::string_view text(std::span<char, 24> scratch) const noexcept;

 private:
  std::string_view text_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  bool is_number_ = false;
  bool is_unsigned_ = false;
};

[[nodiscard]] Result<void> vprint(Writer writer, std::string_view format,
                                  std::span<const FormatArg> args) noexcept;

template <class... Args>
[[nodiscard]] Result<void> print(Writer writer, std::string_view format,
                                 const Args&... args) noexcept {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return vprint(writer, format, list);
}

// Formats into `buffer` and gives the text; a 0 byte follows it so it can serve as a path.
// Fails with NoSpaceLeft when the text and its 0 byte do not fit.
[[nodiscard]] Result<std::string_view> vbufPrint(std::span<char> buffer, std::string_view format,
                                                 std::span<const FormatArg> args) noexcept;

template <class... Args>
[[nodiscard]] Result<std::string_view> bufPrint(std::span<char> buffer, std::string_view format,
                                                const Args&... args) noexcept {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return vbufPrint(buffer, format, list);
}

}  // namespace korvane

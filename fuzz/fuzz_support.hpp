// What the fuzz targets share: stopping hard on a broken invariant, a memory resource that
// counts what it hands out and fails one chosen allocation, the engine's writers pointed at
// memory files, and the lexical facts the checks need (word bytes, identifiers, identifiers
// of records). Everything here is for the harnesses; the engine never links it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "support/failing_resource.hpp"

namespace korvane::fuzz {

// What the current input is, for the report of a violation. The views must stay valid until
// the next call; nothing is formatted unless something breaks, so the checks stay cheap.
void describeInput(std::string_view input, std::string_view note = {});
void describeOutput(std::string_view out);

// Writes what broke, the detail and the current input (escaped) straight to fd 2, then
// aborts, so libFuzzer and the replay both stop at the first violation.
[[noreturn]] void violated(std::string_view what, std::string_view detail = {});

inline void require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) [[unlikely]]
    violated(what, detail);
}

// Printable form of arbitrary bytes for the violation report.
std::string escaped(std::string_view bytes);

// Hands out memory from the heap, counting; allocation number `fail_at` (from 1) fails with
// std::bad_alloc, and so does every later one when `keep_failing`. 0 never fails.
using CountingResource = testing::FailingResource;

// Points std_out and std_err at two memory files for the whole process; clear() empties
// them before each input so that a check reads only what that input wrote.
class CapturedOutput {
 public:
  static CapturedOutput& instance();
  void clear();
  std::string out() const;
  std::string err() const;

 private:
  CapturedOutput();
  int out_fd_;
  int err_fd_;
};

bool isWordByte(char c) noexcept;
bool isKeywordText(std::string_view text) noexcept;
// A letter or "_" followed by word bytes, and no keyword.
bool isIdentifierText(std::string_view text) noexcept;
// 36 characters: lower-case hexadecimal digits in groups of 8-4-4-4-12 with dashes between.
bool isUuidText(std::string_view text) noexcept;
// The decimal reading of an age: optional sign, digits with single or repeated "_" between
// digits (never first or last), within signed 64 bits.
bool isDecimalInt64(std::string_view text) noexcept;

}  // namespace korvane::fuzz

// Decimal reading for member values and file numbers. std::from_chars refuses "+" and "_",
// which member values may carry, so the reading is our own: one left-to-right pass in which
// the first fault met decides the error.
#include "parsers/data-parsing.hpp"

#include <limits>
#include <new>

namespace korvane::parsers {

namespace {

// Reads the digits (and "_" separators) of a number whose magnitude may not exceed `limit`.
Result<std::uint64_t> readMagnitude(std::string_view digits, std::uint64_t limit) noexcept {
  if (digits.empty() || digits.front() == '_' || digits.back() == '_') {
    return fail(Error::InvalidCharacter);
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (digit > limit || value > (limit - digit) / 10) return fail(Error::Overflow);
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Result<std::int64_t> parseDecimalSigned(std::string_view text) noexcept {
  if (text.empty()) return fail(Error::InvalidCharacter);
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t magnitude = TRY(readMagnitude(text, negative ? max + 1 : max));
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

Result<std::uint64_t> parseDecimalUnsigned(std::string_view text) noexcept {
  if (text.empty()) return fail(Error::InvalidCharacter);
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  // Below zero only zero itself is in range.
  const std::uint64_t value =
      TRY(readMagnitude(text, negative ? 0 : std::numeric_limits<std::uint64_t>::max()));
  return value;
}

std::int64_t parseInt(std::string_view value_str) noexcept {
  return parseDecimalSigned(value_str).value_or(0);
}

std::pmr::vector<std::int64_t> parseArrayInt(std::pmr::memory_resource& allocator,
                                             std::string_view array_str) noexcept {
  std::pmr::vector<std::int64_t> list(&allocator);
  for (;;) {
    const std::size_t space = array_str.find(' ');
    try {
      list.push_back(parseInt(array_str.substr(0, space)));
    } catch (const std::bad_alloc&) {
      // The item is left out; a later item may still find room.
    }
    if (space == std::string_view::npos) break;
    array_str.remove_prefix(space + 1);
  }
  return list;
}

}  // namespace korvane::parsers

// Integer value parsing for member values.
// Decimal reading: an optional sign, then digits with single or repeated "_" between them
// (never first or last), nothing else; the first fault met from the left decides between
// InvalidCharacter and Overflow.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace korvane::parsers {

[[nodiscard]] Result<std::int64_t> parseDecimalSigned(std::string_view text) noexcept;
[[nodiscard]] Result<std::uint64_t> parseDecimalUnsigned(std::string_view text) noexcept;

// The decimal reading of `value_str`, or 0 when it is none.
[[nodiscard]] std::int64_t parseInt(std::string_view value_str) noexcept;

// Splits at every space, keeping empty items; each item becomes parseInt of it. An item the
// list cannot take for lack of memory is left out and the next one is still tried.
[[nodiscard]] std::pmr::vector<std::int64_t> parseArrayInt(std::pmr::memory_resource& allocator,
                                                           std::string_view array_str) noexcept;

}  // namespace korvane::parsers

// Record identifiers: random version-4 UUIDs and their 36-character text.
// The 16 bytes come only from the operating system's secure random source.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error.hpp"

namespace korvane {

struct UUID {
  std::array<std::uint8_t, 16> bytes;

  // 36 lower-case hexadecimal digits and dashes, 8-4-4-4-12, no terminator.
  struct Text {
    std::array<char, 36> chars;
    [[nodiscard]] std::string_view view() const noexcept { return {chars.data(), chars.size()}; }
  };

  // A fresh identifier: random bytes with the version (4) and variant bits set.
  // getrandom first, "/dev/urandom" when that fails; RandomSourceUnavailable when both fail.
  [[nodiscard]] static Result<UUID> init() noexcept;

  // The text form of whatever bytes are held (the version and variant are not checked).
  [[nodiscard]] Text format_uuid() const noexcept;
};

// The random source behind UUID::init; tests replace it to observe or break drawing.
// Fills `out` completely or fails.
using RandomSource = Result<void> (*)(std::span<std::uint8_t> out) noexcept;
[[nodiscard]] Result<void> osRandomBytes(std::span<std::uint8_t> out) noexcept;
void setRandomSource(RandomSource source) noexcept;  // nullptr restores osRandomBytes

}  // namespace korvane

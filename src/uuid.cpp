// STUB: replaced by the real identifiers.
#include "uuid.hpp"
namespace korvane {
Result<void> osRandomBytes(std::span<std::uint8_t>) noexcept { return {}; }
void setRandomSource(RandomSource) noexcept {}
Result<UUID> UUID::init() noexcept { return UUID{}; }
UUID::Text UUID::format_uuid() const noexcept { Text t; t.chars.fill('0'); return t; }
}  // namespace korvane

// STUB: replaced by the real parsers.
#include "parsers/data-parsing.hpp"
namespace korvane::parsers {
Result<std::int64_t> parseDecimalSigned(std::string_view) noexcept { return 0; }
Result<std::uint64_t> parseDecimalUnsigned(std::string_view) noexcept { return 0; }
std::int64_t parseInt(std::string_view) noexcept { return 0; }
std::pmr::vector<std::int64_t> parseArrayInt(std::pmr::memory_resource& allocator, std::string_view) noexcept { return std::pmr::vector<std::int64_t>(&allocator); }
}  // namespace korvane::parsers

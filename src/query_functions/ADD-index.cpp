// STUB: replaced by the real index files.
#include "query_functions/ADD.hpp"
namespace korvane::ADD {
Result<void> appendToLineAtIndex(std::pmr::memory_resource&, int, std::uint64_t, std::string_view) noexcept { return {}; }
Result<void> openNewIndexLine(int) noexcept { return {}; }
}  // namespace korvane::ADD

// STUB
#include "query_functions/ADD.hpp"
namespace korvane::ADD {
Result<void> parseDataAndAddToFile(std::pmr::memory_resource&, std::string_view, tokenizers::Tokenizer&) noexcept { return {}; }
}  // namespace korvane::ADD

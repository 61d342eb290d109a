// STUB
#include "query_functions/ADD.hpp"
namespace korvane::ADD {
Result<MemberMap> getMapOfMember(std::pmr::memory_resource& allocator, tokenizers::Tokenizer&) noexcept { return MemberMap(allocator); }
void traceToken(tokenizers::Token) noexcept {}
bool checkIfAllMemberInMap(std::string_view, const MemberMap&) noexcept { return false; }
}  // namespace korvane::ADD

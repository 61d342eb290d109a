// STUB: replaced by the real store.
#include "query_functions/ADD.hpp"
namespace korvane::ADD {
Result<MemberDirectory> getFilesStat(std::pmr::memory_resource&, std::string_view, std::string_view) noexcept { return fail(Error::Unexpected); }
Result<std::uint64_t> fileNumber(std::string_view) noexcept { return 0; }
std::optional<std::string_view> getFirstUsableFile(const FileMap&) noexcept { return std::nullopt; }
Result<std::uint64_t> fileName2Index(std::string_view) noexcept { return 0; }
std::uint64_t maxFileIndex(const FileMap&) noexcept { return 0; }
}  // namespace korvane::ADD

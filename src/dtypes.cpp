// STUB: replaced by the real records.
#include "dtypes.hpp"
namespace korvane {
std::span<const std::string_view> structName2structMembers(std::string_view) noexcept { return {}; }
Result<User> User::init(std::string_view, std::string_view, std::int64_t, std::pmr::vector<std::int64_t>) noexcept { return fail(Error::Unexpected); }
Result<ResourcePtr<Types>> createEntityFromMap(std::pmr::memory_resource&, std::string_view, const MemberMap&) noexcept { return fail(Error::UnknowStructName); }
}  // namespace korvane

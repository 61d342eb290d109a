// Schema lookup and the building of a User entity from an ADD query's member map.
// The entity and its record are placed in storage from the caller's allocator and handed out
// as owning handles, so every early return releases exactly what was taken. Nothing of the
// map is copied: name and email stay views of the map's value texts.
#include "dtypes.hpp"

#include <new>
#include <utility>

#include "parsers/data-parsing.hpp"

namespace korvane {

std::span<const std::string_view> structName2structMembers(std::string_view struct_name) noexcept {
  for (std::size_t i = 0; i < struct_name_list.size(); ++i) {
    if (struct_name == struct_name_list[i]) return struct_member_list[i];
  }
  // Names outside the schema (the entry also lets "describe" through) have no members, so
  // the callers' walks over the list simply find nothing to do.
  return {};
}

Result<User> User::init(std::string_view name, std::string_view email, std::int64_t age,
                        std::pmr::vector<std::int64_t> scores) noexcept {
  const UUID id = TRY(UUID::init());
  return User{name, email, age, std::move(scores), id};
}

namespace {

// Raw storage for one T from `allocator`; nullptr when it has none to give.
template <class T>
void* storageFor(std::pmr::memory_resource& allocator) noexcept {
  try {
    return allocator.allocate(sizeof(T), alignof(T));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

Result<ResourcePtr<Types>> createEntityFromMap(std::pmr::memory_resource& allocator,
                                               std::string_view struct_name,
                                               const MemberMap& map) noexcept {
  void* entity_storage = storageFor<Types>(allocator);
  if (entity_storage == nullptr) return fail(Error::OutOfMemory);
  ResourcePtr<Types> entity(new (entity_storage) Types{}, ResourceDelete<Types>{&allocator});

  if (struct_name != "User") return fail(Error::UnknowStructName);

  const std::int64_t age = TRY(parsers::parseDecimalSigned(map.valueOf("age")));
  std::pmr::vector<std::int64_t> scores = parsers::parseArrayInt(allocator, map.valueOf("scores"));
  const std::string_view name = map.valueOf("name");
  const std::string_view email = map.valueOf("email");

  User user = TRY(User::init(name, email, age, std::move(scores)));

  void* user_storage = storageFor<User>(allocator);
  if (user_storage == nullptr) return fail(Error::OutOfMemory);
  entity->record.emplace<ResourcePtr<User>>(new (user_storage) User(std::move(user)),
                                            ResourceDelete<User>{&allocator});
  return entity;
}

}  // namespace korvane

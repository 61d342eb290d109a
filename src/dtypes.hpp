// The built-in schema, the member map and the entity records built from it.
// Schema tables are constant; lookups hand out the tables' own lists. Every record and list
// comes from the allocator the caller passes and is released through the owning handles.
#pragma once

#include <array>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "uuid.hpp"

namespace korvane {

inline constexpr std::array<std::string_view, 2> struct_name_list{"User", "Message"};

inline constexpr std::array<std::string_view, 4> user_members{"name", "email", "age", "scores"};
inline constexpr std::array<std::string_view, 1> message_members{"content"};
inline constexpr std::array<std::span<const std::string_view>, 2> struct_member_list{
    std::span<const std::string_view>(user_members),
    std::span<const std::string_view>(message_members)};

inline constexpr std::string_view describe_str =
    "User (\n  name: str,\n  email: str,\n)\n\nMessage (\n  content: str,\n)\n";

// The members of `struct_name` in schema order; empty for a name outside the schema.
[[nodiscard]] std::span<const std::string_view> structName2structMembers(
    std::string_view struct_name) noexcept;

// Member name to value text, as the ADD member-list parser builds it. Names and most values
// are views into the query text; array value texts are owned here, so they live as long as
// the map that refers to them.
struct MemberMap {
  explicit MemberMap(std::pmr::memory_resource& allocator)
      : entries(&allocator), owned_texts(&allocator) {}

  // The value of `member_name`, or the empty text when the map lacks it: a caller outside
  // the completeness test's contract reads an empty value rather than undefined behaviour.
  [[nodiscard]] std::string_view valueOf(std::string_view member_name) const noexcept {
    const auto found = entries.find(member_name);
    return found != entries.end() ? found->second : std::string_view{};
  }

  std::pmr::unordered_map<std::string_view, std::string_view> entries;
  std::pmr::forward_list<std::pmr::string> owned_texts;
};

// Destroys and frees an object made from a memory resource.
template <class T>
struct ResourceDelete {
  std::pmr::memory_resource* resource;
  void operator()(T* object) const noexcept {
    object->~T();
    resource->deallocate(object, sizeof(T), alignof(T));
  }
};
template <class T>
using ResourcePtr = std::unique_ptr<T, ResourceDelete<T>>;

struct User {
  std::string_view name;
  std::string_view email;
  std::int64_t age;
  std::pmr::vector<std::int64_t> scores;
  UUID id;

  // The record with a freshly drawn identifier; fails only when no random bytes can be had.
  [[nodiscard]] static Result<User> init(std::string_view name, std::string_view email,
                                         std::int64_t age,
                                         std::pmr::vector<std::int64_t> scores) noexcept;
};

struct Message {
  std::string_view content;
  UUID id;
};

// The entity: alternative 0 is a User, 1 a Message.
struct Types {
  enum class Tag : std::uint8_t { User = 0, Message = 1 };
  std::variant<ResourcePtr<User>, ResourcePtr<Message>> record;

  [[nodiscard]] Tag tag() const noexcept { return static_cast<Tag>(record.index()); }
};

// Builds the entity of an ADD query. Order of work and of errors: storage for the entity
// (OutOfMemory), UnknowStructName for any name but "User", then `age` (InvalidCharacter,
// Overflow), `scores`, `name`, `email`, and the record with its identifier.
// The map must hold all four User members; it is only read.
[[nodiscard]] Result<ResourcePtr<Types>> createEntityFromMap(std::pmr::memory_resource& allocator,
                                                             std::string_view struct_name,
                                                             const MemberMap& map) noexcept;

}  // namespace korvane

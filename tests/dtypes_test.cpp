// The schema lookup and the building of entities from member maps: the User record's values,
// the errors in the order they are decided, no identifier drawn after a bad age, and storage
// that runs out for the entity or for the record, with nothing left allocated afterwards.
#include "dtypes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

// Counts the identifiers drawn while installed; puts the OS source back when it goes.
int draws = 0;
// Matches the signature setRandomSource takes and passes the request on, so identifiers stay
// random while they are counted.
Result<void> countingSource(std::span<std::uint8_t> out) noexcept {
  ++draws;
  return osRandomBytes(out);
}
// Scope guard around the global counter and the global random source. It has to be alive before
// the build under test, and since its destructor also runs when an ASSERT leaves the test early,
// the counting source can't leak into the next test.
struct CountDraws {
  CountDraws() {
    // Each guard starts from zero, so a loop that makes one per case can compare against absolute
    // counts.
    draws = 0;
    setRandomSource(&countingSource);
  }
  ~CountDraws() { setRandomSource(nullptr); }
};

// The defaults make a valid User, so a case overrides just the field it is about. The single
// quotes belong to the text: they are kept in the entity and not stripped.
struct Values {
  std::string name = "'bob'";
  std::string email = "'b'";
  std::string age = "10";
  std::string scores = "1 2";
};

// A member map as the ADD parser builds it; its value texts live in `values`.
MemberMap mapOf(std::pmr::memory_resource& allocator, const Values& values) {
  // The map takes its storage from the same resource as the entity, which is why tests that count
  // allocations read the counter after this call.
  MemberMap map(allocator);
  map.entries.emplace("name", values.name);
  map.entries.emplace("email", values.email);
  map.entries.emplace("age", values.age);
  map.entries.emplace("scores", values.scores);
  return map;
}

TEST(Schema, LooksUpTheTablesOwnListsByExactName) {
  struct Case {
    std::string input;
    std::vector<std::string_view> expected;
  };
  // Names are compared exactly, with neither case folding nor trimming. An unknown name, such as
  // "User " with its trailing space, gives an empty list and not an error.
  const Case cases[] = {
      {"User", {"name", "email", "age", "scores"}},
      {"Message", {"content"}},
      {"user", {}},
      {"USER", {}},
      {"User ", {}},
      {"describe", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto members = structName2structMembers(c.input);
    EXPECT_EQ(std::vector<std::string_view>(members.begin(), members.end()), c.expected) << c.input;
    const auto again = structName2structMembers(c.input);
    // The same address on a second lookup shows that the list is not built anew for each call.
    EXPECT_EQ(again.data(), members.data()) << c.input;
    EXPECT_EQ(again.size(), members.size()) << c.input;
  }
  EXPECT_EQ(structName2structMembers("User").data(), user_members.data());
  EXPECT_EQ(structName2structMembers("Message").data(), message_members.data());
}

TEST(Schema, DescribeTextIsTheFixedConstant) {
  EXPECT_EQ(describe_str.size(), 65u);
  EXPECT_TRUE(describe_str.starts_with("User (\n"));
  EXPECT_EQ(describe_str.back(), '\n');
  // The description leaves out age and scores although both are members of User, so it can't serve
  // as the source of the member list.
  EXPECT_EQ(describe_str.find("  age:"), std::string_view::npos);
  EXPECT_EQ(describe_str.find("  scores:"), std::string_view::npos);
}

TEST(UserInit, KeepsTheValuesAndDrawsOneIdentifier) {
  const CountDraws counting;
  FailingResource allocator;
  const std::string name = "'bob'";
  std::pmr::vector<std::int64_t> scores({1, 2}, &allocator);
  // Taken before the move, to be compared with the buffer the finished user holds.
  const std::int64_t* items = scores.data();
  const auto user = User::init(name, "null", -3, std::move(scores));
  ASSERT_TRUE(user.has_value());
  // Equal addresses mean the user refers to the caller's characters and has no copy, so the text
  // has to outlive the user.
  EXPECT_EQ(user->name.data(), name.data());
  EXPECT_EQ(user->email, "null");
  EXPECT_EQ(user->age, -3);
  EXPECT_EQ(user->scores.data(), items) << "the list is moved, not copied";
  EXPECT_EQ(draws, 1);
}

TEST(CreateEntity, BuildsAUserThatBorrowsTheMapsTexts) {
  struct Case {
    std::string input;  // names the case
    Values values;
    std::int64_t age;
    std::vector<std::int64_t> scores;
  };
  // Empty braces stand for the default Values. In the third row the age "1_000" reads as 1000, and
  // the empty scores text gives one item, 0, because an empty text still counts as one item.
  const Case cases[] = {
      {"plain", {}, 10, {1, 2}},
      {"null email, signed age", {"'bob'", "null", "-5", "10 20 30"}, -5, {10, 20, 30}},
      {"numbers as texts", {"7", "[1 2]", "1_000", ""}, 1000, {0}},
      {"largest age", {"'a'", "'b'", "9223372036854775807", "'a' 7"}, INT64_MAX, {0, 7}},
  };
  for (const Case& c : cases) {
    const CountDraws counting;
    FailingResource allocator;
    {
      const MemberMap map = mapOf(allocator, c.values);
      const auto entity = createEntityFromMap(allocator, "User", map);
      ASSERT_TRUE(entity.has_value()) << c.input;
      // Checked before the record is taken out, since get<0> below is right for a User record
      // alone.
      ASSERT_EQ((*entity)->tag(), Types::Tag::User) << c.input;
      const User& user = *std::get<0>((*entity)->record);
      // The entity points into the very characters the map refers to, so neither may be used once
      // those texts are gone.
      EXPECT_EQ(user.name.data(), map.entries.at("name").data()) << c.input;
      EXPECT_EQ(user.name, c.values.name) << c.input;
      EXPECT_EQ(user.email.data(), map.entries.at("email").data()) << c.input;
      EXPECT_EQ(user.email, c.values.email) << c.input;
      EXPECT_EQ(user.age, c.age) << c.input;
      EXPECT_EQ(std::vector<std::int64_t>(user.scores.begin(), user.scores.end()), c.scores)
          << c.input;
      EXPECT_EQ(user.scores.get_allocator().resource(), &allocator) << c.input;
      // Counting from 0, character 14 of a UUID text is the version digit: 8 digits, a dash, 4
      // digits and a dash come before it. A 4 marks a random UUID.
      EXPECT_EQ(user.id.format_uuid().view()[14], '4') << c.input;
      EXPECT_EQ(draws, 1) << c.input;
    }
    // The block above has ended, so both the entity and the map must have given their storage
    // back.
    EXPECT_EQ(allocator.outstanding(), 0u) << c.input;
  }
}

TEST(CreateEntity, EachEntityGetsAFreshIdentifier) {
  FailingResource allocator;
  const Values values;
  const MemberMap map = mapOf(allocator, values);
  const auto first = createEntityFromMap(allocator, "User", map);
  const auto second = createEntityFromMap(allocator, "User", map);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Both entities come from one map with equal values, so the identifier bytes are what tells them
  // apart.
  EXPECT_NE(std::get<0>((*first)->record)->id.bytes, std::get<0>((*second)->record)->id.bytes);
}

TEST(CreateEntity, RefusesWhatCannotBeBuiltWithoutDrawingAnIdentifier) {
  struct Case {
    std::string input;  // names the case
    std::string struct_name;
    std::string age;
    Error expected;
  };
  // An unknown name is refused whatever the age is. For a User the error is the one from reading
  // the age, so twenty digits give Overflow while a quoted, fractional, null or empty age gives
  // InvalidCharacter.
  const Case cases[] = {
      {"Message", "Message", "10", Error::UnknowStructName},
      {"lower-case user", "user", "10", Error::UnknowStructName},
      {"trailing space", "User ", "10", Error::UnknowStructName},
      {"quoted age", "User", "'10'", Error::InvalidCharacter},
      {"fraction age", "User", "1.5", Error::InvalidCharacter},
      {"null age", "User", "null", Error::InvalidCharacter},
      {"empty age", "User", "", Error::InvalidCharacter},
      {"20-digit age", "User", "12345678901234567890", Error::Overflow},
  };
  for (const Case& c : cases) {
    const CountDraws counting;
    FailingResource allocator;
    {
      Values values;
      values.age = c.age;
      const MemberMap map = mapOf(allocator, values);
      // The map has already allocated from this resource; the difference from here on counts the
      // build alone.
      const std::size_t before = allocator.allocations();
      const auto entity = createEntityFromMap(allocator, c.struct_name, map);
      ASSERT_FALSE(entity.has_value()) << c.input;
      EXPECT_EQ(entity.error(), c.expected) << c.input;
      EXPECT_EQ(draws, 0) << c.input;
      // The entity's storage is the only thing taken: scores were never read.
      EXPECT_EQ(allocator.allocations() - before, 1u) << c.input;
    }
    EXPECT_EQ(allocator.outstanding(), 0u) << c.input;
  }
}

TEST(CreateEntity, RunsOutOfMemoryForTheEntityOrTheRecord) {
  const Values values;
  // A successful build shows how many allocations it makes; the record's is the last.
  std::size_t build_allocations = 0;
  {
    FailingResource allocator;
    const MemberMap map = mapOf(allocator, values);
    const std::size_t before = allocator.allocations();
    // The entity is a temporary that is gone at the end of this statement, but the allocation
    // counter keeps its total, so the next line can still read it.
    ASSERT_TRUE(createEntityFromMap(allocator, "User", map).has_value());
    build_allocations = allocator.allocations() - before;
  }
  // With a single allocation the two cases below would refuse the same one and prove nothing about
  // the record.
  ASSERT_GE(build_allocations, 2u);

  struct Case {
    std::string input;    // names the case
    std::size_t refused;  // which allocation of the build fails, from 1
    std::size_t expected_draws;
  };
  // The expected draws fix the order of the build: when the entity's storage is refused no
  // identifier has been drawn, and when the record's is refused one already has.
  const Case cases[] = {
      {"entity storage", 1, 0},
      {"record storage", build_allocations, 1},
  };
  for (const Case& c : cases) {
    const CountDraws counting;
    FailingResource allocator;
    {
      const MemberMap map = mapOf(allocator, values);
      // Set after the map is built, so that the number counts the build's own allocations from
      // here.
      allocator.failAt(c.refused);
      const auto entity = createEntityFromMap(allocator, "User", map);
      ASSERT_FALSE(entity.has_value()) << c.input;
      EXPECT_EQ(entity.error(), Error::OutOfMemory) << c.input;
      EXPECT_EQ(allocator.failures(), 1u) << c.input;
      EXPECT_EQ(static_cast<std::size_t>(draws), c.expected_draws) << c.input;
    }
    EXPECT_EQ(allocator.outstanding(), 0u) << c.input;
  }
}

TEST(CreateEntity, AMissingMemberReadsAsTheEmptyText) {
  FailingResource allocator;
  MemberMap map(allocator);
  // Age is the one member that has to be there: an absent name or email reads as "", and absent
  // scores read as the empty text, whose single item is 0.
  map.entries.emplace("age", "3");
  const auto entity = createEntityFromMap(allocator, "User", map);
  ASSERT_TRUE(entity.has_value());
  const User& user = *std::get<0>((*entity)->record);
  EXPECT_EQ(user.name, "");
  EXPECT_EQ(user.email, "");
  EXPECT_EQ(std::vector<std::int64_t>(user.scores.begin(), user.scores.end()),
            std::vector<std::int64_t>{0});

  // Without an age the empty text is parsed as a number, which gives the same InvalidCharacter as
  // an age written empty.
  MemberMap empty(allocator);
  const auto refused = createEntityFromMap(allocator, "User", empty);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::InvalidCharacter);
}

}  // namespace
}  // namespace korvane::testing

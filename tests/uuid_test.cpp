// Record identifiers: the text form of given bytes, the version and variant digits of drawn
// identifiers, and a random source that cannot deliver (installed through setRandomSource and
// put back afterwards).
#include "uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvane::testing {
namespace {

// Puts the OS source back even when an assertion leaves the test early.
struct RandomSourceGuard {
  explicit RandomSourceGuard(RandomSource source) { setRandomSource(source); }
  ~RandomSourceGuard() { setRandomSource(nullptr); }
};

Result<void> brokenSource(std::span<std::uint8_t>) noexcept {
  return fail(Error::RandomSourceUnavailable);
}

UUID filled(std::uint8_t b) {
  UUID id;
  id.bytes.fill(b);
  return id;
}

TEST(FormatUuid, WritesEveryByteHighDigitFirstInLowerCase) {
  struct Case {
    std::string name;
    UUID id;
    std::string expected;
  };
  const Case cases[] = {
      {"worked example",
       UUID{{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x46, 0x07, 0x88, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
             0x0e, 0x0f}},
       "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {"all zero", filled(0x00), "00000000-0000-0000-0000-000000000000"},
      {"all ones", filled(0xFF), "ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {"nibbles differ",
       UUID{{0xab, 0xcd, 0xef, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x1f, 0x2e, 0x3d,
             0x4c, 0x5b}},
       "abcdef12-3456-789a-bcde-f01f2e3d4c5b"},
  };
  for (const Case& c : cases) {
    const UUID::Text text = c.id.format_uuid();
    EXPECT_EQ(text.view().size(), 36u) << c.name;
    EXPECT_EQ(text.view(), c.expected) << c.name;
  }
}

TEST(UuidInit, DrawsVersionFourIdentifiersThatDiffer) {
  std::set<std::string> seen;
  constexpr int draws = 200;
  for (int i = 0; i < draws; ++i) {
    const auto id = UUID::init();
    ASSERT_TRUE(id.has_value()) << "draw " << i;
    const std::string text(id->format_uuid().view());
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    EXPECT_EQ(id->bytes[6] >> 4, 0x4) << text;
    EXPECT_EQ(id->bytes[8] >> 6, 0x2) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(draws));
}

TEST(UuidInit, OsSourceFillsEveryByte) {
  // Sixty-four zero bytes in a row from a working source would be a broken source.
  std::array<std::uint8_t, 64> bytes{};
  ASSERT_TRUE(osRandomBytes(bytes).has_value());
  EXPECT_NE(bytes, (std::array<std::uint8_t, 64>{}));
}

TEST(UuidInit, PassesOnTheFailureOfItsSource) {
  {
    RandomSourceGuard guard(&brokenSource);
    const auto id = UUID::init();
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), Error::RandomSourceUnavailable);
  }
  EXPECT_TRUE(UUID::init().has_value()) << "the OS source is back after nullptr";
}

}  // namespace
}  // namespace korvane::testing

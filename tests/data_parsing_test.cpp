// Integer value parsing: the signed and unsigned decimal readings (which fault wins when a
// text has several), parseInt's fallback to 0, and parseArrayInt's splitting at every space,
// including an item lost to a refused allocation while later items still arrive.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "parsers/data-parsing.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

// About 1.2e19, which is above the signed 64-bit maximum of about 9.2e18 but below the unsigned
// one of about 1.8e19. It therefore overflows the signed reading and would still fit the unsigned
// one.
const std::string twenty_digits = "12345678901234567890";

TEST(DecimalSigned, ReadsValuesAndNamesTheFirstFault) {
  struct Case {
    std::string input;
    Result<std::int64_t> expected;
  };
  // Naming the full result type lets fault rows stand in the same table as rows that give a plain
  // number.
  const auto bad = [](Error e) { return Result<std::int64_t>(std::unexpected(e)); };
  // The text is judged from left to right, and the first fault met is the one reported: "1x"
  // followed by twenty digits stops at the x, while twenty digits followed by x has overflowed
  // before the x is reached. Underscores may stand between digits, even doubled, so "1__0" reads
  // as 10, but not at either end or right after a sign.
  const Case cases[] = {
      {"10", 10},
      {"007", 7},
      {"1_000", 1000},
      {"1__0", 10},
      {"+5", 5},
      {"-5", -5},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", bad(Error::Overflow)},
      {"-9223372036854775809", bad(Error::Overflow)},
      {twenty_digits, bad(Error::Overflow)},
      {"'10'", bad(Error::InvalidCharacter)},
      {"null", bad(Error::InvalidCharacter)},
      {"1.5", bad(Error::InvalidCharacter)},
      {"1e5", bad(Error::InvalidCharacter)},
      {"1 2", bad(Error::InvalidCharacter)},
      {"", bad(Error::InvalidCharacter)},
      {"_1", bad(Error::InvalidCharacter)},
      {"1_", bad(Error::InvalidCharacter)},
      {"-_1", bad(Error::InvalidCharacter)},
      {"-", bad(Error::InvalidCharacter)},
      {"+", bad(Error::InvalidCharacter)},
      {"--5", bad(Error::InvalidCharacter)},
      {"1x" + twenty_digits, bad(Error::InvalidCharacter)},
      {twenty_digits + "x", bad(Error::Overflow)},
  };
  for (const Case& c : cases) {
    // Comparing whole results checks the kind as well as the content, so a value can't pass where
    // an error is expected.
    EXPECT_EQ(parsers::parseDecimalSigned(c.input), c.expected) << c.input;
  }
}

TEST(DecimalUnsigned, ReadsFileNumbers) {
  struct Case {
    std::string input;
    Result<std::uint64_t> expected;
  };
  const auto bad = [](Error e) { return Result<std::uint64_t>(std::unexpected(e)); };
  // The largest value accepted is 2^64 - 1; one more in the last digit turns the result into
  // Overflow.
  const Case cases[] = {
      {"12", 12},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", bad(Error::Overflow)},
      {"", bad(Error::InvalidCharacter)},
      {"abc", bad(Error::InvalidCharacter)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsers::parseDecimalUnsigned(c.input), c.expected) << c.input;
  }
}

TEST(ParseInt, GivesZeroForAnythingThatIsNoDecimal) {
  struct Case {
    std::string input;
    std::int64_t expected;
  };
  // Overflow also comes back as 0, so a caller can't tell a faulty text from a real "0".
  const Case cases[] = {
      {"42", 42}, {"-7", -7}, {"abc", 0}, {"", 0}, {twenty_digits, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsers::parseInt(c.input), c.expected) << c.input;
  }
}

TEST(ParseArrayInt, SplitsAtEverySpaceKeepingEmptyItems) {
  struct Case {
    std::string input;
    std::vector<std::int64_t> expected;
  };
  // Each space ends an item, and an empty item reads as 0. "1  2" has an empty item between its
  // two spaces and gives {1, 0, 2}; the empty text is one empty item, so the list is {0} and not
  // empty.
  const Case cases[] = {
      {"10 20 30", {10, 20, 30}}, {"5", {5}},          {"", {0}},      {"'a' 7", {0, 7}},
      {"1.5 2", {0, 2}},          {"1  2", {1, 0, 2}}, {" 1", {0, 1}}, {"1 ", {1, 0}},
  };
  for (const Case& c : cases) {
    FailingResource allocator;
    {
      const auto list = parsers::parseArrayInt(allocator, c.input);
      EXPECT_EQ(std::vector<std::int64_t>(list.begin(), list.end()), c.expected) << c.input;
      // The list has to allocate from the resource the caller passed, not from the default one.
      EXPECT_EQ(list.get_allocator().resource(), &allocator) << c.input;
    }
    // Checked after the inner block, because the list still holds its storage until its destructor
    // has run.
    EXPECT_EQ(allocator.outstanding(), 0u) << c.input;
  }
}

TEST(ParseArrayInt, AnItemThatFindsNoRoomIsLeftOutAndLaterOnesStillCome) {
  struct Case {
    std::string input;
    std::vector<std::int64_t> expected;
  };
  // A refused item leaves no placeholder behind, so later values move up: "1 2 3" without its
  // first item is {2, 3}, not {0, 2, 3}.
  const Case cases[] = {
      {"1 2 3", {2, 3}},
      {"5", {}},
      {"1 2 3 4 5 6 7 8 9", {2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    // Refuses the first allocation and lets later ones through. The first item needs that
    // allocation, so it is the one dropped.
    FailingResource allocator(1);
    {
      const auto list = parsers::parseArrayInt(allocator, c.input);
      EXPECT_EQ(std::vector<std::int64_t>(list.begin(), list.end()), c.expected) << c.input;
    }
    EXPECT_EQ(allocator.failures(), 1u) << c.input;
    EXPECT_EQ(allocator.outstanding(), 0u) << c.input;
  }
}

}  // namespace
}  // namespace korvane::testing

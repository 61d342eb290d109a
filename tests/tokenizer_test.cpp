// The query tokenizer: token streams of tricky queries and of the handling of bytes outside
// the language, invariants over those texts and over random byte
// strings, the keyword lookup and the tag names.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizers/korqlTokenizer.hpp"

namespace korvane::testing {
namespace {

using namespace std::string_literals;
using tokenizers::Token;
using tokenizers::Tokenizer;
using Tag = Token::Tag;
using State = Tokenizer::State;

// The fixed values are part of the interface.
static_assert(sizeof(Tag) == 1);
// A spot check at compile time: eof, invalid and the last value, 29, are pinned together with two
// tags in between, so moving one of these five stops the build. The remaining values are covered
// at run time by the name list in the TagNames test.
static_assert(static_cast<int>(Tag::eof) == 0 && static_cast<int>(Tag::invalid) == 1 &&
              static_cast<int>(Tag::keyword__describe__) == 8 &&
              static_cast<int>(Tag::identifier) == 11 && static_cast<int>(Tag::bang_equal) == 29);
// The tokenizer's internal states are pinned the same way. No other test here looks at a State, so
// a renumbering would go unnoticed without this check. The trailing underscores of float_ and int_
// keep the names clear of the C++ keywords.
static_assert(static_cast<int>(State::start) == 0 && static_cast<int>(State::invalid) == 1 &&
              static_cast<int>(State::string_literal_backslash) == 8 &&
              static_cast<int>(State::float_) == 11 && static_cast<int>(State::int_) == 13);

// An expected token in flat form, so that the tables can be written with plain braces. The range
// is half open and counts bytes, not characters: end is one past the last byte, and end - start is
// the length, as in {keyword_add, 0, 3} for the ADD at the start of a query.
struct Tok {
  Tag tag;
  std::uint64_t start;
  std::uint64_t end;
};

// Tokens are compared as text rather than field by field, so that a mismatch prints tag names and
// positions instead of raw numbers. Tag keyword_add with range 0 to 3 becomes "keyword_add (0,
// 3)".
std::string show(Tag tag, std::uint64_t start, std::uint64_t end) {
  return std::string(tokenizers::tagName(tag)) + " (" + std::to_string(start) + ", " +
         std::to_string(end) + ")";
}

// Puts one token on each line, so two streams can be compared as a single string and Tok needs no
// equality operator. A missing or extra token then shows up as a missing or extra line in the
// failure message.
std::string show(const std::vector<Tok>& tokens) {
  std::string text;
  for (const Tok& t : tokens) text += show(t.tag, t.start, t.end) + "\n";
  return text;
}

// Makes any query printable in a failure message. Printable ASCII stays as it is and every other
// byte becomes \x and two hex digits. The backslash is escaped too, as \x5C, so that a real
// backslash in the query can't be mistaken for the start of an escape.
std::string escaped(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  for (const char ch : bytes) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and c >> 4 a
    // negative index into hex. As an unsigned value it gives hex[12] and hex[3], that is "C3".
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += ch;
    } else {
      text += "\\x";
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return text;
}

// One query with its full expected stream. A query built from a plain literal ends at the first 0
// byte, so the cases that hold a 0 inside the text need the s suffix, which keeps the full length:
// "a\0b"s has three bytes, while "a\0b" would give just "a".
struct Case {
  std::string query;        // a std::string: its data()[size()] is the 0 end marker
  std::vector<Tok> tokens;  // the stream up to and including the first eof
};

// Every case ends with eof at (n, n); the runner checks three more calls give it again.
std::vector<Case> streamCases() {
  using enum Token::Tag;
  // clang-format off
  return {
      // Queries of the language.
      {"ADD User (name='bob', age=5)",
       {{keyword_add, 0, 3}, {identifier, 4, 8}, {l_paren, 9, 10}, {identifier, 10, 14},
        {equal, 14, 15}, {string_literal, 15, 20}, {comma, 20, 21}, {identifier, 22, 25},
        {equal, 25, 26}, {number_literal, 26, 27}, {r_paren, 27, 28}, {eof, 28, 28}}},
      {"x >= 1.5e-3",
       {{identifier, 0, 1}, {angle_bracket_right_equal, 2, 4}, {number_literal, 5, 11},
        {eof, 11, 11}}},
      {"GRAB User [name]",
       {{keyword_grab, 0, 4}, {identifier, 5, 9}, {l_bracket, 10, 11}, {identifier, 11, 15},
        {r_bracket, 15, 16}, {eof, 16, 16}}},
      {"name='bob'", {{identifier, 0, 4}, {equal, 4, 5}, {string_literal, 5, 10}, {eof, 10, 10}}},

      // Keywords and identifiers: exact case and length.
      {"add Add NULL null ADD2 IN in",
       {{identifier, 0, 3}, {identifier, 4, 7}, {identifier, 8, 12}, {keyword_null, 13, 17},
        {identifier, 18, 22}, {keyword_in, 23, 25}, {identifier, 26, 28}, {eof, 28, 28}}},
      {"UPDATE DELETE __DESCRIBE__ GRAB ADD",
       {{keyword_update, 0, 6}, {keyword_delete, 7, 13}, {keyword__describe__, 14, 26},
        {keyword_grab, 27, 31}, {keyword_add, 32, 35}, {eof, 35, 35}}},
      {"__DESCRIBE_ __DESCRIBE___ UPDATES GRAB_ _IN",
       {{identifier, 0, 11}, {identifier, 12, 25}, {identifier, 26, 33}, {identifier, 34, 39},
        {identifier, 40, 43}, {eof, 43, 43}}},
      {"_x9 a_b Z abc9", {{identifier, 0, 3}, {identifier, 4, 7}, {identifier, 8, 9},
                          {identifier, 10, 14}, {eof, 14, 14}}},
      {"ADD(x.y)", {{keyword_add, 0, 3}, {l_paren, 3, 4}, {identifier, 4, 5}, {period, 5, 6},
                    {identifier, 6, 7}, {r_paren, 7, 8}, {eof, 8, 8}}},

      // Empty text, whitespace only, whitespace between tokens.
      {"", {{eof, 0, 0}}},
      {" \t\n\r  ", {{eof, 6, 6}}},
      {"\tADD\r\nUser ", {{keyword_add, 1, 4}, {identifier, 6, 10}, {eof, 11, 11}}},

      // The byte-order mark: skipped only at the very start.
      {"\xEF\xBB\xBF" "ADD", {{keyword_add, 3, 6}, {eof, 6, 6}}},
      {"\xEF\xBB\xBF", {{eof, 3, 3}}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "x", {{invalid, 3, 6}, {identifier, 6, 7}, {eof, 7, 7}}},
      {" \xEF\xBB\xBF" "ADD", {{invalid, 1, 4}, {keyword_add, 4, 7}, {eof, 7, 7}}},
      {"\xEF\xBB", {{invalid, 0, 2}, {eof, 2, 2}}},
      {"'\xEF\xBB\xBF'", {{string_literal, 0, 5}, {eof, 5, 5}}},

      // String literals, closed and not.
      {"''", {{string_literal, 0, 2}, {eof, 2, 2}}},
      {"'", {{invalid, 0, 1}, {eof, 1, 1}}},
      {"'abc", {{invalid, 0, 4}, {eof, 4, 4}}},
      {"'a\nb'", {{invalid, 0, 2}, {identifier, 3, 4}, {invalid, 4, 5}, {eof, 5, 5}}},
      {"'it''s'", {{string_literal, 0, 4}, {string_literal, 4, 7}, {eof, 7, 7}}},
      {"'a\"b'", {{string_literal, 0, 5}, {eof, 5, 5}}},
      {"'(=) 1.e'", {{string_literal, 0, 9}, {eof, 9, 9}}},

      // Backslashes inside literals.
      {"'ab\\", {{invalid, 0, 4}, {eof, 4, 4}}},
      {"'\\", {{invalid, 0, 2}, {eof, 2, 2}}},
      {"'a\\'b'", {{string_literal, 0, 6}, {eof, 6, 6}}},
      {"'a\\\tb'", {{string_literal, 0, 6}, {eof, 6, 6}}},
      {"'\\\\'", {{string_literal, 0, 4}, {eof, 4, 4}}},
      {"'\\''", {{string_literal, 0, 4}, {eof, 4, 4}}},
      {"'\\'", {{invalid, 0, 3}, {eof, 3, 3}}},
      {"'\\\x01\\\x7F'", {{string_literal, 0, 6}, {eof, 6, 6}}},
      {"'a\\\nb'", {{invalid, 0, 3}, {identifier, 4, 5}, {invalid, 5, 6}, {eof, 6, 6}}},

      // Number literals.
      {"5e3", {{number_literal, 0, 3}, {eof, 3, 3}}},
      {"5ex", {{number_literal, 0, 3}, {eof, 3, 3}}},
      {"1e+5e-3", {{number_literal, 0, 7}, {eof, 7, 7}}},
      {"1e5.5", {{number_literal, 0, 5}, {eof, 5, 5}}},
      {"1.e5", {{number_literal, 0, 4}, {eof, 4, 4}}},
      {"1e-", {{number_literal, 0, 3}, {eof, 3, 3}}},
      {"1p3", {{number_literal, 0, 3}, {eof, 3, 3}}},
      {"1P-3", {{number_literal, 0, 4}, {eof, 4, 4}}},
      {"0x1F", {{number_literal, 0, 4}, {eof, 4, 4}}},
      {"12abc_3", {{number_literal, 0, 7}, {eof, 7, 7}}},
      {"1_000", {{number_literal, 0, 5}, {eof, 5, 5}}},
      {"5e ", {{number_literal, 0, 2}, {eof, 3, 3}}},
      {"1e+5.5", {{number_literal, 0, 4}, {period, 4, 5}, {number_literal, 5, 6}, {eof, 6, 6}}},
      {"1.5e+3.2",
       {{number_literal, 0, 6}, {period, 6, 7}, {number_literal, 7, 8}, {eof, 8, 8}}},
      {"1..2", {{number_literal, 0, 1}, {period, 1, 2}, {period, 2, 3}, {number_literal, 3, 4},
                {eof, 4, 4}}},
      {"1.2.3",
       {{number_literal, 0, 3}, {period, 3, 4}, {number_literal, 4, 5}, {eof, 5, 5}}},
      {"5.", {{number_literal, 0, 1}, {period, 1, 2}, {eof, 2, 2}}},
      {".5", {{period, 0, 1}, {number_literal, 1, 2}, {eof, 2, 2}}},
      {"5.)", {{number_literal, 0, 1}, {period, 1, 2}, {r_paren, 2, 3}, {eof, 3, 3}}},
      {"7,8]", {{number_literal, 0, 1}, {comma, 1, 2}, {number_literal, 2, 3},
                {r_bracket, 3, 4}, {eof, 4, 4}}},
      {"1e+-2", {{number_literal, 0, 3}, {invalid, 3, 4}, {number_literal, 4, 5}, {eof, 5, 5}}},

      // Operators, read greedily.
      {"=> == =< <> != ! =",
       {{equal_angle_bracket_right, 0, 2}, {equal, 3, 4}, {equal, 4, 5}, {equal, 6, 7},
        {angle_bracket_left, 7, 8}, {angle_bracket_left, 9, 10}, {angle_bracket_right, 10, 11},
        {bang_equal, 12, 14}, {bang, 15, 16}, {equal, 17, 18}, {eof, 18, 18}}},
      {"a<=b>=c!=d",
       {{identifier, 0, 1}, {angle_bracket_left_equal, 1, 3}, {identifier, 3, 4},
        {angle_bracket_right_equal, 4, 6}, {identifier, 6, 7}, {bang_equal, 7, 9},
        {identifier, 9, 10}, {eof, 10, 10}}},
      {"<=>=", {{angle_bracket_left_equal, 0, 2}, {angle_bracket_right_equal, 2, 4},
                {eof, 4, 4}}},
      {"!", {{bang, 0, 1}, {eof, 1, 1}}},
      {"=", {{equal, 0, 1}, {eof, 1, 1}}},
      {"<", {{angle_bracket_left, 0, 1}, {eof, 1, 1}}},
      {">", {{angle_bracket_right, 0, 1}, {eof, 1, 1}}},

      // Punctuation.
      {"{a;b}|c",
       {{l_brace, 0, 1}, {identifier, 1, 2}, {semicolon, 2, 3}, {identifier, 3, 4},
        {r_brace, 4, 5}, {pipe, 5, 6}, {identifier, 6, 7}, {eof, 7, 7}}},
      {"()[]{};,.|",
       {{l_paren, 0, 1}, {r_paren, 1, 2}, {l_bracket, 2, 3}, {r_bracket, 3, 4},
        {l_brace, 4, 5}, {r_brace, 5, 6}, {semicolon, 6, 7}, {comma, 7, 8}, {period, 8, 9},
        {pipe, 9, 10}, {eof, 10, 10}}},

      // Bytes outside the language at a token start form one invalid run, which
      // ends before whitespace, the end marker or a byte that can begin a token.
      {"age=-5", {{identifier, 0, 3}, {equal, 3, 4}, {invalid, 4, 5}, {number_literal, 5, 6},
                  {eof, 6, 6}}},
      {"\"", {{invalid, 0, 1}, {eof, 1, 1}}},
      {"\"x\"", {{invalid, 0, 1}, {identifier, 1, 2}, {invalid, 2, 3}, {eof, 3, 3}}},
      {"1.+2", {{number_literal, 0, 1}, {period, 1, 2}, {invalid, 2, 3},
                {number_literal, 3, 4}, {eof, 4, 4}}},
      {"-+", {{invalid, 0, 2}, {eof, 2, 2}}},
      {"-+5", {{invalid, 0, 2}, {number_literal, 2, 3}, {eof, 3, 3}}},
      {"- -", {{invalid, 0, 1}, {invalid, 2, 3}, {eof, 3, 3}}},
      {"-(", {{invalid, 0, 1}, {l_paren, 1, 2}, {eof, 2, 2}}},
      {"-'x'", {{invalid, 0, 1}, {string_literal, 1, 4}, {eof, 4, 4}}},
      {"#$%&*/:?@\\^`~\x7F", {{invalid, 0, 14}, {eof, 14, 14}}},
      {"a\x0B" "b\x0C", {{identifier, 0, 1}, {invalid, 1, 2}, {identifier, 2, 3},
                        {invalid, 3, 4}, {eof, 4, 4}}},
      {"\x01\x08\x0E\x1F\x80\xFF", {{invalid, 0, 6}, {eof, 6, 6}}},
      {"caf\xC3\xA9", {{identifier, 0, 3}, {invalid, 3, 5}, {eof, 5, 5}}},
      {"caf\xC3\xA9s", {{identifier, 0, 3}, {invalid, 3, 5}, {identifier, 5, 6}, {eof, 6, 6}}},
      {"\xC3\xA9t\xC3\xA9", {{invalid, 0, 2}, {identifier, 2, 3}, {invalid, 3, 5},
                             {eof, 5, 5}}},
      {"'caf\xC3\xA9'", {{string_literal, 0, 7}, {eof, 7, 7}}},

      // A byte outside the language inside a literal makes it invalid, with the
      // range it would have had.
      {"'a\tb'", {{invalid, 0, 5}, {eof, 5, 5}}},
      {"'a\tb' x", {{invalid, 0, 5}, {identifier, 6, 7}, {eof, 7, 7}}},
      {"'a\x7F'", {{invalid, 0, 4}, {eof, 4, 4}}},
      {"'\x01\x1F\r'", {{invalid, 0, 5}, {eof, 5, 5}}},
      {"'a\tb\nc", {{invalid, 0, 4}, {identifier, 5, 6}, {eof, 6, 6}}},
      {"'a\t", {{invalid, 0, 3}, {eof, 3, 3}}},
      {"'a\t\\", {{invalid, 0, 4}, {eof, 4, 4}}},

      // A 0 byte before the end of the text is outside the language.
      {"a\0b"s, {{identifier, 0, 1}, {invalid, 1, 2}, {identifier, 2, 3}, {eof, 3, 3}}},
      {"\0"s, {{invalid, 0, 1}, {eof, 1, 1}}},
      {"\0\0-\0 \0"s, {{invalid, 0, 4}, {invalid, 5, 6}, {eof, 6, 6}}},
      {"5\0"s, {{number_literal, 0, 1}, {invalid, 1, 2}, {eof, 2, 2}}},
      {"'a\0b'"s, {{invalid, 0, 5}, {eof, 5, 5}}},
      {"'a\0"s, {{invalid, 0, 3}, {eof, 3, 3}}},
      // Behind a backslash a 0 ends the literal as the end marker would; the 0 then begins
      // an invalid run of its own.
      {"'a\\\0b'"s, {{invalid, 0, 3}, {invalid, 3, 4}, {identifier, 4, 5}, {invalid, 5, 6},
                     {eof, 6, 6}}},
  };
  // clang-format on
}

// Checks each case in two stages: the stream up to the first eof against the table, then the calls
// after it. The checks are EXPECTs, so one wrong case doesn't hide the results of those behind it.
TEST(TokenStream, EdgeCases) {
  // The vector returned by streamCases lives until the loop ends, so the view taken of c.query
  // stays valid for as long as the tokenizer reads through it.
  for (const Case& c : streamCases()) {
    const std::string_view text = c.query;  // followed by its 0 byte
    const std::uint64_t n = text.size();
    Tokenizer toker = Tokenizer::init(text);
    std::vector<Tok> actual;
    // The bound keeps a tokenizer that gives no eof from looping for ever. Tokens other than eof
    // take at least one byte, so n bytes need at most n + 1 calls: the ten bytes "()[]{};,.|" give
    // ten tokens and eof, 11 calls. The loop allows one call more, and a stream that is too long
    // then fails the comparison below.
    for (std::size_t calls = 0; calls <= n + 1; ++calls) {
      const Token token = toker.next();
      actual.push_back({token.tag, token.loc.start, token.loc.end});
      // The index is the place where the following call resumes, so it has to stand right behind
      // the token just returned, before any whitespace that follows.
      EXPECT_EQ(toker.index(), token.loc.end)
          << escaped(text) << " after " << show(token.tag, token.loc.start, token.loc.end);
      if (token.tag == Tag::eof) break;
    }
    EXPECT_EQ(show(actual), show(c.tokens)) << "query: " << escaped(text);
    // Callers may ask again after the end. The tokenizer must then stay at n and repeat the empty
    // eof, without reading on behind the end marker.
    for (int again = 0; again < 3; ++again) {
      const Token token = toker.next();
      EXPECT_EQ(show(token.tag, token.loc.start, token.loc.end), show(Tag::eof, n, n))
          << "eof repeats for " << escaped(text);
      EXPECT_EQ(toker.index(), n);
    }
  }
}

// Compares addresses as well as contents: a slice that held the right characters in a copy would
// fail here. The query mixes a literal with an escaped quote, a signed exponent and an unclosed
// literal, whose slice runs to the end of the text.
TEST(TokenStream, SlicesAreViewsIntoTheText) {
  const std::string query = "ADD User (name='b\\'ob', age=1.5e+3) 'open";
  Tokenizer toker = Tokenizer::init(query);
  EXPECT_EQ(toker.buffer().data(), query.data());
  std::vector<std::string_view> texts;
  // The loop has no condition of its own and ends at eof. The slice is stored before that test,
  // which is why the expected list closes with an empty string. Even that empty slice must point
  // into the text, at its end.
  for (Token token = toker.next();; token = toker.next()) {
    const std::string_view slice = toker.getTokenSlice(token);
    EXPECT_EQ(slice.data(), query.data() + token.loc.start);
    texts.push_back(slice);
    if (token.tag == Tag::eof) break;
  }
  const std::vector<std::string_view> expected{
      "ADD", "User", "(", "name", "=", "'b\\'ob'", ",", "age", "=", "1.5e+3", ")", "'open", ""};
  EXPECT_EQ(texts, expected);
}

TEST(TokenStream, CallersMayShareOneTokenizer) {
  // Every call starts afresh at the index: a copy taken mid-stream goes on identically.
  const std::string query = "GRAB User [name] 1.2.3 'x";
  Tokenizer first = Tokenizer::init(query);
  (void)first.next();
  (void)first.next();
  // Both tokenizers now stand behind "User". They are advanced in turn below, so state shared
  // between the original and the copy would make their tokens differ.
  Tokenizer second = first;
  // Eight calls use up the rest of the query exactly: the bracket, name, the closing bracket, 1.2,
  // the period, 3, the unclosed literal and eof.
  for (int i = 0; i < 8; ++i) {
    const Token a = first.next();
    const Token b = second.next();
    EXPECT_EQ(show(a.tag, a.loc.start, a.loc.end), show(b.tag, b.loc.start, b.loc.end));
  }
}

// Deterministic random texts: raw mt19937 output is fixed by the standard. Half the bytes come
// from the language's interesting bytes, half from all 256.
std::vector<std::string> randomTexts() {
  // Quotes, backslash, line breaks, operator characters, exponent letters and the bytes of the
  // byte-order mark and of a two-byte UTF-8 character. They are drawn one at a time, so multi-byte
  // sequences also turn up cut short or out of order.
  static constexpr std::string_view interesting =
      "'\\\n\t\r =<>!.,;()[]{}|+-eEpPx09_aZ\"\xEF\xBB\xBF\xC3\xA9\x7F\x01";
  // The seed is fixed, so a failing text comes back on the next run. The texts depend on the order
  // of the draws: adding or removing one rng() call changes everything generated after it.
  std::mt19937 rng(20261221u);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    // Gives 0 to 47 bytes, so empty texts occur as well. A byte-order mark put in front comes on
    // top of that, for 50 bytes at most.
    const std::size_t length = rng() % 48;
    std::string text;
    // Three matching bytes at the very start would rarely come up by chance, so about one text in
    // eight is given the mark outright.
    if (rng() % 8 == 0) text = "\xEF\xBB\xBF";
    for (std::size_t k = 0; k < length; ++k) {
      // One draw serves two purposes: the lowest bit picks the source and the bits from 8 upwards
      // pick the byte, so the two choices don't share bits. With r = 0x4101 the low bit is 1 and
      // the byte is 0x41, an 'A'.
      const std::uint32_t r = rng();
      if (r & 1) {
        text += static_cast<char>((r >> 8) & 0xFF);
      } else {
        text += interesting[(r >> 8) % (interesting.size() + 1)];  // +1: the 0 byte
      }
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// The four bytes that may lie between tokens without being reported. Vertical tab and form feed
// are not among them: the stream cases expect an invalid token for those.
bool isWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Checks rules that hold for any text, with no expected stream needed: tokens come in order, don't
// overlap, skip nothing but whitespace, and end in a repeating eof. The ASSERT macros need a void
// function and return from this one alone, so callers must ask for a fatal failure themselves.
void checkInvariants(const std::string& query) {
  const std::string_view text = query;
  const std::uint64_t n = text.size();
  const std::string shown = escaped(text);
  Tokenizer toker = Tokenizer::init(text);
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  // A leading mark is already skipped by init, before the first call of next. Taking covered from
  // the index below therefore keeps those three bytes out of the whitespace check.
  ASSERT_EQ(toker.index(), bom ? 3u : 0u) << shown;

  std::uint64_t covered = toker.index();  // every byte before it is accounted for
  std::size_t calls = 0;
  for (;;) {
    const Token token = toker.next();
    ++calls;
    // This is the one exit from the loop for a tokenizer that doesn't reach eof. It relies on the
    // check further down that tokens other than eof aren't empty.
    ASSERT_LE(calls, n + 1) << "no eof within n + 1 calls: " << shown;
    ASSERT_LT(static_cast<int>(token.tag), 30) << shown;
    // The range is checked before it is used: the loop over the gap reads text[i] for i below
    // start, which stays inside the text because start <= end <= n.
    ASSERT_LE(token.loc.start, token.loc.end) << shown;
    ASSERT_LE(token.loc.end, n) << shown;
    ASSERT_EQ(toker.index(), token.loc.end) << shown;
    ASSERT_GE(token.loc.start, covered) << "tokens out of order: " << shown;
    // Walks the gap between the previous token and this one. In "x >= 1.5e-3" the tokens are (0,
    // 1), (2, 4) and (5, 11), so bytes 1 and 4 are examined, and both are spaces. For eof the gap
    // is the tail of the text, so dropped bytes at the end are caught too.
    for (std::uint64_t i = covered; i < token.loc.start; ++i) {
      ASSERT_TRUE(isWhitespace(text[i])) << "byte " << i << " is skipped: " << shown;
    }
    if (token.tag == Tag::eof) {
      ASSERT_EQ(token.loc.start, n) << shown;
      ASSERT_EQ(token.loc.end, n) << shown;
      break;
    }
    // An empty token would leave the index where it was, and the following call would find the
    // same place again.
    ASSERT_LT(token.loc.start, token.loc.end) << "only eof is empty: " << shown;
    covered = token.loc.end;
  }
  for (int again = 0; again < 3; ++again) {
    const Token token = toker.next();
    ASSERT_EQ(token.tag, Tag::eof) << shown;
    ASSERT_EQ(token.loc.start, n) << shown;
    ASSERT_EQ(token.loc.end, n) << shown;
    ASSERT_EQ(toker.index(), n) << shown;
  }
}

// Runs the hand-written queries through the general rules first, then the random ones. It stops at
// the first text that breaks a rule, since one defect would probably fail many of the 3000 random
// texts and bury the useful message.
TEST(TokenStream, InvariantsOverCasesAndRandomTexts) {
  for (const Case& c : streamCases()) {
    checkInvariants(c.query);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const std::string& text : randomTexts()) {
    checkInvariants(text);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Calls the lookup directly, without the tokenizer. Beside each keyword stand near misses: other
// case, one letter changed, too short, too long. The null keyword is the lower-case one, so NULL
// must not match.
TEST(Keywords, ExactCaseAndLength) {
  struct KeywordCase {
    // A std::string and not a char pointer, so that the case "IN\0"s keeps its third byte and
    // differs from "IN".
    std::string bytes;
    std::optional<Tag> tag;
  };
  const std::vector<KeywordCase> cases{
      {"IN", Tag::keyword_in},
      {"ADD", Tag::keyword_add},
      {"GRAB", Tag::keyword_grab},
      {"null", Tag::keyword_null},
      {"UPDATE", Tag::keyword_update},
      {"DELETE", Tag::keyword_delete},
      {"__DESCRIBE__", Tag::keyword__describe__},
      {"", std::nullopt},
      {"I", std::nullopt},
      {"in", std::nullopt},
      {"In", std::nullopt},
      {"iN", std::nullopt},
      {"ON", std::nullopt},
      {"add", std::nullopt},
      {"Add", std::nullopt},
      {"AD", std::nullopt},
      {"ADD2", std::nullopt},
      {"ADDD", std::nullopt},
      {"grab", std::nullopt},
      {"GRAC", std::nullopt},
      {"NULL", std::nullopt},
      {"Null", std::nullopt},
      {"nul", std::nullopt},
      {"update", std::nullopt},
      {"UPDATA", std::nullopt},
      {"Delete", std::nullopt},
      {"DELETED", std::nullopt},
      {"__describe__", std::nullopt},
      {"__DESCRIBE_", std::nullopt},
      {"_DESCRIBE__", std::nullopt},
      {"__DESCRIBE___", std::nullopt},
      {"__DESCRIBE__ADD", std::nullopt},
      {"IN ", std::nullopt},
      {" IN", std::nullopt},
      {"IN\0"s, std::nullopt},
      {"keyword_add", std::nullopt},
  };
  for (const KeywordCase& c : cases) {
    const std::optional<Tag> tag = Token::getKeyword(c.bytes);
    EXPECT_EQ(tag.has_value(), c.tag.has_value()) << escaped(c.bytes);
    // The EXPECT above doesn't stop the test on a mismatch, so both sides must hold a value before
    // they are dereferenced.
    if (tag && c.tag) {
      EXPECT_EQ(*tag, *c.tag) << escaped(c.bytes);
    }
  }
  // Only the bytes of the view count, not what follows them.
  const std::string_view longer = "ADDX";
  EXPECT_EQ(Token::getKeyword(longer.substr(0, 3)), Tag::keyword_add);
  EXPECT_EQ(Token::getKeyword(longer), std::nullopt);
}

// The show helpers build their text from tagName, so the stream comparisons and failure messages
// above depend on these names being distinct and correct.
TEST(TagNames, AreTheDeclaredNames) {
  EXPECT_EQ(tokenizers::tagName(Tag::identifier), "identifier");
  EXPECT_EQ(tokenizers::tagName(Tag::r_paren), "r_paren");
  EXPECT_EQ(tokenizers::tagName(Tag::eof), "eof");
  EXPECT_EQ(tokenizers::tagName(Tag::keyword__describe__), "keyword__describe__");
  EXPECT_EQ(tokenizers::tagName(Tag::angle_bracket_left_equal), "angle_bracket_left_equal");

  // All 30, in the order of their values 0 to 29.
  const std::array<std::string_view, 30> names{"eof",
                                               "invalid",
                                               "keyword_grab",
                                               "keyword_update",
                                               "keyword_delete",
                                               "keyword_add",
                                               "keyword_in",
                                               "keyword_null",
                                               "keyword__describe__",
                                               "string_literal",
                                               "number_literal",
                                               "identifier",
                                               "equal",
                                               "bang",
                                               "pipe",
                                               "l_paren",
                                               "r_paren",
                                               "l_bracket",
                                               "r_bracket",
                                               "l_brace",
                                               "r_brace",
                                               "semicolon",
                                               "comma",
                                               "angle_bracket_left",
                                               "angle_bracket_right",
                                               "angle_bracket_left_equal",
                                               "angle_bracket_right_equal",
                                               "equal_angle_bracket_right",
                                               "period",
                                               "bang_equal"};
  // The position in the list is the numeric value, so reordering the names fails here. A new tag
  // needs the array size and this list extended, and the limit of 30 in checkInvariants raised
  // with them.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(tokenizers::tagName(static_cast<Tag>(i)), names[i]) << "value " << i;
  }
}

}  // namespace
}  // namespace korvane::testing

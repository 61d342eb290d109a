// The member list of an ADD query, read into the member map, and the test that the map names
// exactly the struct's members. The parser knows nothing of the schema; it writes a trace of
// the tokens that begin each pass to standard error and answers a syntax error with one
// message on standard output (those messages may fail to be written without changing the
// outcome; only the two null-value messages are load-bearing).
#include <new>
#include <string_view>

#include "platform/output.hpp"
#include "query_functions/ADD.hpp"

namespace korvane::ADD {

using tokenizers::Token;
using tokenizers::Tokenizer;
using Tag = tokenizers::Token::Tag;

namespace {

// Trace output is diagnostic only; losing a line of it must not change the run.
void traceText(std::string_view text) noexcept {
  const std::lock_guard<std::mutex> hold(stderrLock());
  (void)print(std_err, "{s}", text);
}

// Syntax-error messages are advisory: the parse fails with its own error either way.
template <class... Args>
void tell(std::string_view format, const Args&... args) noexcept {
  (void)print(std_out, format, args...);
}

Result<void> insert(MemberMap& map, std::string_view name, std::string_view value) noexcept {
  try {
    map.entries.insert_or_assign(name, value);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return {};
}

Result<void> insertNull(MemberMap& map, std::string_view name) noexcept {
  TRY(print(std_out, "Found null value\n"));
  if (insert(map, name, "null")) return {};
  TRY(print(std_out, "Error putting null value into the map\n"));
  return fail(Error::PuttingNull);
}

// The array's item texts joined by single spaces; the joined text is owned by the map.
Result<std::string_view> joinItems(MemberMap& map,
                                   const std::pmr::vector<std::string_view>& items) noexcept {
  if (items.empty()) return std::string_view{};
  std::size_t length = items.size() - 1;
  for (std::string_view item : items) length += item.size();
  try {
    std::pmr::string& text = map.owned_texts.emplace_front();
    text.reserve(length);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) text.push_back(' ');
      text.append(items[i]);
    }
    return std::string_view(text);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// Reads the items of an array after its "[" up to and including the "]".
Result<std::string_view> readArray(std::pmr::memory_resource& allocator, Tokenizer& toker,
                                   MemberMap& map) noexcept {
  std::pmr::vector<std::string_view> array_values(&allocator);
  for (Token token = toker.next(); token.tag != Tag::r_bracket; token = toker.next()) {
    const std::string_view text = toker.getTokenSlice(token);
    // An invalid token is no item either: skipping it would store an array the query never
    // wrote ("[1 -2]" as "1 2").
    if (token.tag != Tag::string_literal && token.tag != Tag::number_literal) {
      tell("Error: Expected string or number in array got: {s}. E.g. ADD User (scores=[10 20 30])",
           text);
      return fail(Error::NotStringOrNumber);
    }
    try {
      array_values.push_back(text);
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }
  return joinItems(map, array_values);
}

// One `name = value` pair; the member name token has been read. Reads on up to the token
// that begins the next pass and gives it back: after a plain value the "," or ")" is part of
// the pair; after an array's "]" a "," is too, when one stands there.
Result<Token> readPair(std::pmr::memory_resource& allocator, Tokenizer& toker, MemberMap& map,
                       std::string_view member_name) noexcept {
  const Token equal = toker.next();
  if (equal.tag != Tag::equal) {
    tell("Error: Expected = after a member declaration get {s}. E.g. ADD User (name='bob')",
         toker.getTokenSlice(equal));
    return fail(Error::NotEqualSign);
  }
  const Token value = toker.next();
  switch (value.tag) {
    case Tag::string_literal:
    case Tag::number_literal: TRY(insert(map, member_name, toker.getTokenSlice(value))); break;
    case Tag::keyword_null: TRY(insertNull(map, member_name)); break;
    case Tag::l_bracket: {
      const std::string_view joined = TRY(readArray(allocator, toker, map));
      TRY(insert(map, member_name, joined));
      // A "," after the "]" belongs to the pair; none is required, so ")" or the next member
      // name may follow the "]" directly.
      const Token after = toker.next();
      return after.tag == Tag::comma ? toker.next() : after;
    }
    default:
      tell("Error: Expected string or number after a = got: {s}. E.g. ADD User (name='bob')",
           toker.getTokenSlice(value));
      return fail(Error::NotStringOrNumber);
  }
  const Token after = toker.next();
  if (after.tag != Tag::comma && after.tag != Tag::r_paren) {
    tell("Error: Expected , after string or number got: {s}. E.g. ADD User (name='bob', age=10)",
         toker.getTokenSlice(after));
    return fail(Error::NotComma);
  }
  return toker.next();
}

}  // namespace

void traceToken(Token token) noexcept {
  static constexpr std::string_view format =
      "tokenizers.korqlTokenizer.Token{ .tag = tokenizers.korqlTokenizer.Token.Tag.{s}, "
      ".loc = tokenizers.korqlTokenizer.Token.Loc{ .start = {d}, .end = {d} } }\n\n";
  // Formatted first and written once: a write per literal and per value would cost seven
  // writes for every traced token, and nothing depends on the trace arriving in parts.
  // The line always fits, so formatting cannot fail: the format's bytes, the longest tag
  // name (25 bytes: "angle_bracket_right_equal"), two offsets of at most 20 digits each and
  // the 0 byte that bufPrint puts after the text come to no more than the buffer holds.
  char line[256];
  static_assert(format.size() + 25 + 2 * 20 + 1 <= sizeof line);
  const auto text =
      bufPrint(line, format, tokenizers::tagName(token.tag), token.loc.start, token.loc.end);
  const std::lock_guard<std::mutex> hold(stderrLock());
  (void)std_err.write(*text);
}

Result<MemberMap> getMapOfMember(std::pmr::memory_resource& allocator, Tokenizer& toker) noexcept {
  traceText("Started\n\n");
  Token token = toker.next();
  traceToken(token);
  MemberMap member_map(allocator);
  traceText("OK \n\n");

  // Every pass ends by reading the token that begins the next one; only the end of the query
  // ends the list, so pairs after the closing ")" are read too.
  while (token.tag != Tag::eof) {
    traceToken(token);
    const std::string_view text = toker.getTokenSlice(token);
    switch (token.tag) {
      case Tag::r_paren: token = toker.next(); break;
      case Tag::invalid:
        tell("Error: Invalid token: {s}", text);
        token = toker.next();
        break;
      case Tag::identifier: token = TRY(readPair(allocator, toker, member_map, text)); break;
      default:
        tell(
            "Error: Unknow token: {s}. This should be the name of a member. E.g. name in ADD "
            "User (name='bob')",
            text);
        return fail(Error::NotMemberName);
    }
  }
  return member_map;
}

bool checkIfAllMemberInMap(std::string_view struct_name, const MemberMap& map) noexcept {
  const std::span<const std::string_view> all_struct_member = structName2structMembers(struct_name);
  std::uint16_t count = 0;
  for (std::string_view key : all_struct_member) {
    if (map.entries.contains(key)) {
      ++count;
    } else {
      // A lost line changes neither the answer nor the rest of the run.
      (void)print(std_out, "Error: ADD query of struct: {s}; missing member: {s}\n", struct_name,
                  key);
    }
  }
  return count == all_struct_member.size() && count == map.entries.size();
}

}  // namespace korvane::ADD

// Fuzzes the query tokenizer with arbitrary bytes. For every text: each token lies within the
// text with start <= end, the tokenizer's index equals the token's end after every call, the
// tokens and the whitespace between them (tab, line feed, carriage return, space only) cover
// the text in order, eof arrives within n + 1 calls and then repeats at (n, n), and each
// token's text has the shape its tag promises (keywords exact, words maximal, operators greedy).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "tokenizers/korqlTokenizer.hpp"

namespace {

using korvane::fuzz::isIdentifierText;
using korvane::fuzz::isWordByte;
using korvane::fuzz::require;
using korvane::tokenizers::Token;
using korvane::tokenizers::Tokenizer;
using Tag = Token::Tag;

bool isWhitespace(char c) noexcept { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The exact text of the tags that have one.
std::string_view fixedText(Tag tag) noexcept {
  switch (tag) {
    case Tag::keyword_grab: return "GRAB";
    case Tag::keyword_update: return "UPDATE";
    case Tag::keyword_delete: return "DELETE";
    case Tag::keyword_add: return "ADD";
    case Tag::keyword_in: return "IN";
    case Tag::keyword_null: return "null";
    case Tag::keyword__describe__: return "__DESCRIBE__";
    case Tag::equal: return "=";
    case Tag::bang: return "!";
    case Tag::pipe: return "|";
    case Tag::l_paren: return "(";
    case Tag::r_paren: return ")";
    case Tag::l_bracket: return "[";
    case Tag::r_bracket: return "]";
    case Tag::l_brace: return "{";
    case Tag::r_brace: return "}";
    case Tag::semicolon: return ";";
    case Tag::comma: return ",";
    case Tag::angle_bracket_left: return "<";
    case Tag::angle_bracket_right: return ">";
    case Tag::angle_bracket_left_equal: return "<=";
    case Tag::angle_bracket_right_equal: return ">=";
    case Tag::equal_angle_bracket_right: return "=>";
    case Tag::period: return ".";
    case Tag::bang_equal: return "!=";
    default: return {};
  }
}

bool isKeywordTag(Tag tag) noexcept {
  return tag >= Tag::keyword_grab && tag <= Tag::keyword__describe__;
}

// A closed literal: quote, then bytes where a backslash takes the next one, then the quote
// that closes it, which is the last byte.
bool isClosedStringLiteral(std::string_view text) noexcept {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      if (i + 1 >= text.size()) return false;  // the closing quote was taken by a backslash
      if (text[i] == '\n') return false;
    } else if (text[i] == '\'' || text[i] == '\n') {
      return false;
    }
  }
  return true;
}

// The detail of every report below is the token's text.
void checkShape(Token token, std::string_view text) {
  const std::string_view slice = text.substr(token.loc.start, token.loc.end - token.loc.start);
  const char after = token.loc.end < text.size() ? text[token.loc.end] : '\0';
  const std::string_view context = slice;
  if (const std::string_view fixed = fixedText(token.tag); !fixed.empty()) {
    require(slice == fixed, "a keyword or punctuation token has the wrong text", context);
    if (isKeywordTag(token.tag)) {
      require(!isWordByte(after), "a keyword stops before a word byte", context);
    }
    // Two-byte operators are read greedily.
    if (token.tag == Tag::equal) require(after != '>', "'=' before '>' is not '=>'", context);
    if (token.tag == Tag::bang || token.tag == Tag::angle_bracket_left ||
        token.tag == Tag::angle_bracket_right) {
      require(after != '=', "an operator before '=' was not read greedily", context);
    }
    return;
  }
  switch (token.tag) {
    case Tag::identifier:
      require(isIdentifierText(slice), "an identifier's text is no identifier", context);
      require(!isWordByte(after), "an identifier stops before a word byte", context);
      break;
    case Tag::string_literal:
      require(isClosedStringLiteral(slice), "a string literal is not a closed literal", context);
      break;
    case Tag::number_literal:
      require(!slice.empty() && slice[0] >= '0' && slice[0] <= '9',
              "a number literal does not begin with a digit", context);
      require(!isWordByte(after), "a number literal stops before a word byte", context);
      for (const char c : slice) {
        require(isWordByte(c) || c == '.' || c == '+' || c == '-',
                "a number literal holds a byte outside its alphabet", context);
      }
      require(slice.back() != '.', "a number literal ends with its period", context);
      break;
    case Tag::invalid: require(!slice.empty(), "an invalid token is empty", context); break;
    default: require(false, "a token carries a tag outside the 30 kinds", context);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The text is followed by its end marker and nothing else, so a read past it is caught.
  const std::unique_ptr<char[]> buffer(new char[size + 1]);
  for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<char>(data[i]);
  buffer[size] = '\0';
  const std::string_view text(buffer.get(), size);
  korvane::fuzz::describeInput(text);

  Tokenizer toker = Tokenizer::init(text);
  const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
  require(toker.index() == (bom ? 3u : 0u), "init starts at 0, or 3 after a byte-order mark");

  std::uint64_t covered = toker.index();  // everything before this is accounted for
  std::size_t calls = 0;
  for (;;) {
    const Token token = toker.next();
    ++calls;
    require(calls <= size + 1, "no eof within n + 1 calls");
    require(token.loc.start <= token.loc.end && token.loc.end <= size,
            "a token's range lies outside the text");
    require(toker.index() == token.loc.end, "the index is not the returned token's end");
    require(token.loc.start >= covered, "a token overlaps the one before it");
    for (std::uint64_t i = covered; i < token.loc.start; ++i) {
      require(isWhitespace(text[i]), "a byte between tokens is not whitespace", text.substr(i, 1));
    }
    if (token.tag == Tag::eof) {
      require(token.loc.start == size && token.loc.end == size, "eof is not at (n, n)");
      break;
    }
    require(token.loc.start < token.loc.end, "a token other than eof is empty");
    require(toker.getTokenSlice(token).data() == text.data() + token.loc.start &&
                toker.getTokenSlice(token).size() == token.loc.end - token.loc.start,
            "getTokenSlice is not the token's range of the text");
    checkShape(token, text);
    covered = token.loc.end;
  }
  for (int again = 0; again < 3; ++again) {
    const Token token = toker.next();
    require(token.tag == Tag::eof && token.loc.start == size && token.loc.end == size &&
                toker.index() == size,
            "eof does not repeat at (n, n)");
  }
  return 0;
}

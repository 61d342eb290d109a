// The lexer behind Tokenizer::next: a state machine over the bytes of the query, one forward
// pass, no allocation. The first byte of a token is classified by a 256-entry table; bytes
// outside the language become `invalid` tokens (a run of them at a token start, or the whole
// string literal that holds one), so callers always get a tag and a range inside the text.
#include "tokenizers/korqlTokenizer.hpp"

#include <array>

namespace korvane::tokenizers {

using Tag = Token::Tag;
using State = Tokenizer::State;

// The values are part of the interface (trace dumps, one-byte tags).
static_assert(sizeof(Tag) == 1 && static_cast<int>(Tag::eof) == 0 &&
              static_cast<int>(Tag::invalid) == 1 && static_cast<int>(Tag::identifier) == 11 &&
              static_cast<int>(Tag::bang_equal) == 29);
static_assert(static_cast<int>(State::start) == 0 && static_cast<int>(State::float_) == 11 &&
              static_cast<int>(State::int_) == 13);

namespace {

// What a byte can begin, at the start of a token.
enum class Start : std::uint8_t {
  outside,      // no token begins with it
  whitespace,   // tab, line feed, carriage return, space
  quote,        // a string literal
  word,         // an identifier or keyword
  digit,        // a number literal
  equal,        // "=", "=>"
  bang,         // "!", "!="
  less,         // "<", "<="
  greater,      // ">", ">="
  punctuation,  // a one-byte token
};

constexpr std::array<Start, 256> start_class = [] {
  std::array<Start, 256> table{};  // Start::outside
  for (unsigned char c : {'\t', '\n', '\r', ' '}) table[c] = Start::whitespace;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = Start::word;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = Start::word;
  table['_'] = Start::word;
  for (int c = '0'; c <= '9'; ++c) table[c] = Start::digit;
  table['\''] = Start::quote;
  table['='] = Start::equal;
  table['!'] = Start::bang;
  table['<'] = Start::less;
  table['>'] = Start::greater;
  for (unsigned char c : {'(', ')', '[', ']', '{', '}', ';', ',', '.', '|'}) {
    table[c] = Start::punctuation;
  }
  return table;
}();

constexpr std::array<Tag, 256> punctuation_tag = [] {
  std::array<Tag, 256> table{};
  table['('] = Tag::l_paren;
  table[')'] = Tag::r_paren;
  table['['] = Tag::l_bracket;
  table[']'] = Tag::r_bracket;
  table['{'] = Tag::l_brace;
  table['}'] = Tag::r_brace;
  table[';'] = Tag::semicolon;
  table[','] = Tag::comma;
  table['.'] = Tag::period;
  table['|'] = Tag::pipe;
  return table;
}();

constexpr bool isWordByte(unsigned char c) noexcept {
  return start_class[c] == Start::word || start_class[c] == Start::digit;
}
constexpr bool isExponentLetter(unsigned char c) noexcept {
  return c == 'e' || c == 'E' || c == 'p' || c == 'P';
}
constexpr bool isSign(unsigned char c) noexcept { return c == '+' || c == '-'; }

// Control bytes a string literal may hold only behind a backslash (a line feed never).
constexpr bool isBareControl(unsigned char c) noexcept {
  return (c <= 0x1F && c != '\n') || c == 0x7F;
}

struct Keyword {
  std::string_view text;
  Tag tag;
};

// The keywords by length: a lookup compares only with keywords of its own length.
constexpr std::array<Keyword, 7> keywords{{
    {"IN", Tag::keyword_in},
    {"ADD", Tag::keyword_add},
    {"GRAB", Tag::keyword_grab},
    {"null", Tag::keyword_null},
    {"UPDATE", Tag::keyword_update},
    {"DELETE", Tag::keyword_delete},
    {"__DESCRIBE__", Tag::keyword__describe__},
}};
constexpr std::size_t shortest_keyword = 2;
constexpr std::size_t longest_keyword = 12;

// For each length, the range of `keywords` holding keywords of that length.
struct Bucket {
  std::uint8_t first;
  std::uint8_t count;
};
constexpr std::array<Bucket, longest_keyword + 1> buckets = [] {
  std::array<Bucket, longest_keyword + 1> table{};
  for (std::size_t i = keywords.size(); i-- > 0;) {
    Bucket& b = table[keywords[i].text.size()];
    b.first = static_cast<std::uint8_t>(i);
    ++b.count;
  }
  return table;
}();

constexpr std::array<std::string_view, 30> tag_names{
    "eof",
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
    "bang_equal",
};
static_assert(tag_names[static_cast<std::size_t>(Tag::bang_equal)] == "bang_equal");

}  // namespace

std::optional<Tag> Token::getKeyword(std::string_view bytes) noexcept {
  if (bytes.size() < shortest_keyword || bytes.size() > longest_keyword) return std::nullopt;
  const Bucket bucket = buckets[bytes.size()];
  for (std::size_t i = bucket.first; i < bucket.first + bucket.count; ++i) {
    if (keywords[i].text == bytes) return keywords[i].tag;
  }
  return std::nullopt;
}

std::string_view tagName(Tag tag) noexcept {
  const auto i = static_cast<std::size_t>(tag);
  return i < tag_names.size() ? tag_names[i] : std::string_view("invalid");
}

Tokenizer Tokenizer::init(std::string_view buffer) noexcept {
  const bool bom = buffer.size() >= 3 && buffer.substr(0, 3) == "\xEF\xBB\xBF";
  return Tokenizer(buffer, bom ? 3 : 0);
}

Token Tokenizer::next() noexcept {
  const std::uint64_t n = buffer_.size();
  State state = State::start;
  Token token{Tag::eof, {index_, index_}};
  bool tainted = false;  // a string literal holds a byte outside the language

  // The moves of the state tables.
  auto endHere = [&]() noexcept {
    token.loc.end = index_;
    return token;
  };
  auto endBehind = [&]() noexcept {
    ++index_;
    return endHere();
  };

  for (;;) {
    // At n this is the end marker, a 0 byte by contract; no move ever takes it, so the lexer
    // never reads past it. A 0 byte before n is an ordinary byte outside the language.
    const auto c = static_cast<unsigned char>(buffer_.data()[index_]);
    const bool at_end = c == 0 && index_ == n;
    switch (state) {
      case State::start:
        if (at_end) {
          index_ = n;
          return Token{Tag::eof, {n, n}};
        }
        switch (start_class[c]) {
          case Start::whitespace:
            ++index_;
            token.loc.start = index_;
            continue;
          case Start::quote:
            token.tag = Tag::string_literal;
            state = State::string_literal;
            break;
          case Start::word:
            token.tag = Tag::identifier;
            state = State::identifier;
            break;
          case Start::digit:
            token.tag = Tag::number_literal;
            state = State::int_;
            break;
          case Start::equal: state = State::equal; break;
          case Start::bang: state = State::bang; break;
          case Start::less: state = State::angle_bracket_left; break;
          case Start::greater: state = State::angle_bracket_right; break;
          case Start::punctuation: token.tag = punctuation_tag[c]; return endBehind();
          case Start::outside:
            token.tag = Tag::invalid;
            state = State::invalid;
            break;
        }
        ++index_;
        continue;

      case State::invalid:
        // The run goes on while its bytes could begin no token either.
        if (!at_end && start_class[c] == Start::outside) {
          ++index_;
          continue;
        }
        return endHere();

      case State::identifier:
        if (isWordByte(c)) {
          ++index_;
          continue;
        }
        if (const auto keyword =
                Token::getKeyword(buffer_.substr(token.loc.start, index_ - token.loc.start))) {
          token.tag = *keyword;
        }
        return endHere();

      case State::string_literal:
        if (at_end || c == '\n') {
          token.tag = Tag::invalid;
          return endHere();
        }
        if (c == '\'') {
          if (tainted) token.tag = Tag::invalid;
          return endBehind();
        }
        if (c == '\\') {
          state = State::string_literal_backslash;
        } else if (isBareControl(c)) {
          tainted = true;
        }
        ++index_;
        continue;

      case State::string_literal_backslash:
        if (at_end || c == 0 || c == '\n') {
          token.tag = Tag::invalid;
          return endHere();
        }
        state = State::string_literal;
        ++index_;
        continue;

      case State::equal:
        if (c == '>') {
          token.tag = Tag::equal_angle_bracket_right;
          return endBehind();
        }
        token.tag = Tag::equal;
        return endHere();

      case State::bang:
        if (c == '=') {
          token.tag = Tag::bang_equal;
          return endBehind();
        }
        token.tag = Tag::bang;
        return endHere();

      case State::angle_bracket_left:
        if (c == '=') {
          token.tag = Tag::angle_bracket_left_equal;
          return endBehind();
        }
        token.tag = Tag::angle_bracket_left;
        return endHere();

      case State::angle_bracket_right:
        if (c == '=') {
          token.tag = Tag::angle_bracket_right_equal;
          return endBehind();
        }
        token.tag = Tag::angle_bracket_right;
        return endHere();

      case State::int_:
        if (c == '.') {
          state = State::int_period;
        } else if (isExponentLetter(c)) {
          state = State::int_exponent;
        } else if (!isWordByte(c)) {
          return endHere();
        }
        ++index_;
        continue;

      case State::int_exponent:
        if (isSign(c)) {
          state = State::float_;
          ++index_;
        } else {
          state = State::int_;  // read again
        }
        continue;

      case State::int_period:
        if (isExponentLetter(c)) {
          state = State::float_exponent;
        } else if (isWordByte(c)) {
          state = State::float_;
        } else {
          // The "." is no part of the number; the next call returns it as a period.
          --index_;
          return endHere();
        }
        ++index_;
        continue;

      case State::float_:
        if (isExponentLetter(c)) {
          state = State::float_exponent;
        } else if (!isWordByte(c)) {
          return endHere();
        }
        ++index_;
        continue;

      case State::float_exponent:
        if (isSign(c)) {
          state = State::float_;
          ++index_;
        } else {
          state = State::float_;  // read again
        }
        continue;
    }
  }
}

}  // namespace korvane::tokenizers

// The query tokenizer: one token per call, as a tag and a byte range into the query text.
// It copies nothing, allocates nothing and never fails: lexical faults come back as tokens
// tagged `invalid`. The text must be followed by a 0 byte (the end marker), which is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::tokenizers {

struct Token {
  enum class Tag : std::uint8_t {
    eof = 0,
    invalid,
    keyword_grab,
    keyword_update,
    keyword_delete,
    keyword_add,
    keyword_in,
    keyword_null,
    keyword__describe__,
    string_literal,
    number_literal,
    identifier,
    equal,
    bang,
    pipe,
    l_paren,
    r_paren,
    l_bracket,
    r_bracket,
    l_brace,
    r_brace,
    semicolon,
    comma,
    angle_bracket_left,
    angle_bracket_right,
    angle_bracket_left_equal,
    angle_bracket_right_equal,
    equal_angle_bracket_right,
    period,
    bang_equal,
  };

  struct Loc {
    std::uint64_t start;
    std::uint64_t end;  // exclusive
  };

  Tag tag;
  Loc loc;

  // The keyword whose text is exactly `bytes`, if any.
  [[nodiscard]] static std::optional<Tag> getKeyword(std::string_view bytes) noexcept;
};

// The tag's name as declared ("identifier", "r_paren", "eof", ...).
[[nodiscard]] std::string_view tagName(Token::Tag tag) noexcept;

class Tokenizer {
 public:
  enum class State : std::uint8_t {
    start,
    invalid,
    string_literal,
    identifier,
    equal,
    bang,
    angle_bracket_left,
    angle_bracket_right,
    string_literal_backslash,
    int_exponent,
    int_period,
    float_,
    float_exponent,
    int_,
  };

  // `buffer` is the query text; buffer.data()[buffer.size()] must be a 0 byte.
  // A leading UTF-8 byte-order mark is skipped.
  [[nodiscard]] static Tokenizer init(std::string_view buffer) noexcept;

  // The next token; `eof` at (n, n) at the end of the text and on every call after it.
  [[nodiscard]] Token next() noexcept;

  // The token's text, a view into the query text.
  [[nodiscard]] std::string_view getTokenSlice(Token token) const noexcept {
    return buffer_.substr(token.loc.start, token.loc.end - token.loc.start);
  }

  [[nodiscard]] std::string_view buffer() const noexcept { return buffer_; }
  [[nodiscard]] std::uint64_t index() const noexcept { return index_; }

 private:
  Tokenizer(std::string_view buffer, std::uint64_t index) noexcept
      : buffer_(buffer), index_(index) {}

  std::string_view buffer_;
  std::uint64_t index_;
};

}  // namespace korvane::tokenizers

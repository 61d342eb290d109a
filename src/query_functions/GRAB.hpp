// The GRAB query parser. A stub: it tells whether additional data, opened by "[", follows
// the struct name, and retrieves nothing. It allocates nothing and touches no file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "tokenizers/korqlTokenizer.hpp"

namespace korvane::GRAB {

struct AdditionalData {
  std::uint64_t entity_to_find = 0;
  std::vector<std::string_view> member_to_find;  // never filled, holds no storage
};

struct Parser {
  enum class State : std::uint8_t { start = 0, invalid = 1, end = 2, expect_additional_data = 3 };

  AdditionalData additional_data;
  tokenizers::Tokenizer* toker;
  State state;

  [[nodiscard]] static Parser init(tokenizers::Tokenizer& toker) noexcept;

  // Reads the third token, writes one line about it, reads the fourth. Errors: the write
  // error of standard output.
  [[nodiscard]] Result<void> parse_additional_data() noexcept;
};

}  // namespace korvane::GRAB

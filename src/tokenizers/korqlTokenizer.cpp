// STUB: replaced by the real tokenizer.
#include "tokenizers/korqlTokenizer.hpp"
namespace korvane::tokenizers {
std::optional<Token::Tag> Token::getKeyword(std::string_view) noexcept { return std::nullopt; }
std::string_view tagName(Token::Tag) noexcept { return "eof"; }
Tokenizer Tokenizer::init(std::string_view buffer) noexcept { return Tokenizer(buffer, 0); }
Token Tokenizer::next() noexcept { index_ = buffer_.size(); return {Token::Tag::eof, {index_, index_}}; }
}  // namespace korvane::tokenizers

// The GRAB stub's one decision: is the token after the struct name a "[".
#include "query_functions/GRAB.hpp"

#include "platform/output.hpp"

namespace korvane::GRAB {

using tokenizers::Token;

Parser Parser::init(tokenizers::Tokenizer& toker) noexcept {
  return Parser{AdditionalData{}, &toker, State::expect_additional_data};
}

Result<void> Parser::parse_additional_data() noexcept {
  Token token = toker->next();
  while (state != State::end) {
    if (state == State::expect_additional_data) {
      TRY(print(std_out, token.tag == Token::Tag::l_bracket ? "First token is a l bracket !\n"
                                                            : "No additional data\n"));
      state = State::end;
    }
    token = toker->next();  // the token after it is read and not looked at
  }
  return {};
}

}  // namespace korvane::GRAB

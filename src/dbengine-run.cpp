// Dispatch on the first token of the query. Both leading tokens are read for every query,
// before the dispatch, because the GRAB parser and the ADD command read on after them.
// The end-of-run report names each place of the error trace by its short function name and
// allocates nothing: it runs after an error, possibly OutOfMemory.
#include <string_view>

#include "dbengine.hpp"
#include "dtypes.hpp"
#include "platform/output.hpp"
#include "query_functions/ADD.hpp"
#include "query_functions/GRAB.hpp"
#include "tokenizers/korqlTokenizer.hpp"

namespace korvane {

using tokenizers::Token;
using tokenizers::Tokenizer;

bool isStructInSchema(std::string_view struct_name_to_check) noexcept {
  if (struct_name_to_check == "describe") return true;
  for (std::string_view name : struct_name_list) {
    if (name == struct_name_to_check) return true;
  }
  return false;
}

Result<void> runQuery(std::pmr::memory_resource& allocator,
                      std::string_view null_term_query_str) noexcept {
  Tokenizer korqlToker = Tokenizer::init(null_term_query_str);
  const Token first_token = korqlToker.next();
  const Token struct_name_token = korqlToker.next();

  switch (first_token.tag) {
    case Token::Tag::keyword_grab: {
      GRAB::Parser parser = GRAB::Parser::init(korqlToker);
      TRY(parser.parse_additional_data());
      return {};
    }
    case Token::Tag::keyword_add: {
      const std::string_view struct_name = korqlToker.getTokenSlice(struct_name_token);
      if (!isStructInSchema(struct_name)) {
        TRY(print(std_out, "Error: No struct named '{s}' in current schema.", struct_name));
        return {};
      }
      TRY(ADD::parseDataAndAddToFile(allocator, struct_name, korqlToker));
      return {};
    }
    case Token::Tag::keyword_update:
    case Token::Tag::keyword_delete: TRY(print(std_out, "Not yet implemented.\n")); return {};
    case Token::Tag::keyword__describe__: TRY(print(std_out, "{s}", describe_str)); return {};
    default:
      TRY(print(std_out,
                "Query need to start with a keyword, including: GRAB ADD UPDATE DELETE\n"));
      return {};
  }
}

void reportError(Error error) noexcept {
  // The report is the last thing a failing run does; a failure to write it changes nothing.
  // Its first line goes out in one write so that nothing can come between its parts.
  char line[64];
  if (auto text = bufPrint(line, "error: {s}\n", errorName(error))) (void)std_err.write(*text);
  const ErrorTrace& trace = errorTrace();
  for (std::size_t i = 0; i < trace.size(); ++i) {
    (void)print(std_err, "    at {s} ({s}:{d})\n", shortFunctionName(trace[i].function),
                trace[i].file, trace[i].line);
  }
  if (trace.dropped() != 0) {
    (void)print(std_err, "    ... {d} more\n", trace.dropped());
  }
}

}  // namespace korvane

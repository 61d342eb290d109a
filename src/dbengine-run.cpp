// Dispatch on the first token of the query. Both leading tokens are read for every query,
// before the dispatch, because the GRAB parser and the ADD command read on after them.
// The end-of-run report names each place by a short function name cut from the compiler's
// signature, without allocating: it runs after an error, possibly OutOfMemory.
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

namespace {

constexpr bool isIdentifierByte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Just past the bracketed group that opens at `open`: template arguments, a parameter list,
// "(anonymous namespace)", "{anonymous}", "<lambda(int)>". Every kind nests with every other.
std::size_t skipGroup(std::string_view text, std::size_t open) noexcept {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    switch (text[i]) {
      case '(':
      case '[':
      case '{':
      case '<': ++depth; break;
      case ')':
      case ']':
      case '}':
      case '>':
        if (--depth == 0) return i + 1;
        break;
      default: break;
    }
  }
  return text.size();
}

// Just before the parameter list of an operator whose name begins at `at`: the brackets and
// symbols of "operator()", "operator<<" or a conversion's type are part of its name.
std::size_t skipOperatorName(std::string_view text, std::size_t at) noexcept {
  std::size_t i = at + std::string_view("operator").size();
  if (text.substr(i).starts_with("()")) i += 2;
  while (i < text.size() && text[i] != '(') ++i;
  return i;
}

bool operatorAt(std::string_view text, std::size_t at, std::size_t word_start) noexcept {
  constexpr std::string_view word = "operator";
  if (!text.substr(at).starts_with(word)) return false;
  if (at != word_start && text[at - 1] != ':') return false;
  return at + word.size() == text.size() || !isIdentifierByte(text[at + word.size()]);
}

// "decltype(auto)" in a return type opens no parameter list.
bool followsTypeOperator(std::string_view text, std::size_t open) noexcept {
  std::size_t begin = open;
  while (begin > 0 && isIdentifierByte(text[begin - 1])) --begin;
  const std::string_view word = text.substr(begin, open - begin);
  return word == "decltype" || word == "__decltype" || word == "typeof" || word == "__typeof__";
}

}  // namespace

std::string_view shortFunctionName(std::string_view signature) noexcept {
  // The qualified name ends at its parameter list and begins after the last space, "*" or
  // "&" outside brackets before it (the end of the return type, or of "static").
  std::size_t name_start = 0;
  std::size_t name_end = signature.size();
  for (std::size_t i = 0; i < signature.size();) {
    const char c = signature[i];
    if (c == ' ' && signature.substr(i + 1).starts_with("[")) {
      name_end = i;  // "[with T = ...]" or "[T = ...]" after a name without a parameter list
      break;
    }
    if (c == ' ' || c == '*' || c == '&') {
      name_start = ++i;
    } else if (operatorAt(signature, i, name_start)) {
      i = skipOperatorName(signature, i);
      if (i < signature.size()) {
        name_end = i;
        break;
      }
    } else if (c == '(') {
      // "(anonymous namespace)" stands where a name component begins.
      const bool component = i == name_start || signature.substr(0, i).ends_with("::");
      if (!component && !followsTypeOperator(signature, i)) {
        name_end = i;
        break;
      }
      i = skipGroup(signature, i);
    } else if (c == '<' || c == '{' || c == '[') {
      i = skipGroup(signature, i);
    } else {
      ++i;
    }
  }
  std::string_view name = signature.substr(name_start, name_end - name_start);

  // The project's own namespaces say nothing a reader needs; class qualifiers tell apart the
  // many functions of the same name (init, next, write).
  static constexpr std::string_view own_scopes[] = {
      "korvane::", "ADD::",    "GRAB::",        "tokenizers::",
      "parsers::", "detail::", "{anonymous}::", "(anonymous namespace)::",
  };
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (std::string_view scope : own_scopes) {
      if (name.starts_with(scope)) {
        name.remove_prefix(scope.size());
        dropped = true;
      }
    }
  }
  return name.empty() ? signature : name;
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

// Fuzzes the ADD member-list parser with any bytes after "ADD User (". The first input byte
// picks an allocation to fail (low seven bits: which one, from 1, 0 for none; top bit: every
// later one fails too). Whatever the bytes: getMapOfMember gives a member map or a named
// error of its own, every key is an identifier text, no value holds a line feed, a syntax
// error ends standard output with its message, and nothing stays allocated afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "platform/error.hpp"
#include "query_functions/ADD.hpp"
#include "tokenizers/korqlTokenizer.hpp"

namespace {

using korvane::Error;
using korvane::errorName;
using korvane::fuzz::CapturedOutput;
using korvane::fuzz::CountingResource;
using korvane::fuzz::isIdentifierText;
using korvane::fuzz::require;
using korvane::tokenizers::Token;
using korvane::tokenizers::Tokenizer;
using Tag = Token::Tag;

constexpr std::string_view prefix = "ADD User (";

bool within(std::string_view part, std::string_view whole) noexcept {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The fixed end of the message that each syntax error leaves last on standard output.
void checkMessageFor(Error error, std::string_view out) {
  const std::string_view value_tail = ". E.g. ADD User (name='bob')";
  switch (error) {
    case Error::NotMemberName:
      require(out.ends_with(
                  ". This should be the name of a member. E.g. name in ADD User (name='bob')"),
              "NotMemberName without its message");
      break;
    case Error::NotEqualSign:
      require(out.ends_with(value_tail) &&
                  out.find("Error: Expected = after a member declaration get ") !=
                      std::string_view::npos,
              "NotEqualSign without its message");
      break;
    case Error::NotStringOrNumber:
      require(out.ends_with(value_tail) || out.ends_with(". E.g. ADD User (scores=[10 20 30])"),
              "NotStringOrNumber without its message");
      break;
    case Error::NotComma:
      require(out.ends_with(". E.g. ADD User (name='bob', age=10)"),
              "NotComma without its message");
      break;
    case Error::PuttingNull:
      require(out.ends_with("Found null value\nError putting null value into the map\n"),
              "PuttingNull without its message");
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t fail_at = data[0] & 0x7f;
  const bool keep_failing = (data[0] & 0x80) != 0;
  std::string query(prefix);
  query.append(reinterpret_cast<const char*>(data + 1), size - 1);  // a 0 byte follows it
  char setting[64];
  std::snprintf(setting, sizeof setting, "allocation %zu fails%s", fail_at,
                keep_failing ? ", and every later one" : "");
  korvane::fuzz::describeInput(query, setting);

  CapturedOutput& captured = CapturedOutput::instance();
  captured.clear();
  CountingResource resource(fail_at, keep_failing);
  {
    Tokenizer toker = Tokenizer::init(query);
    // As the entry and the ADD command leave it: after ADD, User and "(".
    for (const Tag expected : {Tag::keyword_add, Tag::identifier, Tag::l_paren}) {
      require(toker.next().tag == expected, "the prefix does not tokenize as ADD User (");
    }
    auto map = korvane::ADD::getMapOfMember(resource, toker);
    const std::string err = captured.err();
    const std::string out = captured.out();
    korvane::fuzz::describeOutput(out);
    require(err.starts_with("Started\n\n"), "the trace does not start with Started");
    if (map) {
      require(toker.index() == query.size(), "a member map came back before the end");
      for (const auto& [name, value] : map->entries) {
        require(isIdentifierText(name) && within(name, query),
                "a key is not an identifier of the query", name);
        require(value.find('\n') == std::string_view::npos, "a value holds a line feed", value);
        if (within(value, query) && !value.empty()) {
          // Borrowed values are whole literals of the query.
          const bool string_value =
              value.front() == '\'' && value.size() >= 2 && value.back() == '\'';
          const bool number_value = value.front() >= '0' && value.front() <= '9';
          require(string_value || number_value, "a borrowed value is no literal", value);
        }
      }
    } else {
      const Error error = map.error();
      const bool own = error == Error::NotMemberName || error == Error::NotEqualSign ||
                       error == Error::NotStringOrNumber || error == Error::NotComma;
      const bool memory = error == Error::OutOfMemory || error == Error::PuttingNull;
      require(own || memory, "getMapOfMember failed with a foreign error", errorName(error));
      require(!memory || resource.failures() != 0, "a memory error without a failed allocation");
      checkMessageFor(error, out);
    }
  }
  require(resource.outstanding() == 0, "memory stays allocated after the member map is gone");
  return 0;
}

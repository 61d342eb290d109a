// Tokenizer throughput: a whole ADD query with a long member list, split into tokens until
// eof. Reported as bytes and tokens per second of query text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tokenizers/korqlTokenizer.hpp"

namespace {

using korvane::tokenizers::Token;
using korvane::tokenizers::Tokenizer;

// Strings, numbers, identifiers, arrays, null and punctuation, in the proportions of a real
// ADD, repeated until the text is at least `size` bytes.
std::string longMemberList(std::size_t size) {
  std::string text = "ADD User (";
  for (std::uint64_t i = 0; text.size() < size; ++i) {
    text += "name='user" + std::to_string(i) + "', email='u" + std::to_string(i) +
            "@example.com', age=" + std::to_string(i % 100) + ", scores=[1 22 333 " +
            std::to_string(i) + "], note=null, ";
  }
  text += "last='end')";
  return text;  // std::string keeps a 0 byte behind its text, as the tokenizer needs
}

void BM_TokenizeMemberList(benchmark::State& state) {
  const std::string text = longMemberList(static_cast<std::size_t>(state.range(0)));
  std::uint64_t tokens = 0;
  for (auto _ : state) {
    Tokenizer toker = Tokenizer::init(text);
    for (Token token = toker.next(); token.tag != Token::Tag::eof; token = toker.next()) {
      benchmark::DoNotOptimize(token);
      ++tokens;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TokenizeMemberList)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

// The shared harness pieces. Output capture lives for the whole process: the fuzzers run
// millions of inputs, so the memory files are made once and emptied per input.
#include "fuzz_support.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/output.hpp"

namespace korvane::fuzz {

namespace {
// A write may take only part of the text, so the loop drops what was written and goes on. An error
// or a write of 0 bytes ends it quietly, since a report in progress has nowhere else to complain.
void writeRaw(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads by explicit offset from 0, so the descriptor's own position, where the next write lands,
// does not move. A read error ends the text just as end of file does.
std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

constexpr std::array<std::string_view, 7> keywords{"IN",     "ADD",    "GRAB",        "null",
                                                   "UPDATE", "DELETE", "__DESCRIBE__"};
}  // namespace

namespace {
// Holds views only, so a violation can print them just while the caller's strings are still alive.
struct Described {
  std::string_view input;
  std::string_view note;
  std::string_view out;
};
Described described;
}  // namespace

void describeInput(std::string_view input, std::string_view note) {
  // The empty third field drops the previous input's output, which would otherwise show up in a
  // report made before describeOutput runs.
  described = Described{input, note, {}};
}

void describeOutput(std::string_view out) { described.out = out; }

void violated(std::string_view what, std::string_view detail) {
  writeRaw("\n*** invariant violated: ");
  writeRaw(what);
  // The pairs own their strings for the whole loop. The note is printed as it stands, while the
  // other texts are escaped.
  for (const auto& [label, text] :
       {std::pair{"detail", escaped(detail)}, std::pair{"input", escaped(described.input)},
        std::pair{"setting", std::string(described.note)},
        std::pair{"stdout", escaped(described.out)}}) {
    if (text.empty()) continue;
    writeRaw("\n    ");
    writeRaw(label);
    writeRaw(": ");
    writeRaw(text);
  }
  writeRaw("\n");
  std::abort();
}

std::string escaped(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a "\x" in the report always stands for an encoded byte: a
    // line feed (0x0a) gives \x0a from its high and low four bits.
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      text.push_back(c);
    } else {
      text += "\\x";
      text.push_back(hex[b >> 4]);
      text.push_back(hex[b & 15]);
    }
  }
  return text;
}

// The first call creates the files and redirects the writers, so it must come before the code
// whose output is to be captured.
CapturedOutput& CapturedOutput::instance() {
  static CapturedOutput captured;
  return captured;
}

CapturedOutput::CapturedOutput()
    : out_fd_(::memfd_create("korvane-fuzz-out", MFD_CLOEXEC)),
      err_fd_(::memfd_create("korvane-fuzz-err", MFD_CLOEXEC)) {
  require(out_fd_ >= 0 && err_fd_ >= 0, "memfd_create failed");
  std_out.fd = out_fd_;
  std_err.fd = err_fd_;
}

void CapturedOutput::clear() {
  for (const int fd : {out_fd_, err_fd_}) {
    // Truncating leaves the file position where it was; without the seek, the next plain write
    // would start there and leave a gap of zero bytes in front.
    require(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0, "cannot empty a memfd");
  }
}

std::string CapturedOutput::out() const { return readAll(out_fd_); }
std::string CapturedOutput::err() const { return readAll(err_fd_); }

bool isWordByte(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isKeywordText(std::string_view text) noexcept {
  for (const std::string_view keyword : keywords) {
    if (text == keyword) return true;
  }
  return false;
}

bool isIdentifierText(std::string_view text) noexcept {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (const char c : text) {
    if (!isWordByte(c)) return false;
  }
  return !isKeywordText(text);
}

bool isUuidText(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool isDecimalInt64(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The sign is already gone here, so a lone "-" and "+_1" are both refused.
  if (text.empty() || text.front() == '_' || text.back() == '_') return false;
  // Accumulate the magnitude; the negative end of the range is one larger.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never passes limit or wraps. With value
    // 922337203685477580 and digit 8, the bound is 922337203685477579 for a positive number, which
    // fails, and 922337203685477580 for a negative one, which passes.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace korvane::fuzz

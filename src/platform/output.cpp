// The format walker behind print() and bufPrint(). Formats are the program's own literals;
// a placeholder without a value, or a brace that opens no placeholder, is written as text.
#include "platform/output.hpp"

#include <cstring>

#include "platform/files.hpp"

namespace korvane {

Result<void> Writer::write(std::string_view bytes) const noexcept { return writeAll(fd, bytes); }

std::mutex& stderrLock() noexcept {
  static std::mutex lock;
  return lock;
}

std::string_view FormatArg::text(std::span<char, 24> scratch) const noexcept {
  if (!is_number_) return text_;
  char* begin = scratch.data();
  const auto result = is_unsigned_ ? std::to_chars(begin, begin + scratch.size(), unsigned_)
                                   : std::to_chars(begin, begin + scratch.size(), signed_);
  return {begin, static_cast<std::size_t>(result.ptr - begin)};
}

namespace {

// Calls emit(text) for each literal run and each value, in order, stopping at the first error.
template <class Emit>
Result<void> walk(std::string_view format, std::span<const FormatArg> args, Emit&& emit) {
  std::size_t next_arg = 0;
  std::size_t run_start = 0;
  std::size_t i = 0;
  char scratch[24];
  while (i < format.size()) {
    const bool placeholder = format[i] == '{' && format.size() - i >= 3 &&
                             (format[i + 1] == 's' || format[i + 1] == 'd') &&
                             format[i + 2] == '}' && next_arg < args.size();
    if (!placeholder) {
      ++i;
      continue;
    }
    if (i > run_start) {
      if (auto r = emit(format.substr(run_start, i - run_start)); !r) return r;
    }
    const std::string_view value = args[next_arg++].text(std::span<char, 24>(scratch));
    if (!value.empty()) {
      if (auto r = emit(value); !r) return r;
    }
    i += 3;
    run_start = i;
  }
  if (run_start < format.size()) {
    if (auto r = emit(format.substr(run_start)); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> vprint(Writer writer, std::string_view format,
                    std::span<const FormatArg> args) noexcept {
  return walk(format, args, [&](std::string_view text) { return writer.write(text); });
}

Result<std::string_view> vbufPrint(std::span<char> buffer, std::string_view format,
                                   std::span<const FormatArg> args) noexcept {
  std::size_t used = 0;
  auto appended = walk(format, args, [&](std::string_view text) -> Result<void> {
    if (buffer.size() - used <= text.size()) return fail(Error::NoSpaceLeft);
    std::memcpy(buffer.data() + used, text.data(), text.size());
    used += text.size();
    return {};
  });
  if (!appended) return std::unexpected(appended.error());
  if (used >= buffer.size()) return fail(Error::NoSpaceLeft);
  buffer[used] = '\0';
  return std::string_view(buffer.data(), used);
}

}  // namespace korvane

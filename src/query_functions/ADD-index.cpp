// Index files: adding an entry at the end of line n, and opening a new last line.
// Lines are found by reading whole chunks of the line buffer, yet the entry lands at the offset
// a byte-at-a-time reader would choose, and lines too long for that reader still fail with
// StreamTooLong. Where that offset would make the entry overwrite a following line, the entry
// is inserted in front of the line's closing space instead and the rest of the file is kept.
#include <cstring>
#include <new>
#include <span>

#include "platform/buffer.hpp"
#include "platform/files.hpp"
#include "query_functions/ADD.hpp"

namespace korvane::ADD {

namespace {

// Where line `index` ends, as a byte-at-a-time reader sees it. Offsets count from where
// reading started; `read` is how far the file position really is past that point.
struct FoundLine {
  std::uint64_t length = 0;  // bytes of the line, its line feed not counted
  std::uint64_t end = 0;     // offset just behind the line (on its line feed, if any)
  bool has_line_feed = false;
  char last_byte = 0;  // the line's last byte; meaningful when length > 0
  std::uint64_t read = 0;
  std::span<const char> rest;  // bytes already read behind the line feed
};

// Walks the lines from the current position up to line `index`; none when the file ends
// before it.
Result<std::optional<FoundLine>> findLine(int file, std::uint64_t index,
                                          std::span<char> buffer) noexcept {
  std::uint64_t line_num = 1;
  std::uint64_t line_start = 0;  // offset of the current line
  std::uint64_t length = 0;      // its bytes seen so far
  char last_byte = 0;
  std::uint64_t read = 0;
  for (;;) {
    const std::size_t got = TRY(readSome(file, buffer));
    if (got == 0) {
      if (length == 0 || line_num != index) return std::nullopt;
      return FoundLine{.length = length,
                       .end = line_start + length,
                       .has_line_feed = false,
                       .last_byte = last_byte,
                       .read = read,
                       .rest = {}};
    }
    const char* chunk = buffer.data();
    std::size_t at = 0;
    while (at < got) {
      const void* lf = std::memchr(chunk + at, '\n', got - at);
      const std::size_t stop =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk) : got;
      length += stop - at;
      if (length >= line_buffer_size) return fail(Error::StreamTooLong);
      if (stop > at) last_byte = chunk[stop - 1];
      if (lf == nullptr) break;
      if (line_num == index) {
        return FoundLine{.length = length,
                         .end = line_start + length,
                         .has_line_feed = true,
                         .last_byte = last_byte,
                         .read = read + got,
                         .rest = std::span<const char>(chunk + stop + 1, got - stop - 1)};
      }
      ++line_num;
      line_start += length + 1;
      length = 0;
      at = stop + 1;
    }
    read += got;
  }
}

Result<void> append(std::pmr::string& text, std::string_view more) noexcept {
  try {
    text.append(more);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return {};
}

// True when the bytes behind the line feed up to the end of the file are nothing or one
// space: the state of a just-opened last line, which the plain write may cover.
// Otherwise `tail` receives everything from the line feed to the end of the file.
Result<bool> onlyOpenLineFollows(int file, FoundLine& line, std::span<char> buffer,
                                 std::pmr::string& tail) noexcept {
  // `rest` lives in `buffer`, which the next read reuses: copy it first.
  TRY(append(tail, "\n"));
  TRY(append(tail, std::string_view(line.rest.data(), line.rest.size())));
  while (tail == "\n" || tail == "\n ") {
    const std::size_t got = TRY(readSome(file, buffer));
    if (got == 0) return true;
    line.read += got;
    TRY(append(tail, std::string_view(buffer.data(), got)));
  }
  for (;;) {
    const std::size_t got = TRY(readSome(file, buffer));
    if (got == 0) return false;
    line.read += got;
    TRY(append(tail, std::string_view(buffer.data(), got)));
  }
}

}  // namespace

Result<void> appendToLineAtIndex(std::pmr::memory_resource& allocator, int file,
                                 std::uint64_t index, std::string_view str) noexcept {
  ScratchBuffer line_buffer(allocator);
  const std::span<char> buffer = TRY(line_buffer.take(line_buffer_size));

  auto found = TRY(findLine(file, index, buffer));
  if (!found) return {};
  FoundLine& line = *found;

  std::pmr::string tail(&allocator);
  const bool plain = !line.has_line_feed || TRY(onlyOpenLineFollows(file, line, buffer, tail));
  if (plain) {
    // One step back from where byte-wise reading would stand: onto the line feed, or onto the
    // last byte of a line that the end of the file ends.
    const std::uint64_t reader_at = line.end + (line.has_line_feed ? 1 : 0);
    TRY(seekBy(file, static_cast<off_t>(reader_at - 1) - static_cast<off_t>(line.read)));
    TRY(writeAll(file, str));
    TRY(writeAll(file, "  "));
    return {};
  }

  // A later line follows: insert the entry in front of the closing space (or, in a line that
  // has none, in front of the line feed), and write back every byte behind that point. Either
  // way the bytes from there are `str`, two spaces, then the line feed and the rest.
  const bool closing_space = line.length > 0 && line.last_byte == ' ';
  const std::uint64_t insert_at = closing_space ? line.end - 1 : line.end;
  TRY(seekBy(file, static_cast<off_t>(insert_at) - static_cast<off_t>(line.read)));
  TRY(writeAll(file, str));
  TRY(writeAll(file, "  "));
  TRY(writeAll(file, tail));
  return {};
}

Result<void> openNewIndexLine(int file) noexcept {
  TRY(seekToEnd(file));
  TRY(writeAll(file, "\n "));
  TRY(seekTo(file, 0));
  return {};
}

}  // namespace korvane::ADD

// Index files: adding an entry at the end of line n, and opening a new last line.
// Lines are found by reading whole chunks of the line buffer, yet offsets come out as a
// byte-at-a-time reader's would, and lines too long for that reader still fail with
// StreamTooLong. A run may have died anywhere in an earlier ADD, so the line to extend may
// be missing, may end in a cut-short entry, or may be followed by spare lines (empty or a
// single space) that a killed run opened: missing lines are added, spare lines behind the
// line are dropped, and an entry covers nothing but a closing space or such spare lines.
// Every entry goes out in one write. A line followed by entries is extended in a synced
// replacement file that is renamed over the index, so a run that dies part-way leaves the old
// index or the new one, never a mix.
#include <fcntl.h>

#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "platform/buffer.hpp"
#include "platform/files.hpp"
#include "query_functions/ADD.hpp"

namespace korvane::ADD {

namespace {

// The replacement is built under a name that is no data-file name (its first run is no
// number), so a copy left by a run that died while building it plays no part in a listing.
constexpr const char* replacement_name = "main.korvanedata.new";

// What stands behind the line feed of the line found: nothing, only spare lines (empty or a
// single space, so holding no entry) up to the end of the file, or anything else.
enum class Behind { nothing, spare_lines, more };

// Line `index` as a byte-at-a-time reader meets it, or, when the file ends before it, what
// the file holds. Offsets count from where reading started; `read` is how far the file
// position really is past that point.
struct Scan {
  bool found = false;
  std::uint64_t read = 0;
  // Found: the line's extent and its last two bytes, as far as it has them.
  std::uint64_t line_start = 0;
  std::uint64_t length = 0;  // its bytes, its line feed not counted
  char last = 0;
  char before_last = 0;
  Behind behind = Behind::nothing;  // a line that the end of the file ends has nothing behind
  // Not found: how many lines the file holds and its last byte (when it has one).
  std::uint64_t lines = 0;
  char last_byte = 0;

  [[nodiscard]] std::uint64_t lineEnd() const noexcept { return line_start + length; }
};

// Reads on behind the line feed, `rest` being the bytes of it already read, and says whether
// the file then ends with spare lines only. An engine-made tree has at most one spare line
// there; more than a line buffer's worth of bytes counts as more, which bounds the look.
Result<Behind> whatIsBehind(int file, std::span<char> buffer, std::span<const char> rest,
                            std::uint64_t& read) noexcept {
  std::uint64_t seen = 0;
  char previous = '\n';  // what behind is seen from: the line feed
  auto spareOnly = [&](std::span<const char> bytes) {
    seen += bytes.size();
    for (const char c : bytes) {
      if (c != '\n' && (c != ' ' || previous == ' ')) return false;
      previous = c;
    }
    return seen <= buffer.size();
  };
  if (!spareOnly(rest)) return Behind::more;
  for (;;) {
    const std::size_t got = TRY(readSome(file, buffer));
    if (got == 0) return seen == 0 ? Behind::nothing : Behind::spare_lines;
    read += got;
    if (!spareOnly(buffer.first(got))) return Behind::more;
  }
}

Result<Scan> scanTo(int file, std::uint64_t index, std::span<char> buffer) noexcept {
  Scan scan;
  std::uint64_t line_num = 1;
  for (;;) {
    const std::size_t got = TRY(readSome(file, buffer));
    if (got == 0) {
      // A line that the end of the file ends is a line like any other.
      if (scan.length > 0 && line_num == index) {
        scan.found = true;
        return scan;
      }
      scan.lines = scan.length > 0 ? line_num : line_num - 1;
      return scan;
    }
    const char* chunk = buffer.data();
    scan.read += got;
    scan.last_byte = chunk[got - 1];
    std::size_t at = 0;
    while (at < got) {
      const void* lf = std::memchr(chunk + at, '\n', got - at);
      const std::size_t stop =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk) : got;
      const std::size_t run = stop - at;
      if (run >= 2) {
        scan.before_last = chunk[stop - 2];
        scan.last = chunk[stop - 1];
      } else if (run == 1) {
        scan.before_last = scan.last;
        scan.last = chunk[stop - 1];
      }
      scan.length += run;
      if (scan.length >= line_buffer_size) return fail(Error::StreamTooLong);
      if (lf == nullptr) break;
      if (line_num == index) {
        scan.found = true;
        scan.behind = TRY(whatIsBehind(
            file, buffer, std::span<const char>(chunk + stop + 1, got - stop - 1), scan.read));
        return scan;
      }
      ++line_num;
      scan.line_start += scan.length + 1;
      scan.length = 0;
      scan.last = scan.before_last = 0;
      at = stop + 1;
    }
  }
}

// Where the entry goes at the end of the line found, and what precedes `str` there. Only a
// closing space is ever written over; any other last byte is an entry cut short (or damage
// from outside) and is kept, with a space to part it from the new entry.
struct Placement {
  std::uint64_t at;       // offset the write starts from
  std::string_view lead;  // written before `str`
};

Placement placeEntry(const Scan& line) noexcept {
  if (line.length == 0) return {line.lineEnd(), ""};
  if (line.last == ' ') {
    const bool closing_space = line.length == 1 || line.before_last == ' ';
    if (closing_space) return {line.lineEnd() - 1, ""};
    return {line.lineEnd(), ""};  // the closing space was lost behind a whole entry
  }
  return {line.lineEnd(), " "};
}

// Appends lines up to `index` behind the last one: a line for every data file that lost
// its own, holding only its closing space, then line `index` with the entry.
Result<void> addMissingLines(int file, const Scan& scan, std::uint64_t index, std::string_view str,
                             std::span<char> buffer) noexcept {
  // The file position stands at the end of the file, where reading stopped.
  const bool line_open = scan.read > 0 && scan.last_byte != '\n';
  const std::uint64_t missing = index - scan.lines - 1;
  // The missing lines and the entry go out in one write; no engine-made tree comes near
  // this bound, only data-file numbers placed there from outside.
  if (missing > buffer.size() / 2) return fail(Error::FileTooBig);
  for (std::size_t i = 0; i < missing; ++i) {
    buffer[2 * i] = ' ';
    buffer[2 * i + 1] = '\n';
  }
  const std::string_view parts[] = {line_open ? "\n" : "",
                                    std::string_view(buffer.data(), 2 * missing), str, "  "};
  TRY(writeAllParts(file, parts));
  return {};
}

// Copies bytes [from, to) of `file` (to = none: up to its end) into `out`.
Result<void> copyRange(int file, int out, std::span<char> buffer, std::uint64_t from,
                       std::optional<std::uint64_t> to) noexcept {
  for (std::uint64_t at = from; !to || at < *to;) {
    std::span<char> space = buffer;
    if (to && *to - at < space.size()) space = space.first(static_cast<std::size_t>(*to - at));
    const std::size_t got = TRY(readSomeAt(file, space, static_cast<off_t>(at)));
    if (got == 0) break;
    TRY(writeAll(out, std::string_view(space.data(), got)));
    at += got;
  }
  return {};
}

// The replacement this run has created: removed again unless it has been renamed over the
// index. Only the run that made it may touch it, so it exists only once the create succeeded.
class Replacement {
 public:
  Replacement(int dir, Fd file) noexcept : file(std::move(file)), dir_(dir) {}
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() {
    file.reset();
    if (!renamed_) (void)removeAt(dir_, replacement_name);  // best effort: it is no data file
  }
  // Makes the copy durable before it takes the index's name: a rename that reached the disk
  // ahead of the copy's bytes would leave an index short of every entry of the member.
  Result<void> replaceIndex() noexcept {
    TRY(syncData(file.get()));
    TRY(closeChecked(file));
    TRY(renameAt(dir_, replacement_name, index_file_name.data()));
    renamed_ = true;
    return {};
  }
  Fd file;

 private:
  int dir_;
  bool renamed_ = false;
};

// Writes the index with the entry inserted at `place` beside the old one, in the member
// directory `dir`, and renames it over the old one. Memory stays the line buffer. Without
// the directory's lock another run could be building the copy under the same name, so then
// nothing is done.
Result<void> insertEntry(int file, int dir, const Scan& line, Placement place, std::string_view str,
                         std::span<char> buffer) noexcept {
  if (dir < 0) return fail(Error::DirectoryNotLocked);
  const std::uint64_t start = static_cast<std::uint64_t>(TRY(seekBy(file, 0))) - line.read;
  const struct stat status = TRY(statOf(file));

  // A copy left behind by a run that died while building it is of no use to anyone.
  TRY(removeAt(dir, replacement_name));
  Replacement replacement(dir, TRY(createAt(dir, replacement_name, O_WRONLY, 0600)));
  const int out = replacement.file.get();
  TRY(changeMode(out, status.st_mode & 07777));

  TRY(copyRange(file, out, buffer, 0, start + place.at));
  const std::string_view entry[] = {place.lead, str, "  "};
  TRY(writeAllParts(out, entry));
  // From the line's end on: its line feed and every later line.
  TRY(copyRange(file, out, buffer, start + line.lineEnd(), std::nullopt));
  TRY(replacement.replaceIndex());
  return {};
}

// Writes the entry on the line found, which nothing but spare lines follows. Spare lines that
// the entry does not cover are cut off first, so the line is the last one again; a run that
// dies in between leaves it so, which every later run handles.
Result<void> writeEntry(int file, const Scan& line, Placement place,
                        std::string_view str) noexcept {
  const off_t at = TRY(seekBy(file, static_cast<off_t>(place.at) - static_cast<off_t>(line.read)));
  const std::uint64_t covered = place.at + place.lead.size() + str.size() + 2;
  if (covered < line.read) {
    const off_t start = at - static_cast<off_t>(place.at);
    TRY(truncateTo(file, start + static_cast<off_t>(line.lineEnd())));
  }
  const std::string_view entry[] = {place.lead, str, "  "};
  TRY(writeAllParts(file, entry));
  return {};
}

}  // namespace

Result<void> appendToLineAtIndex(std::pmr::memory_resource& allocator, int file,
                                 std::uint64_t index, std::string_view str, int dir) noexcept {
  ScratchBuffer line_buffer(allocator);
  const std::span<char> buffer = TRY(line_buffer.take(line_buffer_size));

  const Scan scan = TRY(scanTo(file, index, buffer));
  if (!scan.found) {
    if (index == 0) return {};  // no line bears the number 0
    TRY(addMissingLines(file, scan, index, str, buffer));
    return {};
  }
  const Placement place = placeEntry(scan);
  if (scan.behind == Behind::more) {
    TRY(insertEntry(file, dir, scan, place, str, buffer));
  } else {
    TRY(writeEntry(file, scan, place, str));
  }
  return {};
}

Result<void> openNewIndexLine(int file) noexcept {
  TRY(seekToEnd(file));
  TRY(writeAll(file, "\n "));
  TRY(seekTo(file, 0));
  return {};
}

}  // namespace korvane::ADD

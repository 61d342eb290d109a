// Index files in process: the bytes each entry and each new line leave, lines that are
// missing and get added, entries cut short by an earlier run, spare lines dropped behind the
// line, the replacement that keeps a following line and is made only under the lock,
// over-long lines, the number of read calls a large file costs, memory, and every error the
// two operations pass up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "query_functions/ADD.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

using ADD::line_buffer_size;

// Three identifier texts, 36 bytes each.
const std::string A = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string B = "bbbbbbbb-bbbb-4bbb-9bbb-bbbbbbbbbbbb";
const std::string C = "cccccccc-cccc-4ccc-accc-cccccccccccc";

// A memory file holding `bytes`, positioned at offset 0, as the ADD command hands it over.
Fd indexFile(std::string_view bytes) {
  // An anonymous file that exists in memory and has no name in any directory, so it suits the
  // cases that never replace the file.
  Fd fd(::memfd_create("index", 0));
  EXPECT_TRUE(fd);
  EXPECT_TRUE(writeAll(fd.get(), bytes).has_value());
  // Writing has left the offset at the end, and reading from there would find an empty file.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  return fd;
}

// Reads by explicit position, so the descriptor's own offset stays where the tested call left it.
std::string contents(int fd) {
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    // The end of the file and a read error both stop the loop; after an error the text is merely
    // shorter, and the comparison in the caller fails.
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
}

// A member directory holding only an index file with `bytes`, opened as the ADD command
// opens it. The index is read back by name, since an entry may replace the file.
class MemberDir {
 public:
  // The mode is set by chmod after the file is written, so the umask has no say in it, and before
  // the file is opened.
  explicit MemberDir(std::string_view bytes, mode_t mode = 0644) {
    writeFile(path(), bytes);
    ::chmod(path().c_str(), mode);
    dir_ = Fd(::open(dir_path_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    index_ = Fd(::open(path().c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(dir_ && index_);
  }
  std::filesystem::path path() const { return dir_path_.path() / "main.korvanedata"; }
  int dir() const { return dir_.get(); }
  // Once an entry has replaced the file, this descriptor still refers to the old one, which no
  // longer has a name.
  int index() const { return index_.get(); }
  std::string after() const { return readFile(path()); }
  // Every name in the directory but the index file.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_path_.path())) {
      if (entry.path().filename() != "main.korvanedata") names.push_back(entry.path().filename());
    }
    return names;
  }

 private:
  TempDir dir_path_;
  Fd dir_;
  Fd index_;
};

// What one call left behind: its result, the bytes now found under the index name, and any stray
// file beside it.
struct Outcome {
  Result<void> result;
  std::string after;
  std::vector<std::string> others;
};

// Runs one entry against a fresh directory. Without a resource from the caller, memory comes from
// plain new and delete.
Outcome append(std::string_view before, std::uint64_t index, std::string_view str,
               std::pmr::memory_resource& memory = *std::pmr::new_delete_resource()) {
  MemberDir dir(before);
  Result<void> result = ADD::appendToLineAtIndex(memory, dir.index(), index, str, dir.dir());
  // The bytes and names are collected while the directory object is still alive, because its
  // temporary directory goes with it.
  return {result, dir.after(), dir.others()};
}

// Read system calls of this thread so far, from the kernel's I/O accounting; none when the
// kernel keeps no such count.
std::optional<std::uint64_t> readCalls() {
  // The per-thread file keeps reads made by other threads out of the count.
  const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  // The read was limited to one byte less than the buffer, which leaves room for the terminator
  // strstr needs.
  text[n] = '\0';
  const char* field = std::strstr(text, "syscr: ");
  if (field == nullptr) return std::nullopt;
  // Skips the seven characters of "syscr: " to reach the digits.
  return std::strtoull(field + 7, nullptr, 10);
}

struct Case {
  const char* what;
  std::string before;
  std::uint64_t index;
  std::string after;
};

// Each case adds the entry C, so the tables need to give just the line number and the bytes before
// and after.
void expectCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const Outcome o = append(c.before, c.index, C);
    EXPECT_TRUE(o.result.has_value()) << c.what;
    // Some of these files are too long to be worth printing.
    if (c.after.size() < 1000) {
      EXPECT_EQ(o.after, c.after) << c.what;
    } else {
      EXPECT_TRUE(o.after == c.after) << c.what << ": " << o.after.size() << " bytes";
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(o.others.empty()) << c.what << ": " << o.others.front();
  }
}

TEST(IndexFile, WorkedExampleFromAnEmptyFile) {
  enum class Step { open_line, append };
  struct Case {
    const char* what;
    Step step;
    std::uint64_t index;
    const std::string& str;
    std::string after;
  };
  const Case cases[] = {
      {"A's new data file 1 opens line 1", Step::open_line, 0, A, "\n "},
      {"A on the empty line 1 covers both bytes", Step::append, 1, A, A + "  "},
      {"B behind A on the last line", Step::append, 1, B, A + " " + B + "  "},
      {"C's new data file 2 opens line 2", Step::open_line, 0, C, A + " " + B + "  \n "},
      {"C on line 2", Step::append, 2, C, A + " " + B + "  \n" + C + "  "},
  };
  // An entry has 36 bytes and its line ends in two spaces, so A alone makes 38. B adds a separator
  // and 36 more, giving 75, and the new line's two bytes give 77. C with its two spaces then
  // overwrites the last space: 76 + 38 = 114.
  const std::size_t lengths[] = {2, 38, 75, 77, 114};
  // Carried from step to step: each case starts from the bytes the one before it left, so the rows
  // can't be reordered.
  std::string file;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Fd fd = indexFile(file);
    if (c.step == Step::open_line) {
      ASSERT_TRUE(ADD::openNewIndexLine(fd.get()).has_value()) << c.what;
      // Opening a line writes at the end but has to hand the file back at offset 0, since an entry
      // is read from the current offset.
      EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0) << c.what;
    } else {
      // No directory is needed here: the extended line is the last one each time, so the file is
      // changed in place and -1 is never used.
      ASSERT_TRUE(
          ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), fd.get(), c.index, c.str, -1)
              .has_value())
          << c.what;
    }
    file = contents(fd.get());
    EXPECT_EQ(file, c.after) << c.what;
    EXPECT_EQ(file.size(), lengths[i]) << c.what;
  }
}

TEST(IndexFile, MissingLinesAreAddedBeforeTheEntry) {
  const std::string two_lines = A + " " + B + "  \n" + C + "  ";
  const Case cases[] = {
      {"an empty file, line 1: as after a first record", "", 1, C + "  "},
      {"an empty file, line 3", "", 3, " \n \n" + C + "  "},
      {"one line past the last", two_lines, 3, two_lines + "\n" + C + "  "},
      {"three lines past the last", A + "  ", 4, A + "  \n \n \n" + C + "  "},
      {"a final line feed opens no line", A + "  \n", 2, A + "  \n" + C + "  "},
      {"a last line cut short", A + "  \n" + B.substr(0, 20), 3,
       A + "  \n" + B.substr(0, 20) + "\n" + C + "  "},
      {"empty lines count", "\n\n\n", 4, "\n\n\n" + C + "  "},
      {"index 0 names no line", two_lines, 0, two_lines},
  };
  expectCases(cases);
}

TEST(IndexFile, MoreMissingLinesThanOneWriteHoldsIsTooBig) {
  // The file has one line, so 102398 lines would have to be added before the target. At two bytes
  // each that is about 200 KB, twice the line buffer.
  const Outcome o = append(A + "  ", line_buffer_size, C);
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error(), Error::FileTooBig);
  // The size is refused before anything is written, so no half of the padding remains.
  EXPECT_EQ(o.after, A + "  ");
}

TEST(IndexFile, OnlyAClosingSpaceIsWrittenOver) {
  // One space separates entries and two close a line. With two at the end, the second is written
  // over. With one, it stays as the separator, and with none, as after an entry cut short, a space
  // is put in first. An empty line or a lone space gives way to the entry itself. A line feed that
  // is the file's last byte has no line behind it, so it is overwritten as well.
  const Case cases[] = {
      {"last line, ended by the end of the file", A + "  \n" + B + "  ", 2,
       A + "  \n" + B + " " + C + "  "},
      {"a line that is a single space", A + "  \n ", 2, A + "  \n" + C + "  "},
      {"the closing space lost behind an entry", A + " ", 1, A + " " + C + "  "},
      {"an entry cut short", A + " " + B.substr(0, 10), 1,
       A + " " + B.substr(0, 10) + " " + C + "  "},
      {"an entry without its two spaces", A, 1, A + " " + C + "  "},
      {"a line whose line feed is the last byte", A + "  \n", 1, A + " " + C + "  "},
      {"an empty last line", A + "  \n\n", 2, A + "  \n" + C + "  "},
      {"a just-opened line in an empty file, line 1", "\n ", 1, C + "  "},
      {"a just-opened line in an empty file, line 2", "\n ", 2, "\n" + C + "  "},
      {"a lone line feed", "\n", 1, C + "  "},
      {"reading starts at line 1 after empty lines", "\n\n" + A + "  ", 3,
       "\n\n" + A + " " + C + "  "},
  };
  expectCases(cases);
}

TEST(IndexFile, AFollowingLineIsKept) {
  // Lines whose line feed, or line feed and one space, close the first chunk of the line
  // buffer, so that whether more follows takes the next read.
  const std::string xs_lf_last(line_buffer_size - 2, 'x');     // + " \n": 102400 bytes
  const std::string xs_space_last(line_buffer_size - 3, 'x');  // + " \n ": 102400 bytes
  std::string long_tail = "\n";
  long_tail.append(150000, 'y').append(1, '\n').append(90000, 'z');
  const Case cases[] = {
      {"line 1 of two", A + "  \n" + B + "  ", 1, A + " " + C + "  \n" + B + "  "},
      {"an empty line before another", "\n" + B + "  ", 1, C + "  \n" + B + "  "},
      {"a middle empty line", A + "  \n\n" + B + "  ", 2, A + "  \n" + C + "  \n" + B + "  "},
      {"a line without closing space", A + "\n" + B + "  ", 1, A + " " + C + "  \n" + B + "  "},
      {"two spaces follow", A + "  \n  ", 1, A + " " + C + "  \n  "},
      {"spare lines, then an entry", A + "  \n \n\n" + B + "  ", 1,
       A + " " + C + "  \n \n\n" + B + "  "},
      {"a tail longer than the line buffer", A + "  " + long_tail, 1,
       A + " " + C + "  " + long_tail},
      {"line feed last in the chunk", xs_lf_last + " \n" + B + "  ", 1,
       xs_lf_last + " " + C + "  \n" + B + "  "},
      {"line feed and space last in the chunk", xs_space_last + " \n " + B, 1,
       xs_space_last + " " + C + "  \n " + B},
  };
  expectCases(cases);
}

// Spare lines (empty or a single space, left by runs killed after opening a line) that alone
// follow the line are dropped rather than copied around, in the same file.
TEST(IndexFile, SpareLinesBehindTheLineAreDropped) {
  std::string many_spare;  // longer than an entry, so they are cut off before it is written
  for (int i = 0; i < 40; ++i) many_spare += i % 2 ? "\n" : "\n ";
  std::string too_many_spare;  // more than the look behind a line takes in
  for (std::size_t i = 0; i < line_buffer_size / 2 + 1; ++i) too_many_spare += "\n ";
  struct SpareCase {
    const char* what;
    std::string before;
    std::uint64_t index;
    std::string after;
    bool same_file;
  };
  const SpareCase cases[] = {
      {"a just-opened line behind one opened in an empty file", "\n \n ", 2, "\n" + C + "  ", true},
      {"a just-opened line behind an empty line", A + "  \n\n ", 2, A + "  \n" + C + "  ", true},
      {"three just-opened lines", A + "  \n \n \n ", 1, A + " " + C + "  ", true},
      {"empty lines, a space and a final line feed", A + "  \n\n\n \n", 2, A + "  \n" + C + "  ",
       true},
      {"a space and a line feed", A + "  \n \n", 1, A + " " + C + "  ", true},
      {"a just-opened line in an empty file, line 1", "\n ", 1, C + "  ", true},
      {"more spare bytes than the entry covers", A + "  " + many_spare, 1, A + " " + C + "  ",
       true},
      {"more spare lines than the look takes in", A + "  " + too_many_spare, 1,
       A + " " + C + "  " + too_many_spare, false},
  };
  for (const SpareCase& c : cases) {
    MemberDir dir(c.before);
    struct stat before{};
    ASSERT_EQ(::stat(dir.path().c_str(), &before), 0);
    ASSERT_TRUE(ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), dir.index(), c.index, C,
                                         dir.dir()))
        << c.what;
    EXPECT_TRUE(dir.after() == c.after) << c.what << ": " << dir.after().size() << " bytes";
    struct stat after{};
    ASSERT_EQ(::stat(dir.path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.same_file) << c.what;
    EXPECT_TRUE(dir.others().empty()) << c.what;
  }
}

TEST(IndexFile, TheReplacementKeepsTheModeAndClearsALeftover) {
  // The mode 0640 differs from the helper's default, so a replacement created with a fixed usual
  // mode would be noticed.
  MemberDir dir(A + "  \n" + B + "  ", 0640);
  const std::filesystem::path leftover = dir.path().parent_path() / "main.korvanedata.new";
  // Its text must not turn up in the index, and the file itself must be gone afterwards.
  writeFile(leftover, "left by a run that died while writing it");
  ASSERT_TRUE(
      ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), dir.index(), 1, C, dir.dir()));
  EXPECT_EQ(dir.after(), A + " " + C + "  \n" + B + "  ");
  EXPECT_TRUE(dir.others().empty());
  struct stat st{};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IndexFile, AReplacementThatCannotBeMadeChangesNothing) {
  MemberDir dir(A + "  \n" + B + "  ");
  // Something from outside holds the replacement's name and cannot be cleared away.
  const std::filesystem::path in_the_way = dir.path().parent_path() / "main.korvanedata.new";
  // A directory can't be unlinked like a file, so this leftover stays in the way.
  std::filesystem::create_directory(in_the_way);
  const Result<void> result =
      ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), dir.index(), 1, C, dir.dir());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::IsDir);
  EXPECT_EQ(dir.after(), A + "  \n" + B + "  ");
  // The failed attempt must not have removed what it found there.
  EXPECT_TRUE(std::filesystem::is_directory(in_the_way));
}

// Without the directory's lock another run may be building its copy under the same name:
// no copy is made, and neither the index nor that file is touched.
TEST(IndexFile, WithoutTheLockNoCopyIsMade) {
  MemberDir dir(A + "  \n" + B + "  ");
  const std::filesystem::path theirs = dir.path().parent_path() / "main.korvanedata.new";
  writeFile(theirs, A + "  ");
  const Result<void> result =
      ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), dir.index(), 1, C, -1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::DirectoryNotLocked);
  EXPECT_EQ(dir.after(), A + "  \n" + B + "  ");
  EXPECT_EQ(readFile(theirs), A + "  ");
}

TEST(IndexFile, LinesOfTheLineBufferSizeAreTooLong) {
  const std::string longest = std::string(line_buffer_size - 2, 'x') + " ";   // 102399 bytes
  const std::string too_long = std::string(line_buffer_size - 1, 'x') + " ";  // 102400 bytes
  struct LongCase {
    const char* what;
    std::string before;
    std::uint64_t index;
    std::optional<std::string> after;  // none: StreamTooLong, the file unchanged
  };
  const LongCase cases[] = {
      {"102400 bytes on the last line", too_long, 1, std::nullopt},
      {"102400 bytes and a line feed", too_long + "\n", 1, std::nullopt},
      {"102400 bytes on the way", too_long + "\n" + A + "  ", 2, std::nullopt},
      {"102400 bytes on the way to no line", A + "  \n" + too_long, 0, std::nullopt},
      {"102399 bytes on the last line", longest, 1, longest + C + "  "},
      {"102399 bytes before a just-opened line", longest + "\n ", 1, longest + C + "  "},
      {"a long line behind the one extended is not read as a line", A + "  \n" + too_long, 1,
       A + " " + C + "  \n" + too_long},
  };
  for (const LongCase& c : cases) {
    const Outcome o = append(c.before, c.index, C);
    if (c.after) {
      EXPECT_TRUE(o.result.has_value()) << c.what;
      EXPECT_TRUE(o.after == *c.after) << c.what << ": " << o.after.size() << " bytes";
    } else {
      ASSERT_FALSE(o.result.has_value()) << c.what;
      EXPECT_EQ(o.result.error(), Error::StreamTooLong) << c.what;
      EXPECT_TRUE(o.after == c.before) << c.what << ": " << o.after.size() << " bytes";
    }
  }
}

TEST(IndexFile, ReadsInChunksOfTheLineBuffer) {
  if (!readCalls()) GTEST_SKIP() << "the kernel keeps no per-thread read count";
  // 700 full lines of thirteen entries: about 340 KiB.
  std::string line;
  for (int i = 0; i < 13; ++i) line += A + " ";
  // Thirteen times 37 bytes and this second closing space make a line of 482 bytes.
  line += " ";
  std::string file;
  for (int i = 0; i < 700; ++i) file += (i ? "\n" : "") + line;
  // The file has 700 * 482 + 699 = 338099 bytes. Divided by 102400 that is 3 full chunks; the 2
  // added allow for the partial chunk and for the read that finds the end, so the bound is 5.
  const std::uint64_t scan = file.size() / line_buffer_size + 2;
  struct ReadCase {
    const char* what;
    std::uint64_t index;
    std::string after;
    std::uint64_t bound;
  };
  // A line in the middle ends at 350 * 483 - 1, before its line feed, and the entry goes in one
  // byte earlier, before the last closing space: 169050 - 2 = 169048. On the last line that space
  // is dropped and written again behind the entry.
  const ReadCase cases[] = {
      {"the last line", 700, file.substr(0, file.size() - 1) + C + "  ", scan},
      {"no such line", 0, file, scan},
      // The scan, then one copy of the file beside it.
      {"a line in the middle", 350,
       file.substr(0, 350 * (line.size() + 1) - 2) + C + " " +
           file.substr(350 * (line.size() + 1) - 2),
       2 * scan},
  };
  for (const ReadCase& c : cases) {
    MemberDir dir(file);
    // Reading the counter is itself a read that gets counted, so two readings in a row show what
    // has to be subtracted below.
    const std::uint64_t own = *readCalls();
    const std::uint64_t calibrated = *readCalls() - own;  // what one count itself costs
    const std::uint64_t before = *readCalls();
    ASSERT_TRUE(ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), dir.index(), c.index, C,
                                         dir.dir()))
        << c.what;
    const std::uint64_t reads = *readCalls() - before - calibrated;
    EXPECT_LE(reads, c.bound) << c.what;
    // Guards against a counter that stands still, which would satisfy the upper bound without
    // measuring anything.
    EXPECT_GE(reads, 1u) << c.what;
    EXPECT_TRUE(dir.after() == c.after) << c.what;
  }
}

TEST(IndexFile, MemoryIsTheLineBufferAlone) {
  // A buffer's worth of memory serves an insert in front of a tail of any length.
  std::string tail;
  // Each line takes 39 bytes, so the tail is 1170000 bytes long, more than eleven line buffers.
  for (int i = 0; i < 30000; ++i) tail += "\n" + B + "  ";
  // The second allocation would be refused, so success shows that one was enough.
  FailingResource memory(2);
  const Outcome o = append(A + "  " + tail, 1, C, memory);
  ASSERT_TRUE(o.result.has_value());
  EXPECT_TRUE(o.after == A + " " + C + "  " + tail) << o.after.size() << " bytes";
  EXPECT_EQ(memory.allocations(), 1u);
  EXPECT_EQ(memory.outstanding(), 0u);

  // Refuses the buffer itself; the call must then give up before it touches the file.
  FailingResource none(1);
  const Outcome refused = append(A + "  ", 1, C, none);
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error(), Error::OutOfMemory);
  EXPECT_EQ(refused.after, A + "  ");
  EXPECT_EQ(none.outstanding(), 0u);
}

// A pipe whose reader sees `bytes` and then the end.
Fd pipeHolding(std::string_view bytes) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  // Everything is written before anyone reads, so the bytes have to fit into the pipe's own buffer
  // or this call would block for good. The callers pass 38 bytes at most.
  EXPECT_TRUE(writeAll(ends[1], bytes).has_value());
  ::close(ends[1]);
  return Fd(ends[0]);
}

// A memory file opened a second time through /proc, with other access.
Fd reopened(std::string_view bytes, int flags) {
  // The /proc path opens the same memory file anew, with its own access mode and an offset of 0.
  // The original descriptor closes on return, and the new one keeps the file alive.
  Fd original = indexFile(bytes);
  const std::string path = "/proc/self/fd/" + std::to_string(original.get());
  return Fd(::open(path.c_str(), flags | O_CLOEXEC));
}

TEST(IndexFile, ErrorsPassUp) {
  struct Case {
    const char* what;
    Fd file;
    bool open_line;  // openNewIndexLine, else appendToLineAtIndex with line 1
    Error error;
  };
  // The pipe rows also show the order of work. Their descriptor is a read end and can't be written
  // to, yet the error is Unseekable, so moving to the right position comes before the first write.
  // For an entry the pipe is read without trouble first.
  Case cases[] = {
      {"entry: a file not open for reading", reopened(A + "  ", O_WRONLY), false,
       Error::NotOpenForReading},
      {"entry: a file not open for writing", reopened(A + "  ", O_RDONLY), false,
       Error::NotOpenForWriting},
      {"entry: the step back on a pipe", pipeHolding(A + "  "), false, Error::Unseekable},
      {"new line: a pipe", pipeHolding(""), true, Error::Unseekable},
      {"new line: a file not open for writing", reopened(A + "  ", O_RDONLY), true,
       Error::NotOpenForWriting},
  };
  for (Case& c : cases) {
    // Confirms that the descriptor was opened, so the error checked below comes from the call and
    // not from a bad setup.
    ASSERT_TRUE(c.file) << c.what;
    const Result<void> result =
        c.open_line
            ? ADD::openNewIndexLine(c.file.get())
            : ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), c.file.get(), 1, C, -1);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace korvane::testing

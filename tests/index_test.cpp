// Index files in process, on memory files: the bytes each entry and each new line leave, the
// lines that are not there, over-long lines, the insertion that keeps a following line, the
// number of read calls a large file costs, and every error the two operations pass up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  Fd fd(::memfd_create("index", 0));
  EXPECT_TRUE(fd);
  EXPECT_TRUE(writeAll(fd.get(), bytes).has_value());
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  return fd;
}

std::string contents(int fd) {
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
}

struct Outcome {
  Result<void> result;
  std::string after;
};

Outcome append(std::string_view before, std::uint64_t index, std::string_view str) {
  Fd fd = indexFile(before);
  Result<void> result =
      ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), fd.get(), index, str);
  return {result, contents(fd.get())};
}

// Read system calls of this thread so far, from the kernel's I/O accounting; none when the
// kernel keeps no such count.
std::optional<std::uint64_t> readCalls() {
  const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  const char* field = std::strstr(text, "syscr: ");
  if (field == nullptr) return std::nullopt;
  return std::strtoull(field + 7, nullptr, 10);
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
  const std::size_t lengths[] = {2, 38, 75, 77, 114};
  std::string file;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Fd fd = indexFile(file);
    if (c.step == Step::open_line) {
      ASSERT_TRUE(ADD::openNewIndexLine(fd.get()).has_value()) << c.what;
      EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0) << c.what;
    } else {
      ASSERT_TRUE(
          ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), fd.get(), c.index, c.str)
              .has_value())
          << c.what;
    }
    file = contents(fd.get());
    EXPECT_EQ(file, c.after) << c.what;
    EXPECT_EQ(file.size(), lengths[i]) << c.what;
  }
}

TEST(IndexFile, LinesThatAreNotThereWriteNothing) {
  const std::string three_entries = A + " " + B + "  \n" + C + "  ";
  struct Case {
    const char* what;
    std::string before;
    std::uint64_t index;
  };
  const Case cases[] = {
      {"index 0 matches no line", three_entries, 0},
      {"beyond the last line", three_entries, 3},
      {"a final line feed opens no line", A + "  \n", 2},
      {"an empty file holds no line", "", 1},
      {"far beyond", "\n\n\n", 4},
  };
  for (const Case& c : cases) {
    const Outcome o = append(c.before, c.index, C);
    EXPECT_TRUE(o.result.has_value()) << c.what;
    EXPECT_EQ(o.after, c.before) << c.what;
  }
}

TEST(IndexFile, EntryLandsWhereAByteWiseReaderStepsBackTo) {
  struct Case {
    const char* what;
    std::string before;
    std::uint64_t index;
    std::string after;
  };
  const Case cases[] = {
      {"last line, ended by the end of the file", A + "  \n" + B + "  ", 2,
       A + "  \n" + B + " " + C + "  "},
      {"a line whose line feed is the last byte", A + "  \n", 1, A + "  " + C + "  "},
      {"an empty line before a just-opened line", A + "  \n\n ", 2, A + "  \n" + C + "  "},
      {"a last line without its closing space", A, 1, A.substr(0, 35) + C + "  "},
      {"reading starts at line 1 after empty lines", "\n\n" + A + "  ", 3,
       "\n\n" + A + " " + C + "  "},
  };
  for (const Case& c : cases) {
    const Outcome o = append(c.before, c.index, C);
    EXPECT_TRUE(o.result.has_value()) << c.what;
    EXPECT_EQ(o.after, c.after) << c.what;
  }
}

TEST(IndexFile, AFollowingLineIsKept) {
  // Lines whose line feed, or line feed and one space, close the first chunk of the line
  // buffer, so that whether more follows takes the next read.
  const std::string xs_lf_last(line_buffer_size - 2, 'x');     // + " \n": 102400 bytes
  const std::string xs_space_last(line_buffer_size - 3, 'x');  // + " \n ": 102400 bytes
  std::string long_tail = "\n";
  long_tail.append(150000, 'y').append(1, '\n').append(90000, 'z');
  struct Case {
    const char* what;
    std::string before;
    std::uint64_t index;
    std::string after;
  };
  const Case cases[] = {
      {"line 1 of two", A + "  \n" + B + "  ", 1, A + " " + C + "  \n" + B + "  "},
      {"an empty line before another", "\n" + B + "  ", 1, C + "  \n" + B + "  "},
      {"a middle empty line", A + "  \n\n" + B + "  ", 2, A + "  \n" + C + "  \n" + B + "  "},
      {"a line without closing space", A + "\n" + B + "  ", 1, A + C + "  \n" + B + "  "},
      {"two spaces follow", A + "  \n  ", 1, A + " " + C + "  \n  "},
      {"a space and a line feed follow", A + "  \n \n", 1, A + " " + C + "  \n \n"},
      {"a tail longer than the line buffer", A + "  " + long_tail, 1,
       A + " " + C + "  " + long_tail},
      {"line feed last in the chunk", xs_lf_last + " \n" + B + "  ", 1,
       xs_lf_last + C + "  \n" + B + "  "},
      {"line feed and space last in the chunk", xs_space_last + " \n " + B, 1,
       xs_space_last + C + "  \n " + B},
  };
  for (const Case& c : cases) {
    const Outcome o = append(c.before, c.index, C);
    EXPECT_TRUE(o.result.has_value()) << c.what;
    // Some of these files are too long to be worth printing.
    EXPECT_TRUE(o.after == c.after) << c.what << ": " << o.after.size() << " bytes";
  }
}

TEST(IndexFile, LinesOfTheLineBufferSizeAreTooLong) {
  const std::string longest = std::string(line_buffer_size - 2, 'x') + " ";   // 102399 bytes
  const std::string too_long = std::string(line_buffer_size - 1, 'x') + " ";  // 102400 bytes
  struct Case {
    const char* what;
    std::string before;
    std::uint64_t index;
    std::optional<std::string> after;  // none: StreamTooLong, the file unchanged
  };
  const Case cases[] = {
      {"102400 bytes on the last line", too_long, 1, std::nullopt},
      {"102400 bytes and a line feed", too_long + "\n", 1, std::nullopt},
      {"102400 bytes on the way", too_long + "\n" + A + "  ", 2, std::nullopt},
      {"102400 bytes on the way to no line", A + "  \n" + too_long, 0, std::nullopt},
      {"102399 bytes on the last line", longest, 1,
       longest.substr(0, longest.size() - 1) + C + "  "},
      {"102399 bytes before a just-opened line", longest + "\n ", 1, longest + C + "  "},
      {"a long line behind the one extended is not read as a line", A + "  \n" + too_long, 1,
       A + " " + C + "  \n" + too_long},
  };
  for (const Case& c : cases) {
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
  line += " ";
  std::string file;
  for (int i = 0; i < 700; ++i) file += (i ? "\n" : "") + line;
  const std::uint64_t bound = file.size() / line_buffer_size + 2;
  struct Case {
    const char* what;
    std::uint64_t index;
    std::string after;
  };
  const Case cases[] = {
      {"the last line", 700, file.substr(0, file.size() - 1) + C + "  "},
      {"no such line", 0, file},
      {"a line in the middle", 350,
       file.substr(0, 350 * (line.size() + 1) - 2) + C + " " +
           file.substr(350 * (line.size() + 1) - 2)},
  };
  for (const Case& c : cases) {
    Fd fd = indexFile(file);
    const std::uint64_t own = *readCalls();
    const std::uint64_t calibrated = *readCalls() - own;  // what one count itself costs
    const std::uint64_t before = *readCalls();
    ASSERT_TRUE(ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), fd.get(), c.index, C))
        << c.what;
    const std::uint64_t reads = *readCalls() - before - calibrated;
    EXPECT_LE(reads, bound) << c.what;
    EXPECT_GE(reads, 1u) << c.what;
    EXPECT_TRUE(contents(fd.get()) == c.after) << c.what;
  }
}

TEST(IndexFile, MemoryExhaustion) {
  struct Case {
    const char* what;
    std::string before;
    std::size_t fail_at;
    bool reads;  // whether reading began before the failure
  };
  const Case cases[] = {
      {"the line buffer", A + "  ", 1, false},
      {"the tail kept behind an inserted entry", A + "  \n" + B + "  ", 2, true},
  };
  for (const Case& c : cases) {
    FailingResource memory(c.fail_at);
    Fd fd = indexFile(c.before);
    const Result<void> result = ADD::appendToLineAtIndex(memory, fd.get(), 1, C);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), Error::OutOfMemory) << c.what;
    EXPECT_EQ(contents(fd.get()), c.before) << c.what;
    if (!c.reads) {
      EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0) << c.what;
    }
    EXPECT_EQ(memory.outstanding(), 0u) << c.what;
  }
}

// A pipe whose reader sees `bytes` and then the end.
Fd pipeHolding(std::string_view bytes) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  EXPECT_TRUE(writeAll(ends[1], bytes).has_value());
  ::close(ends[1]);
  return Fd(ends[0]);
}

// A memory file opened a second time through /proc, with other access.
Fd reopened(std::string_view bytes, int flags) {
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
    ASSERT_TRUE(c.file) << c.what;
    const Result<void> result =
        c.open_line
            ? ADD::openNewIndexLine(c.file.get())
            : ADD::appendToLineAtIndex(*std::pmr::new_delete_resource(), c.file.get(), 1, C);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace korvane::testing

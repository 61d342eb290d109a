// The column-file store in process: which entries of a member directory reach the file map,
// how listing fails and what it prints, the lock a listing holds, and how data-file numbers
// are read from names to choose the usable file and the next number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/output.hpp"
#include "query_functions/ADD.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

using Listing = std::map<std::string, std::uint64_t>;

// Copies the map into a plain ordered one with its own strings, so a listing can be compared with
// the expected files whatever order or memory resource the original uses.
Listing entries(const ADD::FileMap& map) {
  Listing listed;
  for (const auto& [name, size] : map) listed.emplace(std::string(name), size);
  return listed;
}

// The reverse of entries(): builds the store's own map type from a readable table, on the ordinary
// heap, because these tests do not count allocations.
ADD::FileMap mapOf(const Listing& files) {
  ADD::FileMap map(std::pmr::new_delete_resource());
  for (const auto& [name, size] : files) map.emplace(name, size);
  return map;
}

// A prepared tree in a fresh directory, which is the working directory while the test runs.
class Store : public ::testing::Test {
 protected:
  // The old working directory is saved before the switch, so TearDown can go back to it. gtest
  // calls TearDown before it destroys the fixture, so the process has left the temporary directory
  // by the time `tmp` removes it.
  void SetUp() override {
    prepareTree(tmp.path());
    saved_cwd = fs::current_path();
    fs::current_path(tmp.path());
  }
  void TearDown() override { fs::current_path(saved_cwd); }

  // The path is relative, so it names the prepared tree only while the fixture's directory is the
  // working directory.
  static fs::path member(const std::string& name) { return fs::path("Korvane/DATA/User") / name; }

  TempDir tmp;
  fs::path saved_cwd;
};

// The asserts return from this helper only; the calling test carries on with a recorded failure.
void makeSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Zero-filled, so the copied path ends in a 0 byte. That is why the length check below is
  // strict: a path as long as sun_path would leave no room for it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  ASSERT_LT(text.size(), sizeof address.sun_path);
  text.copy(address.sun_path, text.size());
  // bind() is what creates the directory entry, and closing the descriptor does not remove it, so
  // the socket file is still there for the listing.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST_F(Store, OnlyRegularFilesAreListed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> arrange;  // on the `name` member directory
    Listing listed;
  };
  // With the index file this makes 3001 entries. Sizes follow the number modulo 700, so file 699
  // has 699 bytes, file 700 is empty and file 701 has 1 byte; a size attached to the wrong name
  // shows up.
  Listing many{{"main.korvanedata", 0}};
  for (int i = 1; i <= 3000; ++i) many.emplace(std::to_string(i) + ".korvanedata", i % 700);
  const Case cases[] = {
      {"only the empty index file", [](const fs::path&) {}, {{"main.korvanedata", 0}}},
      {"an empty member directory",
       [](const fs::path& dir) { fs::remove(dir / "main.korvanedata"); },
       {}},
      {"every kind of entry",
       [](const fs::path& dir) {
         writeFile(dir / "1.korvanedata", std::string(43, 'a'));
         writeFile(dir / "2.korvanedata", std::string(500, 'b'));
         fs::create_directory(dir / "3.korvanedata");
         // This link leads to a regular file and is still expected to be left out, so an entry is
         // judged by what it is itself and not by what it points to.
         fs::create_symlink("1.korvanedata", dir / "4.korvanedata");
         ASSERT_EQ(::mkfifo((dir / "5.korvanedata").c_str(), 0666), 0);
         makeSocket(dir / "6.korvanedata");
         fs::create_symlink("nowhere", dir / "7.korvanedata");
       },
       {{"main.korvanedata", 0}, {"1.korvanedata", 43}, {"2.korvanedata", 500}}},
      {"a member directory reached through links",
       [](const fs::path& dir) {
         // The directory must go first, since the link created last takes its name. The chain is
         // `name` to elsewhere/link to elsewhere/real.
         fs::remove_all(dir);
         fs::create_directories("elsewhere/real");
         writeFile("elsewhere/real/main.korvanedata", "x");
         writeFile("elsewhere/real/9.korvanedata", "nine");
         fs::create_directory_symlink("real", "elsewhere/link");
         // The target is made absolute because a relative one would be resolved from
         // Korvane/DATA/User, where the link lives, and not from the working directory.
         fs::create_directory_symlink(fs::absolute("elsewhere/link"), dir);
       },
       {{"main.korvanedata", 1}, {"9.korvanedata", 4}}},
      {"more entries than one listing read holds",
       [&many](const fs::path& dir) {
         for (const auto& [name, size] : many) writeFile(dir / name, std::string(size, 'x'));
       },
       many},
  };
  for (const Case& c : cases) {
    // Each case gets a tree of its own. remove_all deletes a symbolic link without following it,
    // so the linked case is cleared as well.
    fs::remove_all("Korvane");
    prepareTree(".");
    c.arrange(member("name"));
    // With no argument this resource never fails; here it only counts what is handed out and given
    // back.
    FailingResource memory;
    {
      // The inner scope ends the life of the listing before the outstanding count is checked;
      // while it lives, its map still holds memory.
      CaptureOutput capture;
      auto listed = ADD::getFilesStat(memory, "User", "name");
      ASSERT_TRUE(listed.has_value()) << c.what << ": " << errorName(listed.error());
      EXPECT_TRUE(entries(listed->file_map) == c.listed) << c.what;
      for (const auto& entry : listed->file_map) {
        // The key strings must draw on the caller's resource too. Keys on the default heap would
        // escape both the leak count and the forced failures of the other tests.
        EXPECT_EQ(entry.first.get_allocator().resource(), &memory) << c.what;
      }
      EXPECT_EQ(capture.out(), "") << c.what;
    }
    EXPECT_EQ(memory.outstanding(), 0u) << c.what;
  }
}

TEST_F(Store, ListingFailures) {
  // "Korvane/DATA/" + struct + "/name" with a 0 byte: 1024 bytes at most.
  const std::string longest_struct(1024 - 1 - 13 - 5, 's');
  struct Case {
    const char* what;
    std::string struct_name;
    std::string member_name;
    bool full_output;
    Error error;
    std::string out;
  };
  // longest_struct has 1005 bytes, so the path takes 13 + 1005 + 5 = 1023 bytes and its 0 byte
  // makes 1024. It fits the buffer and is refused by the system for its overlong component. One
  // more byte no longer fits, and the call fails before it prints anything.
  const Case cases[] = {
      {"a missing member directory", "User", "nothing", false, Error::FileNotFound,
       "Error opening struct directory"},
      {"a missing struct directory", "Nobody", "name", false, Error::FileNotFound,
       "Error opening struct directory"},
      {"a regular file in its place", "User", "name/main.korvanedata", false, Error::NotDir,
       "Error opening struct directory"},
      {"a path that just fits but names nothing openable", longest_struct, "name", false,
       Error::NameTooLong, "Error opening struct directory"},
      {"a path one byte too long", longest_struct + "s", "name", false, Error::NoSpaceLeft, ""},
      {"the message cannot be written", "User", "nothing", true, Error::NoSpaceLeft, ""},
  };
  for (const Case& c : cases) {
    FailingResource memory;
    CaptureOutput capture;
    // Created after the capture and reset before the output is read, so the two replacements of
    // stdout are undone in reverse order.
    std::optional<FullStdout> full;
    if (c.full_output) full.emplace();
    const auto listed = ADD::getFilesStat(memory, c.struct_name, c.member_name);
    full.reset();
    ASSERT_FALSE(listed.has_value()) << c.what;
    // Names are compared instead of enum values so that a failure prints something readable.
    EXPECT_EQ(errorName(listed.error()), errorName(c.error)) << c.what;
    EXPECT_EQ(capture.out(), c.out) << c.what;
    EXPECT_EQ(memory.outstanding(), 0u) << c.what;
  }
}

// Fails each of the listing's allocations in turn. The error must come back with nothing printed
// and nothing still allocated.
TEST_F(Store, MemoryExhaustion) {
  writeFile(member("name") / "1.korvanedata", "one");
  struct Case {
    const char* what;
    std::size_t fail_at;
  };
  const Case cases[] = {
      {"the path buffer", 1},
      {"the listing buffer", 2},
      {"the file map", 3},
  };
  for (const Case& c : cases) {
    // `true` keeps every later allocation failing too, so the call cannot recover by trying again.
    FailingResource memory(c.fail_at, true);
    CaptureOutput capture;
    const auto listed = ADD::getFilesStat(memory, "User", "name");
    ASSERT_FALSE(listed.has_value()) << c.what;
    EXPECT_EQ(listed.error(), Error::OutOfMemory) << c.what;
    EXPECT_EQ(capture.out(), "") << c.what;
    EXPECT_EQ(memory.outstanding(), 0u) << c.what;
    // Equality proves two things: the call got as far as the k-th allocation, and it asked for no
    // more memory after that one failed. A new allocation ahead of these three would shift the
    // numbers in the table.
    EXPECT_EQ(memory.allocations(), c.fail_at) << c.what;
  }
}

// flock() locks belong to an open file description, not to a process, so a second open of the same
// directory competes with the listing's lock and no second process is needed. LOCK_NB turns what
// would be a wait into an error.
TEST_F(Store, TheListingHoldsTheDirectoryLockedUntilDropped) {
  const Fd other(::open(member("name").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(other);
  {
    auto listed = ADD::getFilesStat(*std::pmr::new_delete_resource(), "User", "name");
    ASSERT_TRUE(listed.has_value());
    const int taken = ::flock(other.get(), LOCK_EX | LOCK_NB);
    // Saved at once, because the expectation macros may make calls that change errno.
    const int why = errno;
    EXPECT_EQ(taken, -1);
    EXPECT_EQ(why, EWOULDBLOCK);
    // Another member's directory is not held.
    const Fd email(::open(member("email").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(::flock(email.get(), LOCK_EX | LOCK_NB), 0);
  }
  // The listing went out of scope at the brace above, and the same request that was refused now
  // succeeds.
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

// A member directory that can be listed but whose entries cannot be looked up: readable, not
// searchable. Root searches anyway, so the listing runs in a child that gives up root first.
TEST_F(Store, AFileWhoseStatusCannotBeRead) {
  // mkdtemp() creates the directory for its owner alone. Without these search bits the child,
  // under its new user id, would be stopped here and never reach the member directory.
  fs::permissions(tmp.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Mode 0444: the names can be read, but looking up the status of any entry needs the missing
  // search bit.
  fs::permissions(member("name"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through the pipe and leaves with _exit, so it runs neither the fixture's
  // cleanup, which would delete the tree under the parent, nor the remaining tests.
  if (child == 0) {
    ::close(report[0]);
    std::string said;
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      said = "skip";
    } else {
      CaptureOutput capture;
      const auto listed = ADD::getFilesStat(*std::pmr::new_delete_resource(), "User", "name");
      said = std::string(listed ? "listed" : errorName(listed.error())) + "|" + capture.out();
    }
    (void)!::write(report[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char chunk[256];
  // Reads until end of file, which comes only because the parent has closed its own copy of the
  // write end.
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) said.append(chunk, n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Restored before the test can skip or fail, since an ordinary user cannot delete the files in a
  // directory without write and search permission.
  fs::permissions(member("name"), fs::perms::owner_all, fs::perm_options::add);
  if (said == "skip") GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(said, "AccessDenied|Error getting stat of a file");
}

TEST(DataFileNumber, ReadFromTheNameAsListed) {
  struct Case {
    std::string name;
    std::uint64_t number;
  };
  // Leading dots are skipped and the number runs to the next dot or the end, so "..3..korvanedata"
  // gives 3. The last case is the largest 64-bit value; one more is the Overflow case below.
  const Case cases[] = {
      {"12.korvanedata", 12},
      {".5.x", 5},
      {"7", 7},
      {"007.korvanedata", 7},
      {"1.", 1},
      {"..3..korvanedata", 3},
      {"18446744073709551615.korvanedata", 18446744073709551615u},
  };
  for (const Case& c : cases) {
    const auto number = ADD::fileNumber(c.name);
    ASSERT_TRUE(number.has_value()) << c.name;
    EXPECT_EQ(*number, c.number) << c.name;
  }
  struct Failing {
    std::string name;
    Error error;
  };
  const Failing failing[] = {
      {"abc", Error::InvalidCharacter},
      {"...", Error::InvalidCharacter},
      {"", Error::InvalidCharacter},
      {"notes.txt", Error::InvalidCharacter},
      {"main.korvanedata", Error::InvalidCharacter},
      {"1 .korvanedata", Error::InvalidCharacter},
      {"18446744073709551616.korvanedata", Error::Overflow},
  };
  for (const Failing& c : failing) {
    const auto number = ADD::fileNumber(c.name);
    ASSERT_FALSE(number.has_value()) << c.name;
    EXPECT_EQ(number.error(), c.error) << c.name;
  }
}

TEST(DataFileNumber, FileName2IndexSaysTheNameFirst) {
  struct Case {
    std::string name;
    bool full_output;
    Result<std::uint64_t> result;
    std::string out;
  };
  // "abc" is printed although it has no number, and in the last case a good name fails because the
  // message cannot be written. Both show that the output comes before the parsing.
  const Case cases[] = {
      {"007.korvanedata", false, 7, "Got file name: 007.korvanedata\n"},
      {"abc", false, std::unexpected(Error::InvalidCharacter), "Got file name: abc\n"},
      {"1.korvanedata", true, std::unexpected(Error::NoSpaceLeft), ""},
  };
  for (const Case& c : cases) {
    CaptureOutput capture;
    std::optional<FullStdout> full;
    if (c.full_output) full.emplace();
    const auto number = ADD::fileName2Index(c.name);
    full.reset();
    EXPECT_EQ(number, c.result) << c.name;
    EXPECT_EQ(capture.out(), c.out) << c.name;
  }
}

TEST(DataFileNumber, ChoiceAndNextNumber) {
  struct Case {
    const char* what;
    Listing files;
    std::optional<std::string> usable;
    std::uint64_t max;
  };
  // A file is usable below 500 bytes, and among usable files the lowest number wins, not the first
  // name. The maximum also counts full files: with 1, 2 and 5 it is 5, though 3 and 4 are free.
  // Names without a number affect neither result, even when the file is small.
  const Case cases[] = {
      {"only the index file", {{"main.korvanedata", 0}}, std::nullopt, 0},
      {"nothing at all", {}, std::nullopt, 0},
      {"gaps are not filled",
       {{"main.korvanedata", 3},
        {"1.korvanedata", 500},
        {"2.korvanedata", 520},
        {"5.korvanedata", 600}},
       std::nullopt,
       5},
      {"499 bytes is usable",
       {{"main.korvanedata", 0}, {"1.korvanedata", 499}},
       "1.korvanedata",
       1},
      {"500 bytes is not", {{"main.korvanedata", 0}, {"1.korvanedata", 500}}, std::nullopt, 1},
      {"leading zeros", {{"main.korvanedata", 0}, {"007.korvanedata", 40}}, "007.korvanedata", 7},
      {"a name without a dot", {{"3", 10}}, "3", 3},
      {"stray files count for nothing",
       {{"main.korvanedata", 0}, {"notes.txt", 1}, {"...", 2}, {"2.korvanedata", 600}},
       std::nullopt,
       2},
      {"the lowest usable number among several",
       {{"4.korvanedata", 10},
        {"9.korvanedata", 10},
        {"2.korvanedata", 10},
        {"1.korvanedata", 700}},
       "2.korvanedata",
       9},
      {"one number, two names", {{"7", 1}, {"007.korvanedata", 1}}, "007.korvanedata", 7},
      {"the largest number there is",
       {{"18446744073709551615.korvanedata", 900}, {"3.korvanedata", 900}},
       std::nullopt,
       18446744073709551615u},
  };
  for (const Case& c : cases) {
    const ADD::FileMap map = mapOf(c.files);
    const auto usable = ADD::getFirstUsableFile(map);
    EXPECT_EQ(usable ? std::optional<std::string>(usable->first) : std::nullopt, c.usable)
        << c.what;
    EXPECT_EQ(ADD::maxFileIndex(map), c.max) << c.what;
  }
}

}  // namespace
}  // namespace korvane::testing

// The ADD command end to end: the real binary in a fresh prepared tree, comparing standard
// output, the status and the bytes of every file; real faults (full or closed output, a file
// size limit, a full file system), concurrent runs, and data that must never be overwritten.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dtypes.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

// Paths are built for the struct User only. The member name is the directory under it, matching
// member_dir_template.
fs::path memberDir(const fs::path& root, const std::string& member) {
  return root / "Korvane/DATA/User" / member;
}

// The message expected when a member gets a new data file. The number is printed without leading
// zeros, as in new_data_file_template, so member age and n 2 give
// "Korvane/DATA/User/age/2.korvanedata".
std::string newFileLine(const std::string& member, int n) {
  return "new file path: Korvane/DATA/User/" + member + "/" + std::to_string(n) + ".korvanedata\n";
}

// The two lines expected when an existing data file is reused: the name as found in the directory,
// then the name with its size. The size is the one listed before the new line is appended, so a
// file holding one 43-byte record is announced with 43 although it ends at 86.
std::string usingFileLines(const std::string& name, std::uint64_t size) {
  return "Got file name: " + name + "\nUsing file: " + name + " with a size of " +
         std::to_string(size) + "\n";
}

std::string successLine(const std::string& id) { return success_text + id + "\n"; }

// GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own
// directory and prepared tree. Runs inside one test share that tree, which lets a second run see
// what the first one stored.
class AddCommand : public ::testing::Test {
 protected:
  void SetUp() override { prepareTree(dir.path()); }
  RunResult run(const std::string& query, const RunOptions& options = {}) {
    return runQuery(dir.path(), query, options);
  }
  std::string file(const std::string& member, const std::string& name) {
    return readFile(memberDir(dir.path(), member) / name);
  }
  TempDir dir;
};

// A rejected query must leave the tree byte for byte as it was. The three bad age values show that
// values are checked before storing starts: name and email come before age in schema order and are
// valid there, yet neither may be written.
TEST_F(AddCommand, RejectedQueriesStoreNothing) {
  const std::string missing = "Error: ADD query of struct: User; missing member: ";
  // An empty error_line means that standard error must hold no "error: " line at all. Status 0
  // goes with input answered on standard output or silently, status 1 with an error that ended the
  // run.
  struct Case {
    std::string query;
    int status;
    std::string out;
    std::string error_line;
  };
  // Some cases rest on the lexer. In "[1 -2]" the "-" can begin no token, so it comes back alone
  // as an invalid token and the message quotes just that byte. In "[1 'abc 2])" the unclosed
  // string runs to the end of the query, so the message quotes everything from the quote on. A
  // surplus member is refused without a message, because only missing members are reported. 1.5 is
  // one number token and fails only when read as an integer; 99999999999999999999 is above the
  // 64-bit maximum 18446744073709551615.
  const Case cases[] = {
      {"ADD User", 0,
       "Error: Expected ( after the struct name of an ADD command.\nE.g. ADD User (name = "
       "'bob')\n",
       ""},
      {"ADD User name='x'", 0,
       "Error: Expected ( after the struct name of an ADD command.\nE.g. ADD User (name = "
       "'bob')\n",
       ""},
      {"ADD User ()", 0,
       missing + "name\n" + missing + "email\n" + missing + "age\n" + missing + "scores\n", ""},
      {"ADD User (name='bob', email='b', extra=1, age=10, scores=[1 2])", 0, "", ""},
      {"ADD User (name='bob', email='b', age=10, scores=[1 2], extra=1)", 0, "", ""},
      {"ADD User (name='bob', email='b', age=10, scores=[1 -2])", 0,
       "Error: Expected string or number in array got: -. E.g. ADD User (scores=[10 20 30])", ""},
      {"ADD User (name='bob', email='b', age=10, scores=[1 'abc 2])", 0,
       "Error: Expected string or number in array got: 'abc 2]). E.g. ADD User (scores=[10 20 "
       "30])",
       ""},
      {"ADD User (name='bob' email='b')", 0,
       "Error: Expected , after string or number got: email. E.g. ADD User (name='bob', "
       "age=10)",
       ""},
      {"ADD describe (content='x')", 0, "", ""},
      {"ADD describe ()", 1, "", "error: UnknowStructName\n"},
      {"ADD Message (content='hi')", 1, "", "error: UnknowStructName\n"},
      {"ADD User (name='bob', email='b', age='10', scores=[1 2])", 1, "",
       "error: InvalidCharacter\n"},
      {"ADD User (name='bob', email='b', age=1.5, scores=[1 2])", 1, "",
       "error: InvalidCharacter\n"},
      {"ADD User (name='bob', email='b', age=99999999999999999999, scores=[1 2])", 1, "",
       "error: Overflow\n"},
  };
  // One snapshot serves the whole loop: as long as each case leaves the tree unchanged, no case
  // can influence the next.
  const auto before = snapshotTree(dir.path());
  for (const Case& c : cases) {
    const RunResult r = run(c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.out, c.out) << c.query;
    if (!c.error_line.empty()) {
      // Standard error also carries trace lines, so the error line is searched for rather than
      // compared with the whole text.
      EXPECT_NE(r.err.find(c.error_line), std::string::npos) << c.query << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err.find("error: "), std::string::npos) << c.query << "\n" << r.err;
    }
    EXPECT_EQ(snapshotTree(dir.path()), before) << c.query;
  }
}

// Fixes the on-disk format. A data line is the 36-character identifier, a space, the value text
// and a line feed; strings keep their quotes and arrays lose their brackets. That gives 36 + 1 + 5
// + 1 = 43 bytes for 'bob', 41 for 'b', 40 for 10 and 41 for "1 2".
TEST_F(AddCommand, FirstAndSecondRecords) {
  const RunResult first = run(bob);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string a = successId(first.out);
  ASSERT_EQ(a.size(), 36u) << first.out;
  EXPECT_EQ(first.out, newFileLine("name", 1) + newFileLine("email", 1) + newFileLine("age", 1) +
                           newFileLine("scores", 1) + successLine(a));
  EXPECT_EQ(first.err.substr(0, 9), "Started\n\n");
  const std::map<std::string, std::string> values = {
      {"name", "'bob'"}, {"email", "'b'"}, {"age", "10"}, {"scores", "1 2"}};
  for (const auto& [member, value] : values) {
    EXPECT_EQ(file(member, "1.korvanedata"), a + " " + value + "\n") << member;
    // An index line ends in two spaces: the one that ends the entry and the closing space that the
    // next entry will overwrite.
    EXPECT_EQ(file(member, "main.korvanedata"), a + "  ") << member;
  }
  EXPECT_EQ(file("name", "1.korvanedata").size(), 43u);
  EXPECT_EQ(file("scores", "1.korvanedata").size(), 41u);

  const RunResult second = run(bob);
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string b = successId(second.out);
  ASSERT_EQ(b.size(), 36u);
  EXPECT_NE(a, b);
  // The sizes appear in schema order (name, email, age, scores) and are those left by the first
  // run.
  EXPECT_EQ(second.out, usingFileLines("1.korvanedata", 43) + usingFileLines("1.korvanedata", 41) +
                            usingFileLines("1.korvanedata", 40) +
                            usingFileLines("1.korvanedata", 41) + successLine(b));
  for (const auto& [member, value] : values) {
    EXPECT_EQ(file(member, "1.korvanedata"), a + " " + value + "\n" + b + " " + value + "\n");
    // The second identifier starts at offset 37, on the old closing space, and brings its own two
    // spaces. The line grows from 38 to 75 bytes and stays a single line, since both records are
    // in data file 1.
    EXPECT_EQ(file(member, "main.korvanedata"), a + " " + b + "  ") << member;
  }
}

// Covers the places where an array can end: before another member, before ")", after a trailing
// comma, and at the end of a query that never closes its parenthesis. The comma after "]" is
// optional, unlike the one after a string or number.
TEST(AddCommandArrays, AnArrayMayStandAnywhereWithOrWithoutAComma) {
  const std::string queries[] = {
      "ADD User (scores=[1 2], name='bob', email='b', age=10)",
      "ADD User (scores=[1 2] name='bob', email='b', age=10)",
      "ADD User (name='bob', scores=[1 2], email='b', age=10)",
      "ADD User (name='bob', scores=[1 2] email='b', age=10)",
      "ADD User (name='bob', email='b', age=10, scores=[1 2])",
      "ADD User (name='bob', email='b', age=10, scores=[1 2],)",
      "ADD User (name='bob', email='b', age=10, scores=[1 2],",
  };
  const std::map<std::string, std::string> values = {
      {"name", "'bob'"}, {"email", "'b'"}, {"age", "10"}, {"scores", "1 2"}};
  for (const std::string& query : queries) {
    // A new tree for each query keeps the expected file number at 1 and each data file at exactly
    // one line.
    TempDir dir;
    prepareTree(dir.path());
    const RunResult r = runQuery(dir.path(), query);
    EXPECT_EQ(r.status, 0) << query << "\n" << r.err;
    const std::string id = successId(r.out);
    // The output follows schema order even when scores comes first in the query.
    EXPECT_EQ(r.out, newFileLine("name", 1) + newFileLine("email", 1) + newFileLine("age", 1) +
                         newFileLine("scores", 1) + successLine(id))
        << query;
    for (const auto& [member, value] : values) {
      EXPECT_EQ(readFile(memberDir(dir.path(), member) / "1.korvanedata"), id + " " + value + "\n")
          << query << ": " << member;
    }
  }
}

// Each member picks its data file by its own sizes, so after 14 equal records age has 13 + 1 lines
// while name has 12 + 2. The limit is tested before appending, not after: a file below 500 bytes
// takes one more whole line and may end above the limit.
TEST_F(AddCommand, MembersMoveToTheirNextDataFileIndependently) {
  std::vector<std::string> ids;
  for (int i = 0; i < 14; ++i) {
    const RunResult r = run(bob);
    ASSERT_EQ(r.status, 0) << r.err;
    ids.push_back(successId(r.out));
  }
  // 40-byte age lines: 13 fit below the limit (the 13th starts at 480); 43-byte name lines: 12.
  auto lines = [](std::size_t from, std::size_t to, const std::vector<std::string>& ids) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += ids[i] + " 10\n";
    return text;
  };
  EXPECT_EQ(file("age", "1.korvanedata"), lines(0, 13, ids));
  // 12 lines make 480 bytes, still below 500, so the 13th is accepted and the file ends at 13 * 40
  // = 520. The 14th record then opens file 2.
  EXPECT_EQ(file("age", "1.korvanedata").size(), 520u);
  EXPECT_EQ(file("age", "2.korvanedata"), lines(13, 14, ids));
  std::string age_index;
  for (int i = 0; i < 13; ++i) age_index += ids[i] + " ";
  age_index += " \n" + ids[13] + "  ";
  EXPECT_EQ(file("age", "main.korvanedata"), age_index);

  // 11 lines make 473 bytes, so a 12th fits and brings the file to 516, which closes it to the
  // 13th record.
  EXPECT_EQ(file("name", "1.korvanedata").size(), 12u * 43u);
  EXPECT_EQ(file("name", "2.korvanedata").size(), 2u * 43u);
  std::string name_index;
  for (int i = 0; i < 12; ++i) name_index += ids[i] + " ";
  name_index += " \n" + ids[12] + " " + ids[13] + "  ";
  EXPECT_EQ(file("name", "main.korvanedata"), name_index);
}

// Tests the exact boundary. The line is 36 + 1 + 462 + 1 = 500 bytes, and a file is usable only
// below 500, so the second record must go to file 2.
TEST_F(AddCommand, ALineOfFiveHundredBytesFillsADataFileByItself) {
  const std::string long_name = "'" + std::string(460, 'x') + "'";  // 462-byte value text
  const std::string query = "ADD User (name=" + long_name + ", email='b', age=10, scores=[1 2])";
  ASSERT_EQ(run(query).status, 0);
  EXPECT_EQ(file("name", "1.korvanedata").size(), 500u);
  const RunResult second = run(query);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.out.substr(0, newFileLine("name", 2).size()), newFileLine("name", 2));
  EXPECT_EQ(file("name", "2.korvanedata").size(), 500u);
}

TEST_F(AddCommand, StoreEdgeCasesInAMemberDirectory) {
  const fs::path name = memberDir(dir.path(), "name");
  // Gaps are not filled, leading zeros name a number, stray files are not data files.
  writeFile(name / "1.korvanedata", std::string(500, 'a'));
  // Read as number 2. At 600 bytes it is over the limit, so it counts for numbering but cannot be
  // chosen.
  writeFile(name / "002.korvanedata", std::string(600, 'b'));
  // The number is the run up to the next "." or the end of the name, so a bare "5" is number 5. It
  // is the largest here, which makes the next file 6 and leaves 3 and 4 unused.
  writeFile(name / "5", std::string(700, 'c'));
  // This file and "..." are empty and so below the limit; only their lack of a number keeps them
  // from being chosen. For "..." nothing is left once the leading dots are skipped.
  writeFile(name / "notes.txt", "");
  writeFile(name / "...", "");
  // Only regular files are listed, so this directory does not raise the largest number to 9.
  fs::create_directory(name / "9.korvanedata");
  // A usable file with leading zeros is appended to under its own name.
  const fs::path email = memberDir(dir.path(), "email");
  writeFile(email / "007.korvanedata", "x\n");
  writeFile(email / "main.korvanedata", "\n\n\n\n\n\n ");

  const RunResult r = run(bob);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = successId(r.out);
  EXPECT_EQ(r.out, newFileLine("name", 6) + usingFileLines("007.korvanedata", 2) +
                       newFileLine("age", 1) + newFileLine("scores", 1) + successLine(id));
  EXPECT_EQ(file("name", "6.korvanedata"), id + " 'bob'\n");
  // Lines 1 to 5 are made for data files that hold no record of this index, line 6 gets it.
  EXPECT_EQ(file("name", "main.korvanedata"), "\n \n \n \n \n" + id + "  ");
  EXPECT_EQ(file("name", "notes.txt"), "");
  EXPECT_EQ(file("email", "007.korvanedata"), "x\n" + id + " 'b'\n");
  EXPECT_EQ(file("email", "main.korvanedata"), "\n\n\n\n\n\n" + id + "  ");
}

// The data line is written before the index file is opened, so with the index missing the record's
// name line stays without an index entry and the members after it are not started. The failure is
// answered on standard output, hence status 0.
TEST_F(AddCommand, MissingIndexFileStopsAfterTheDataLine) {
  fs::remove(memberDir(dir.path(), "name") / "main.korvanedata");
  const RunResult first = run(bob);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, newFileLine("name", 1) + "Error opening data file.");
  EXPECT_EQ(file("name", "1.korvanedata").size(), 43u);
  EXPECT_FALSE(fs::exists(memberDir(dir.path(), "email") / "1.korvanedata"));

  // The next run finds the 43-byte file usable, appends to it and stops at the same point, leaving
  // 86 bytes.
  const RunResult second = run(bob);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, usingFileLines("1.korvanedata", 43) + "Error opening data file.");
  EXPECT_EQ(file("name", "1.korvanedata").size(), 86u);
}

// Members are completed one at a time, data line and index entry together, so name is whole when
// the listing of email fails. Nothing is rolled back.
TEST_F(AddCommand, MissingMemberDirectoryKeepsTheMembersBefore) {
  fs::remove_all(memberDir(dir.path(), "email"));
  const RunResult r = run(bob);
  EXPECT_EQ(r.status, 0);
  // Two messages run together without a line feed: the first from listing the directory, the
  // second from the command that called it.
  EXPECT_EQ(r.out, newFileLine("name", 1) + "Error opening struct directoryError: File stat error");
  const std::string line = file("name", "1.korvanedata");
  ASSERT_EQ(line.size(), 43u);
  EXPECT_EQ(file("name", "main.korvanedata"), line.substr(0, 36) + "  ");
}

// The file name holds 2^64 - 1 and its 600 bytes make it unusable, so a new number is needed and
// adding 1 would wrap to 0. The error must come before the path message and before a file is
// created, which the empty output and the unchanged tree show.
TEST_F(AddCommand, NoNumberAboveTheLargestIsAnOverflow) {
  const fs::path name = memberDir(dir.path(), "name");
  writeFile(name / "18446744073709551615.korvanedata", std::string(600, 'a'));
  const auto before = snapshotTree(dir.path());
  const RunResult r = run(bob);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(errorLine(r.err), "error: Overflow");
  EXPECT_EQ(snapshotTree(dir.path()), before);
}

// A symbolic link is not listed as a regular file, so number 1 looks free and is chosen. Creation
// must then refuse the existing name instead of opening the link's target.
TEST_F(AddCommand, CreationNeverFollowsALinkNorTruncates) {
  TempDir outside;
  const fs::path victim = outside.path() / "victim";
  writeFile(victim, "precious");
  fs::create_symlink(victim, memberDir(dir.path(), "name") / "1.korvanedata");
  const RunResult r = run(bob);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, newFileLine("name", 1) + "Error opening data file.");
  EXPECT_EQ(readFile(victim), "precious");
}

// The message about a data file is written before the file is touched, so a failing write of the
// first message leaves the tree unchanged. On Linux a write to /dev/full fails with "no space
// left".
TEST_F(AddCommand, BrokenStandardOutputStoresNothing) {
  RunOptions full;
  full.stdout_path = "/dev/full";
  RunOptions closed;
  closed.stdout_closed_pipe = true;
  const auto before = snapshotTree(dir.path());
  for (const auto& [options, error] : {std::pair{full, std::string("error: NoSpaceLeft\n")},
                                       std::pair{closed, std::string("error: BrokenPipe\n")}}) {
    const RunResult r = run(bob, options);
    // Signal 0 shows that the closed pipe came back as a write error and SIGPIPE did not kill the
    // process.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    EXPECT_EQ(snapshotTree(dir.path()), before);
  }
}

// 470 bytes is below the limit of 500, so the file is chosen, but a 40-byte line would take it to
// 510, past the 480 the process may write. name and email come earlier and stay complete; SIGXFSZ
// must not end the run.
TEST_F(AddCommand, FileSizeLimitIsFileTooBig) {
  // The age data file is usable but cannot grow past the limit.
  writeFile(memberDir(dir.path(), "age") / "1.korvanedata", std::string(470, 'a'));
  RunOptions limited;
  limited.fsize_limit = 480;
  const RunResult r = run(bob, limited);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: FileTooBig\n"), std::string::npos) << r.err;
  EXPECT_EQ(successId(r.out), "");
  EXPECT_EQ(file("name", "1.korvanedata").size(), 43u);
  // 36 bytes of identifier and two spaces: the email index entry was finished before age failed.
  EXPECT_EQ(file("email", "main.korvanedata").size(), 38u);
  // Only an upper bound, because a write that crosses the limit may store the 10 bytes that still
  // fit before the next one fails.
  EXPECT_LE(file("age", "1.korvanedata").size(), 480u);
}

TEST(AddCommandFullDisk, NoSpaceLeftKeepsTheMembersBefore) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  // In a private mount namespace: a tiny tmpfs, the tree on it, then filled so that exactly
  // the two pages for the first member's data file and index remain.
  const std::string script =
      "set -e; mount -t tmpfs -o size=64k tmpfs \"$0\"; cd \"$0\"; \"$3\" .; "
      "dd if=/dev/zero of=filler bs=4096 2>/dev/null || true; "
      "truncate -s -8192 filler; sync; exec \"$1\" \"$2\"";
  RunOptions options;
  // With "sh -c", the first word after the script becomes $0. So $0 is the directory to mount on,
  // $1 the binary, $2 the query and $3 the prepare script; changing the order of these arguments
  // breaks the script.
  options.prefix = {"unshare", "-m", "--propagation", "private",
                    "sh",      "-c", script,          dir.path().string()};
  const std::string prepare = std::string(KORVANE_SOURCE_DIR) + "/scripts/prepare-tree";
  // runKorvane puts the binary after the prefix and the arguments after it.
  const RunResult probe = runKorvane(dir.path(), {bob, prepare}, options);
  // "Started" is the first thing the binary writes to standard error. Without it the mount or the
  // preparation failed, which says nothing about the command, so the test is skipped.
  if (probe.err.find("Started") == std::string::npos) {
    GTEST_SKIP() << "no private tmpfs here: " << probe.err;
  }
  EXPECT_EQ(probe.signal, 0);
  EXPECT_EQ(probe.status, 1) << probe.out << probe.err;
  EXPECT_NE(probe.err.find("error: NoSpaceLeft\n"), std::string::npos) << probe.err;
  EXPECT_EQ(successId(probe.out), "");
  // The name member was stored whole (its index entry is written before the next message).
  EXPECT_EQ(probe.out, newFileLine("name", 1) + newFileLine("email", 1));
}

// Runs 200 processes, up to 8 at once, against one tree. Then it checks for each member that no
// record is lost or doubled and that the index agrees with the data files.
TEST(AddCommandConcurrency, ParallelRunsLoseNothing) {
  TempDir dir;
  prepareTree(dir.path());
  constexpr int processes = 8;
  constexpr int runs_each = 25;
  // Sized before the threads start, and each thread appends only to its own list, so no lock is
  // needed. The lists are read only after the joins.
  std::vector<std::vector<std::string>> ids(processes);
  std::vector<std::thread> workers;
  for (int p = 0; p < processes; ++p) {
    workers.emplace_back([&, p] {
      for (int i = 0; i < runs_each; ++i) {
        const RunResult r = runQuery(dir.path(), bob);
        if (r.status == 0) ids[p].push_back(successId(r.out));
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::set<std::string> all;
  for (const auto& list : ids) {
    // Failed runs add no identifier, so a failure shows up here as a short list.
    EXPECT_EQ(list.size(), static_cast<std::size_t>(runs_each));
    all.insert(list.begin(), list.end());
  }
  ASSERT_EQ(all.size(), static_cast<std::size_t>(processes * runs_each));

  for (const std::string_view name : user_members) {
    const std::string member(name);
    const fs::path mdir = memberDir(dir.path(), member);
    // A multiset, so that an identifier stored twice in a member makes the comparison fail just as
    // a missing one does.
    std::multiset<std::string> stored;
    std::vector<std::string> index_lines;
    std::istringstream index(readFile(mdir / "main.korvanedata"));
    for (std::string line; std::getline(index, line);) index_lines.push_back(line);
    std::map<std::uint64_t, std::string> data_files;
    for (const auto& entry : fs::directory_iterator(mdir)) {
      const auto n = dataFileNumber(entry.path().filename().string());
      if (n) data_files[*n] = readFile(entry.path());
    }
    int below_limit = 0;
    for (const auto& [n, data] : data_files) {
      // Also keeps n - 1 below from wrapping around.
      ASSERT_GE(n, 1u) << member;
      if (data.size() < 500) ++below_limit;
      std::string expected_line;
      std::istringstream lines(data);
      for (std::string line; std::getline(lines, line);) {
        stored.insert(line.substr(0, 36));
        expected_line += line.substr(0, 36) + " ";
      }
      ASSERT_GE(index_lines.size(), n) << member;
      // The index line must name the records of data file n in the same order as the file holds
      // them. That holds only if a run appends to both while no other run can come between.
      EXPECT_EQ(index_lines[n - 1], expected_line + " ") << member << " line " << n;
    }
    // A new data file is opened only when none is below the limit, so at most one can be. Two runs
    // choosing at the same time without the directory lock could each open one.
    EXPECT_LE(below_limit, 1) << member;
    EXPECT_EQ(stored, std::multiset<std::string>(all.begin(), all.end())) << member;
  }
}

}  // namespace
}  // namespace korvane::testing

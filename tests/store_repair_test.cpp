// Trees left behind by runs that died or failed part-way, each set up by hand: one ADD through
// the real binary, then the bytes of the data file and index it wrote. The record must land
// whole, on a line of its own, on the index line of its data file, and every byte that was
// there before must stay, but for spare index lines (empty or a single space), which are
// dropped in the same file. An index line with entries behind it is rebuilt in a copy, which
// reaches the disk before it replaces the index and is touched only by the run that made it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dtypes.hpp"
#include "support/records.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string A = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string B = "bbbbbbbb-bbbb-4bbb-9bbb-bbbbbbbbbbbb";

fs::path memberDir(const fs::path& root, std::string_view member) {
  return root / "Korvane/DATA/User" / member;
}

ino_t inodeOf(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A tree whose `name` index holds two lines while data file 1 is the usable one, so an ADD
// extends line 1 with line 2 behind it: in a copy.
const std::string two_line_index = A + "  \n" + B + "  ";
void prepareEntriesBehind(const fs::path& root) {
  prepareTree(root);
  const fs::path name = memberDir(root, "name");
  writeFile(name / "main.korvanedata", two_line_index);
  writeFile(name / "1.korvanedata", A + " 'ann'\n");
  writeFile(name / "2.korvanedata", std::string(520, 'f'));
}

TEST(StoreRepair, TreesLeftByRunsThatStoppedPartWay) {
  using Bytes = std::function<std::string(const std::string& id)>;
  std::string long_tail;
  for (int i = 0; i < 100000; ++i) long_tail += "\n" + B + "  ";
  struct Case {
    const char* what;
    std::map<std::string, std::string> before;  // files of the name directory
    std::string data_file;                      // the one the record goes to
    Bytes data;
    Bytes index;
  };
  const std::string full(520, 'f');
  const Case cases[] = {
      {"an empty index, data file 1 left without its line",
       {{"main.korvanedata", ""}, {"1.korvanedata", A + " 'ann'\n"}},
       "1.korvanedata",
       [&](auto& id) { return A + " 'ann'\n" + id + " 'bob'\n"; },
       [](auto& id) { return id + "  "; }},
      // Lines 3 to 5 are made for data files 3, 4 and 5, line 6 gets the entry.
      {"data files 1, 2 and 5 full, two index lines",
       {{"main.korvanedata", A + "  \n" + B + "  "},
        {"1.korvanedata", full},
        {"2.korvanedata", full},
        {"5.korvanedata", full}},
       "6.korvanedata",
       [](auto& id) { return id + " 'bob'\n"; },
       [&](auto& id) { return A + "  \n" + B + "  \n \n \n \n" + id + "  "; }},
      {"an entry without its closing space",
       {{"main.korvanedata", A + " "}, {"1.korvanedata", A + " 'ann'\n"}},
       "1.korvanedata",
       [&](auto& id) { return A + " 'ann'\n" + id + " 'bob'\n"; },
       [&](auto& id) { return A + " " + id + "  "; }},
      {"an entry cut short",
       {{"main.korvanedata", A.substr(0, 20)}, {"1.korvanedata", A + " 'ann'\n"}},
       "1.korvanedata",
       [&](auto& id) { return A + " 'ann'\n" + id + " 'bob'\n"; },
       [&](auto& id) { return A.substr(0, 20) + " " + id + "  "; }},
      {"a data line cut short",
       {{"main.korvanedata", A + "  "}, {"1.korvanedata", A + " 'an"}},
       "1.korvanedata",
       [&](auto& id) { return A + " 'an\n" + id + " 'bob'\n"; },
       [&](auto& id) { return A + " " + id + "  "; }},
      {"a line followed by a just-opened line",
       {{"main.korvanedata", A + "  \n "}, {"1.korvanedata", A + " 'ann'\n"}},
       "1.korvanedata",
       [&](auto& id) { return A + " 'ann'\n" + id + " 'bob'\n"; },
       [&](auto& id) { return A + " " + id + "  "; }},
      {"a line followed by a long tail",
       {{"main.korvanedata", A + "  " + long_tail}, {"1.korvanedata", A + " 'ann'\n"}},
       "1.korvanedata",
       [&](auto& id) { return A + " 'ann'\n" + id + " 'bob'\n"; },
       [&](auto& id) { return A + " " + id + "  " + long_tail; }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    prepareTree(dir.path());
    const fs::path name = dir.path() / "Korvane/DATA/User/name";
    for (const auto& [file, bytes] : c.before) writeFile(name / file, bytes);

    const RunResult r = runQuery(dir.path(), bob);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    const std::string id = successId(r.out);
    ASSERT_EQ(id.size(), 36u) << c.what << "\n" << r.out;
    EXPECT_EQ(readFile(name / c.data_file), c.data(id)) << c.what;
    const std::string index = readFile(name / "main.korvanedata");
    EXPECT_TRUE(index == c.index(id)) << c.what << ": " << index.substr(0, 300);
    // Nothing but what was there and the one data file the record went to.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(name)) ++files;
    EXPECT_EQ(files, c.before.size() + (c.before.contains(c.data_file) ? 0 : 1)) << c.what;
  }
}

// An entry for a line that has lines behind it is written into a copy that replaces the
// index. A run killed at any call of that work leaves the old index or the new one, whole,
// and the next run stores its record as if nothing had happened.
TEST(StoreRepair, AKilledReplacementLeavesTheOldIndexOrTheNew) {
  if (const auto reason = straceUnusable()) GTEST_SKIP() << *reason;
  const std::string& old_index = two_line_index;
  // The old index with one 36-byte entry inserted on line 1.
  auto isNew = [&](const std::string& index) {
    return index.size() == old_index.size() + 37 && index.starts_with(A + " ") &&
           index.ends_with("  \n" + B + "  ") && index[A.size() + 37] == ' ';
  };
  const char* const calls[] = {"openat", "unlinkat", "fchmod",    "pread64", "write",
                               "writev", "close",    "fdatasync", "renameat"};
  for (const char* call : calls) {
    int killed_runs = 0;
    for (int k = 1;; ++k) {
      TempDir dir;
      prepareEntriesBehind(dir.path());
      RunOptions options;
      options.prefix =
          stracePrefix({"-o", "/dev/null", "-e",
                        "inject=" + std::string(call) + ":signal=KILL:when=" + std::to_string(k)});
      const RunResult killed = runQuery(dir.path(), bob, options);
      const std::string where = std::string(call) + " " + std::to_string(k) + " killed";
      const fs::path name = dir.path() / "Korvane/DATA/User/name";
      const std::string index = readFile(name / "main.korvanedata");
      EXPECT_TRUE(index == old_index || isNew(index)) << where << ": " << index;

      const RunResult next = runQuery(dir.path(), bob);
      const std::string id = successId(next.out);
      ASSERT_EQ(id.size(), 36u) << where << ": " << next.out;
      EXPECT_TRUE(readFile(name / "main.korvanedata").ends_with(id + "  \n" + B + "  "))
          << where << ": " << readFile(name / "main.korvanedata");
      if (killed.signal == 0) break;  // k went past the calls of one run
      ++killed_runs;
    }
    EXPECT_GT(killed_runs, 0) << call << " was never killed";
  }
}

// Spare lines that a killed run left behind the line to extend are dropped, and the index
// stays the same file through that ADD and the ones after it.
TEST(StoreRepair, SpareLinesBehindTheLineAreDroppedInTheSameFile) {
  const std::string full(520, 'f');
  const std::string usable = A + " 'ann'\n";
  using Bytes = std::function<std::string(const std::string& id)>;
  struct Case {
    const char* what;
    std::map<std::string, std::string> data_files;  // of every member directory
    std::string index;
    Bytes after;  // the index after the first ADD
  };
  const Case cases[] = {
      {"1 full, the index one just-opened line",
       {{"1.korvanedata", full}},
       "\n ",
       [](auto& id) { return "\n" + id + "  "; }},
      {"1 full, the index ending in a line feed",
       {{"1.korvanedata", full}},
       A + "  \n",
       [&](auto& id) { return A + "  \n" + id + "  "; }},
      {"1 usable, three just-opened lines behind line 1",
       {{"1.korvanedata", usable}},
       A + "  \n \n \n ",
       [&](auto& id) { return A + " " + id + "  "; }},
      {"1 full and 2 usable, empty lines and a space behind line 2",
       {{"1.korvanedata", full}, {"2.korvanedata", usable}},
       A + "  \n\n\n \n",
       [&](auto& id) { return A + "  \n" + id + "  "; }},
  };
  const std::vector<Add> adds = laterAdds();
  for (const Case& c : cases) {
    TempDir dir;
    prepareTree(dir.path());
    std::map<std::string_view, ino_t> inodes;
    for (std::string_view member : user_members) {
      const fs::path d = memberDir(dir.path(), member);
      for (const auto& [file, bytes] : c.data_files) writeFile(d / file, bytes);
      writeFile(d / "main.korvanedata", c.index);
      inodes[member] = inodeOf(d / "main.korvanedata");
    }
    std::vector<std::pair<std::string, const Add*>> records;
    for (std::size_t i = 0; i < 4; ++i) {
      const RunResult r = runQuery(dir.path(), adds[i].query);
      const std::string id = successId(r.out);
      ASSERT_EQ(id.size(), 36u) << c.what << ", ADD " << i << ": " << r.out << errorLine(r.err);
      records.emplace_back(id, &adds[i]);
      for (std::string_view member : user_members) {
        const fs::path index = memberDir(dir.path(), member) / "main.korvanedata";
        if (i == 0) {
          EXPECT_EQ(readFile(index), c.after(id)) << c.what << ", " << member;
        }
        EXPECT_EQ(inodeOf(index), inodes[member]) << c.what << ", ADD " << i << ", " << member;
      }
    }
    for (const std::string& problem : recordProblems(dir.path(), records)) {
      ADD_FAILURE() << c.what << ": " << problem;
    }
  }
}

// The first ADD of a fresh tree dies after opening name's first index line, before the entry:
// the index is left as one just-opened line. No later ADD goes through the copy for it.
TEST(StoreRepair, AKillAfterANewIndexLineSendsNoLaterAddThroughTheCopy) {
  if (const auto reason = straceUnusable()) GTEST_SKIP() << *reason;
  TempDir dir;
  prepareTree(dir.path());
  // The 470-byte name fills data file 1 by itself; the second writev is name's index entry.
  const Add first = userAdd(quoted(std::string(468, 'n')), "'e'", 1, "1");
  RunOptions kill;
  kill.prefix =
      stracePrefix({"-o", "/dev/null", "-e", "inject=writev:error=EIO:signal=SIGKILL:when=2"});
  const RunResult killed = runQuery(dir.path(), first.query, kill);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
  ASSERT_EQ(readFile(memberDir(dir.path(), "name") / "main.korvanedata"), "\n ");

  const fs::path log = dir.path() / "renames.log";
  RunOptions traced;
  traced.prefix = stracePrefix({"-A", "-o", log.string(), "-e", "trace=rename,renameat,renameat2"});
  const std::vector<Add> all = laterAdds();
  const std::vector<Add> six(all.begin(), all.begin() + 6);
  for (const std::string& problem : storedRecordsProblems(dir.path(), six, traced)) {
    ADD_FAILURE() << problem;
  }
  EXPECT_TRUE(straceCalls(readFile(log)).empty()) << readFile(log);
}

TEST(StoreRepair, TheCopyReachesTheDiskBeforeItReplacesTheIndex) {
  if (const auto reason = straceUnusable()) GTEST_SKIP() << *reason;
  TempDir dir;
  prepareEntriesBehind(dir.path());
  const fs::path log = dir.path() / "strace.log";
  RunOptions traced;
  traced.prefix = stracePrefix(
      {"-y", "-o", log.string(), "-e", "trace=fsync,fdatasync,close,rename,renameat,renameat2"});
  const RunResult r = runQuery(dir.path(), bob, traced);
  ASSERT_EQ(successId(r.out).size(), 36u) << r.out << errorLine(r.err);
  std::vector<std::string> steps;  // the calls on the copy, renames by one name
  for (const StraceCall& call : straceCalls(readFile(log))) {
    if (call.args.find("main.korvanedata.new") == std::string::npos) continue;
    steps.push_back(call.name.starts_with("rename") ? "rename" : call.name);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"fdatasync", "close", "rename"}));

  // A sync or close that fails ends the run and leaves the old index, and no copy.
  for (const std::string call : {"fdatasync", "close"}) {
    TempDir failing_dir;
    prepareEntriesBehind(failing_dir.path());
    const fs::path name = memberDir(failing_dir.path(), "name");
    RunOptions failing;
    failing.prefix =
        stracePrefix({"-o", "/dev/null", "-P", (name / "main.korvanedata.new").string(), "-e",
                      "inject=" + call + ":error=EIO"});
    const RunResult f = runQuery(failing_dir.path(), bob, failing);
    EXPECT_EQ(f.status, 1) << call << ": " << f.out;
    EXPECT_EQ(errorLine(f.err), "error: InputOutput") << call;
    EXPECT_EQ(readFile(name / "main.korvanedata"), two_line_index) << call;
    EXPECT_FALSE(fs::exists(name / "main.korvanedata.new")) << call;
  }
}

// A copy under that name that this run did not create may be another run's: it is neither
// removed nor renamed. Taken by the time this run creates its own, the create fails and the
// run ends; without the directory's lock no copy is attempted at all.
TEST(StoreRepair, OnlyTheRunThatMadeTheCopyTouchesIt) {
  if (const auto reason = straceUnusable()) GTEST_SKIP() << *reason;
  {
    TempDir dir;
    prepareEntriesBehind(dir.path());
    const fs::path log = dir.path() / "strace.log";
    RunOptions taken;
    taken.prefix = stracePrefix({"-o", log.string(), "-P", "main.korvanedata.new", "-e",
                                 "trace=openat,unlinkat,rename,renameat,renameat2", "-e",
                                 "inject=openat:error=EEXIST"});
    const RunResult r = runQuery(dir.path(), bob, taken);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(errorLine(r.err), "error: PathAlreadyExists");
    EXPECT_EQ(readFile(memberDir(dir.path(), "name") / "main.korvanedata"), two_line_index);
    // The leftover cleared under the lock, then the create that found the name taken.
    std::vector<std::string> calls;
    for (const StraceCall& call : straceCalls(readFile(log))) calls.push_back(call.name);
    EXPECT_EQ(calls, (std::vector<std::string>{"unlinkat", "openat"})) << readFile(log);
  }
  {
    TempDir dir;
    prepareEntriesBehind(dir.path());
    const fs::path theirs = memberDir(dir.path(), "name") / "main.korvanedata.new";
    writeFile(theirs, A + "  ");
    RunOptions unlocked;
    unlocked.prefix = stracePrefix({"-o", "/dev/null", "-e", "inject=flock:error=ENOLCK"});
    const RunResult r = runQuery(dir.path(), bob, unlocked);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(errorLine(r.err), "error: DirectoryNotLocked");
    EXPECT_EQ(readFile(memberDir(dir.path(), "name") / "main.korvanedata"), two_line_index);
    EXPECT_EQ(readFile(theirs), A + "  ");
  }
}

}  // namespace
}  // namespace korvane::testing

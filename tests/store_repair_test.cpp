// Trees left behind by runs that died or failed part-way, each set up by hand in the `name`
// member directory: one ADD through the real binary, then the bytes of that directory's
// data file and index. The record must land whole, on a line of its own, on the index line
// of its data file, and every byte that was there before must stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string A = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string B = "bbbbbbbb-bbbb-4bbb-9bbb-bbbbbbbbbbbb";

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
  const std::string old_index = A + "  \n" + B + "  ";
  auto prepare = [&](const fs::path& root) {
    prepareTree(root);
    const fs::path name = root / "Korvane/DATA/User/name";
    writeFile(name / "main.korvanedata", old_index);
    writeFile(name / "1.korvanedata", A + " 'ann'\n");
    writeFile(name / "2.korvanedata", std::string(520, 'f'));
  };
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
      prepare(dir.path());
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

}  // namespace
}  // namespace korvane::testing

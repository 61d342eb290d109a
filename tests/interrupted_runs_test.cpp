// Runs that die or fail part-way must not spoil the records stored after them. An ADD is killed
// at each write, open and seek it makes, or stopped by a file-size limit at many sizes; then a
// dozen ordinary ADDs follow, and every member of each of their records must hold one whole data
// line in some data file n, with its identifier as an entry on index line n. Links and special
// files in place of store files are never written through, never hold a run up and never become
// its terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/records.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

// The end-of-run report's line ("error: Name"), or the whole of stderr when there is none.
std::string reportOf(const std::string& err) {
  const std::string line = errorLine(err);
  return line.empty() ? shown(err) : line;
}

// Runs the later ADDs in `root` and gives what is wrong with their records.
std::vector<std::string> laterRecordsProblems(const fs::path& root) {
  static const std::vector<Add> adds = laterAdds();
  return storedRecordsProblems(root, adds);
}

// The ADDs that fill the twelve-record tree. Long texts at a few records leave each member in
// a different state for the next ADD: `name` with a usable second data file and two index
// lines, `email` with two full data files (the next ADD opens a third index line), `age` with
// one usable data file of 480 bytes that any part of a line fills, `scores` with a usable
// second data file.
std::vector<Add> twelveAdds() {
  std::vector<Add> adds;
  std::string many_scores = "1";
  for (int item = 0; item < 120; ++item) many_scores += " 2";
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    adds.push_back(userAdd(quoted(i == 4 ? std::string(468, 'N') : "r" + n),
                           quoted(i == 5 || i == 11 ? std::string(468, 'E') : "e" + n), 20 + i,
                           i == 6 ? many_scores : n));
  }
  return adds;
}

// The two starting trees, built once per test: a fresh prepared tree, and one that holds twelve
// records stored by twelve ADDs.
struct StartTree {
  std::string label;
  fs::path root;
};

std::vector<StartTree> buildStartTrees(const fs::path& under) {
  const std::vector<StartTree> trees = {{"fresh tree", under / "fresh"},
                                        {"twelve records", under / "twelve"}};
  for (const StartTree& tree : trees) prepareTree(tree.root);
  for (const Add& add : twelveAdds()) {
    const RunResult r = runQuery(trees[1].root, add.query);
    EXPECT_EQ(successId(r.out).size(), 36u) << "building the twelve-record tree: " << r.out;
  }
  return trees;
}

void copyTree(const StartTree& tree, const fs::path& to) {
  fs::copy(tree.root / "Korvane", to / "Korvane", fs::copy_options::recursive);
}

struct Case {
  std::string label;
  const StartTree* tree;
  RunOptions options;  // of the interrupted run
  bool interrupted = true;
};

// The interrupted run ends with status 0 or 1, or by SIGKILL where it was killed on purpose.
std::optional<std::string> endProblem(const RunResult& r, bool killed) {
  if (r.signal == 0 && (r.status == 0 || r.status == 1)) return std::nullopt;
  if (killed && r.signal == SIGKILL) return std::nullopt;
  return "the interrupted run ended with status " + std::to_string(r.status) + ", signal " +
         std::to_string(r.signal) + ", " + reportOf(r.err);
}

// Each case in its own directory, on parallel threads; then one failure that lists the
// cases that went wrong, with their first problem each. An interrupted run that leaves the
// tree as it found it gets no later ADDs of its own: they would meet the very start tree,
// which one case per tree without an interrupted run covers.
void runCases(std::vector<Case> cases, bool killed) {
  std::vector<const StartTree*> trees;
  for (const Case& c : cases) {
    if (std::find(trees.begin(), trees.end(), c.tree) == trees.end()) trees.push_back(c.tree);
  }
  for (const StartTree* tree : trees) {
    cases.push_back({tree->label + ", as built", tree, {}, false});
  }

  std::vector<std::vector<std::string>> problems(cases.size());
  forEachInParallel(cases.size(), [&](std::size_t i) {
    TempDir dir;
    copyTree(*cases[i].tree, dir.path());
    if (cases[i].interrupted) {
      const auto before = snapshotTree(dir.path());
      const RunResult r = runQuery(dir.path(), bob, cases[i].options);
      if (const auto problem = endProblem(r, killed)) problems[i].push_back(*problem);
      if (snapshotTree(dir.path()) == before) return;
    }
    for (std::string& p : laterRecordsProblems(dir.path())) problems[i].push_back(p);
  });

  std::ostringstream report;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (problems[i].empty()) continue;
    ++failed;
    report << cases[i].label << ": " << problems[i][0];
    if (problems[i].size() > 1) report << " (+" << problems[i].size() - 1 << " more)";
    report << "\n";
  }
  EXPECT_EQ(failed, 0u) << failed << " of " << cases.size() << " cases went wrong:\n"
                        << report.str();
}

// pwrite64 too, in case a store writes at an offset; a call that a clean ADD does not make is
// not killed.
const std::vector<std::string> killed_calls = {"write", "writev", "pwrite64", "openat", "lseek"};
const std::vector<std::string> write_calls = {"write", "writev", "pwrite64"};

// A clean ADD of `bob` in a copy of `tree`, traced: its identifier and strace's log, which
// names each descriptor's file and shows whole written texts, C-escaped.
struct TracedAdd {
  std::string id;
  std::string log;
};

TracedAdd tracedCleanAdd(const StartTree& tree) {
  TempDir dir;
  copyTree(tree, dir.path());
  const fs::path log = dir.path() / "strace.log";
  std::string traced;
  for (const std::string& call : killed_calls) traced += (traced.empty() ? "" : ",") + call;
  RunOptions options;
  options.prefix = stracePrefix({"-y", "-s", "4096", "-o", log.string(), "-e", "trace=" + traced});
  const RunResult clean = runQuery(dir.path(), bob, options);
  EXPECT_EQ(clean.status, 0) << tree.label << ": " << clean.out;
  const std::string id = successId(clean.out);
  EXPECT_EQ(id.size(), 36u) << tree.label << ": " << clean.out;
  return {id, readFile(log)};
}

std::map<std::string, int> callCounts(const std::string& log) {
  std::map<std::string, int> counts;
  for (const auto& [name, args] : straceCalls(log)) {
    if (std::find(killed_calls.begin(), killed_calls.end(), name) != killed_calls.end()) {
      ++counts[name];
    }
  }
  return counts;
}

// The texts written to the file whose path ends with `file`, as strace escapes them:
// from `fd</path/to/file>, "text", size[, offset]) = result`.
std::vector<std::string> writesTo(const std::string& log, const std::string& file) {
  std::vector<std::string> texts;
  for (const auto& [name, args] : straceCalls(log)) {
    if (std::find(write_calls.begin(), write_calls.end(), name) == write_calls.end()) continue;
    const std::size_t fd_end = args.find(">, ");
    if (fd_end == std::string::npos || !args.substr(0, fd_end).ends_with("/" + file)) continue;
    if (name == "writev") {
      // One text of all its parts: [{iov_base="...", iov_len=N}, ...]
      std::string text;
      for (std::size_t at = args.find("iov_base=\""); at != std::string::npos;
           at = args.find("iov_base=\"", at)) {
        at += 10;
        const std::size_t end = args.find("\", iov_len=", at);
        text += args.substr(at, end - at);
        at = end;
      }
      texts.push_back(text);
      continue;
    }
    const std::size_t text_at = fd_end + 3;
    if (args.compare(text_at, 1, "\"") != 0) continue;
    const std::size_t end = args.rfind("\", ");
    texts.push_back(args.substr(text_at + 1, end - text_at - 1));
  }
  return texts;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

TEST(InterruptedRuns, KilledAtAnyWriteOpenOrSeekSpoilsNoLaterRecord) {
  if (const auto reason = straceUnusable()) GTEST_SKIP() << *reason;
  TempDir trees_dir;
  const std::vector<StartTree> trees = buildStartTrees(trees_dir.path());
  std::vector<Case> cases;
  for (const StartTree& tree : trees) {
    const std::map<std::string, int> counts = callCounts(tracedCleanAdd(tree).log);
    ASSERT_TRUE(counts.contains("write") || counts.contains("pwrite64"))
        << tree.label << ": a clean ADD writes nothing";
    for (const auto& [call, count] : counts) {
      for (int k = 1; k <= count; ++k) {
        Case c{tree.label + ", " + call + " " + std::to_string(k) + " killed", &tree, {}};
        c.options.prefix = stracePrefix(
            {"-o", "/dev/null", "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(k)});
        cases.push_back(std::move(c));
      }
    }
  }
  runCases(cases, true);
}

// What makes a kill harmless to later records: no data line and no index entry is ever left
// half written by a run that stops between two writes.
TEST(InterruptedRuns, EachDataLineAndIndexEntryIsOneWrite) {
  if (const auto reason = straceUnusable()) GTEST_SKIP() << *reason;
  TempDir trees_dir;
  const std::vector<StartTree> trees = buildStartTrees(trees_dir.path());
  const std::map<std::string, std::string> values = {
      {"name", "'bob'"}, {"email", "'b'"}, {"age", "10"}, {"scores", "1 2"}};
  for (const StartTree& tree : trees) {
    const TracedAdd add = tracedCleanAdd(tree);
    for (const auto& [member, value] : values) {
      const std::string where = tree.label + ", " + member + ": ";
      std::vector<std::string> data_writes;
      std::vector<std::string> index_writes;
      for (int n = 1; n <= 3; ++n) {
        const auto writes = writesTo(add.log, member + "/" + std::to_string(n) + ".korvanedata");
        data_writes.insert(data_writes.end(), writes.begin(), writes.end());
      }
      for (const std::string& text : writesTo(add.log, member + "/main.korvanedata")) {
        if (text.find(add.id.substr(0, 8)) != std::string::npos) index_writes.push_back(text);
      }
      EXPECT_EQ(data_writes, std::vector<std::string>{escaped(add.id + " " + value + "\n")})
          << where << "the data line in other writes";
      const bool whole_entry = index_writes.size() == 1 && index_writes[0].contains(add.id + "  ");
      EXPECT_TRUE(whole_entry) << where << "the index entry is not one write of the id and two "
                               << "spaces; writes with the id: " << index_writes.size();
    }
  }
}

TEST(InterruptedRuns, FileSizeLimitAnywhereSpoilsNoLaterRecord) {
  TempDir trees_dir;
  const std::vector<StartTree> trees = buildStartTrees(trees_dir.path());
  // One ADD in the fresh tree writes data files and index files of up to 43 bytes. In the
  // twelve-record tree it meets, in turn, name's data file 2 at 296-339 bytes and its index at
  // 446-484, email's index at 447-486 and age's data file at 480-520. Every size there, since
  // a cut between the two spaces that end an index entry is one size alone; sparser elsewhere.
  std::vector<Case> cases;
  auto add = [&](const StartTree& tree, std::uint64_t limit) {
    Case c{tree.label + ", file size limit " + std::to_string(limit), &tree, {}};
    c.options.fsize_limit = limit;
    cases.push_back(std::move(c));
  };
  for (std::uint64_t limit = 0; limit <= 44; ++limit) add(trees[0], limit);
  for (std::uint64_t limit = 0; limit <= 600; ++limit) {
    const bool dense = (limit >= 290 && limit <= 345) || (limit >= 440 && limit <= 525);
    if (dense || limit % 10 == 0) add(trees[1], limit);
  }
  runCases(cases, false);
}

TEST(InterruptedRuns, LinksAndSpecialFilesAreNeitherWrittenThroughNorWaitedOn) {
  const std::string outside_bytes = "outside bytes that no run may change\n";
  struct Special {
    std::string label;
    // Puts the special file into the name member directory; `outside` may be a link's target.
    std::function<void(const fs::path& member_dir, const fs::path& outside)> make;
  };
  // Each of them is answered "Error opening data file.", status 0.
  const Special specials[] = {
      {"index file a link to an outside file",
       [](const fs::path& d, const fs::path& o) {
         fs::remove(d / "main.korvanedata");
         fs::create_symlink(o, d / "main.korvanedata");
       }},
      {"index file a link to an outside file, with a usable data file",
       [](const fs::path& d, const fs::path& o) {
         writeFile(d / "1.korvanedata", "00000000-0000-4000-8000-000000000001 'ann'\n");
         fs::remove(d / "main.korvanedata");
         fs::create_symlink(o, d / "main.korvanedata");
       }},
      {"index file a FIFO",
       [](const fs::path& d, const fs::path&) {
         fs::remove(d / "main.korvanedata");
         ASSERT_EQ(::mkfifo((d / "main.korvanedata").c_str(), 0600), 0);
       }},
      {"index file a directory",
       [](const fs::path& d, const fs::path&) {
         fs::remove(d / "main.korvanedata");
         fs::create_directory(d / "main.korvanedata");
       }},
      {"index file a link to /dev/urandom",
       [](const fs::path& d, const fs::path&) {
         fs::remove(d / "main.korvanedata");
         fs::create_symlink("/dev/urandom", d / "main.korvanedata");
       }},
      {"data file 1 a link to an outside file",
       [](const fs::path& d, const fs::path& o) { fs::create_symlink(o, d / "1.korvanedata"); }},
  };
  for (const Special& special : specials) {
    TempDir dir;
    TempDir outside;
    prepareTree(dir.path());
    const fs::path target = outside.path() / "target";
    writeFile(target, outside_bytes);
    const fs::path member_dir = dir.path() / "Korvane/DATA/User/name";
    special.make(member_dir, target);

    RunOptions watchdog;
    watchdog.prefix = {"timeout", "5"};
    const RunResult r = runQuery(dir.path(), bob, watchdog);
    const std::string context = special.label + ": status " + std::to_string(r.status) +
                                ", signal " + std::to_string(r.signal) + ", stdout " +
                                shown(r.out) + "\n";
    EXPECT_NE(r.status, 124) << context << "still running after 5 s";
    EXPECT_EQ(r.signal, 0) << context;
    EXPECT_EQ(r.status, 0) << context << reportOf(r.err);
    EXPECT_EQ(r.out.find(success_text), std::string::npos) << context << "success message";
    EXPECT_EQ(readFile(target), outside_bytes) << context << "the link's target changed";
    EXPECT_NE(r.out.find("Error opening data file."), std::string::npos) << context;
  }
}

// A terminal put in place of a store file must never become the run's controlling terminal,
// so every store file is opened with O_NOCTTY: directories, new and existing data files and
// index files alike.
TEST(InterruptedRuns, NoStoreFileIsOpenedAsTheRunsTerminal) {
  if (const auto reason = straceUnusable()) GTEST_SKIP() << *reason;
  TempDir dir;
  prepareTree(dir.path());
  const fs::path log = dir.path() / "opens.log";
  RunOptions traced;
  traced.prefix = stracePrefix({"-A", "-o", log.string(), "-e", "trace=open,openat"});
  for (int run = 0; run < 2; ++run) {  // data files created, then opened
    const RunResult r = runQuery(dir.path(), bob, traced);
    ASSERT_EQ(successId(r.out).size(), 36u) << r.out;
  }
  int store_opens = 0;
  for (const StraceCall& call : straceCalls(readFile(log))) {
    if (call.args.find("Korvane/") == std::string::npos) continue;
    ++store_opens;
    EXPECT_NE(call.args.find("O_NOCTTY"), std::string::npos) << call.name << "(" << call.args;
  }
  // Each run opens each member directory, a data file and the index of each member.
  EXPECT_EQ(store_opens, 2 * 4 * 3);
}

}  // namespace
}  // namespace korvane::testing

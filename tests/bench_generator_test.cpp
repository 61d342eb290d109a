// The scaling benchmark writes its large data trees directly instead of growing them by ADDs.
// This runs its own check against the built binary: a tree grown by real ADDs, record by record,
// must equal the generated one byte for byte, and one more ADD must answer and write the same
// into both. A generator that drifts from the engine would make every measured number wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

const std::string script = std::string(KORVANE_SOURCE_DIR) + "/bench/add-scaling";

bool python3Missing() { return std::system("python3 -c '' >/dev/null 2>&1") != 0; }

TEST(BenchGenerator, GeneratedTreesMatchTreesGrownByAdds) {
  if (python3Missing()) {
    GTEST_SKIP() << "python3 is not installed; the generator is a python3 script";
  }
  TempDir scratch;
  const std::string log = (scratch.path() / "check.log").string();
  // 40 records move every member directory past several data-file boundaries.
  const std::string command =
      "python3 '" + script + "' --check 40 --binary '" + korvaneBinary() + "' >'" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << readFile(log);
  EXPECT_NE(readFile(log).find("generator check: passed"), std::string::npos) << readFile(log);
}

// A mistyped argument must cost one line naming it, not a traceback after seconds of building
// trees, nor a check of no records that reports itself passed.
TEST(BenchGenerator, RefusesEveryBadArgumentInOneLineBeforeAnyWork) {
  if (python3Missing()) {
    GTEST_SKIP() << "python3 is not installed; the benchmark is a python3 script";
  }
  TempDir scratch;
  // A copy of the script in a source tree of its own, where the default binary is missing.
  const auto copy = scratch.path() / "source" / "bench" / "add-scaling";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(script, copy);
  // The trees would go to the work directory, and --check's to TMPDIR: both must stay empty.
  const auto work = scratch.path() / "work";
  const auto tmp = scratch.path() / "tmp";
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(tmp);
  const auto not_executable = scratch.path() / "not-executable";
  writeFile(not_executable, "");
  std::filesystem::permissions(
      not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  struct Case {
    std::vector<std::string> args;  // after good values of everything, so these win
    std::string names;              // what the line must name
    bool default_binary = false;    // no --binary among the good values
  };
  const std::vector<Case> cases = {
      {{"--rounds", "0"}, "--rounds"},
      {{"--rounds", "-1"}, "--rounds"},
      {{"--rounds", "2.5"}, "--rounds"},
      {{"--rounds", "many"}, "--rounds"},
      {{"--rounds"}, "--rounds"},
      {{"--sizes", "-5"}, "--sizes"},
      {{"--sizes", "abc"}, "--sizes"},
      {{"--sizes", ""}, "--sizes"},
      {{"--sizes", "0,,1000"}, "--sizes"},
      {{"--sizes", "0,1000,"}, "--sizes"},
      {{"--sizes", "10,010"}, "--sizes"},
      {{"--sizes", "-5,3"}, "--sizes"},
      {{"--check", "0"}, "--check"},
      {{"--check", "-3"}, "--check"},
      {{"--check", "abc"}, "--check"},
      {{"--binary", "/nonexistent/korvane"}, "--binary"},
      {{"--binary", "/nonexistent/korvane", "--check"}, "--binary"},
      {{"--binary", scratch.path().string()}, "--binary"},
      {{"--binary", not_executable.string()}, "--binary"},
      {{}, "--binary", true},
      {{"--check"}, "--binary", true},
      {{"--noop", "/nonexistent/noop"}, "--noop"},
      {{"--noop", not_executable.string()}, "--noop"},
      {{"--workdir", "/nonexistent/dir"}, "--workdir"},
      {{"--workdir", not_executable.string()}, "--workdir"},
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "stray"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"env", "TMPDIR=" + tmp.string(), "python3", copy.string()};
    if (!c.default_binary) argv.insert(argv.end(), {"--binary", korvaneBinary()});
    // Small good values: a bad one let through runs a short measurement, not the full one.
    argv.insert(argv.end(), {"--workdir", work.string(), "--rounds", "1", "--sizes", "0"});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult run = runProgram(scratch.path(), argv);
    std::string context = "arguments:";
    for (const auto& arg : c.args) context += " '" + arg + "'";
    context += "\nstderr: " + run.err;
    EXPECT_EQ(run.status, 2) << context;
    EXPECT_EQ(run.out, "") << context;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << context;
    EXPECT_TRUE(run.err.starts_with("add-scaling: ")) << context;
    EXPECT_TRUE(run.err.ends_with('\n')) << context;
    EXPECT_NE(run.err.find(c.names), std::string::npos) << context;
    EXPECT_EQ(run.err.find("Traceback"), std::string::npos) << context;
    EXPECT_TRUE(std::filesystem::is_empty(work)) << context;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << context;
  }
}

TEST(BenchGenerator, HelpStillPrintsTheUsage) {
  if (python3Missing()) {
    GTEST_SKIP() << "python3 is not installed; the benchmark is a python3 script";
  }
  TempDir scratch;
  const RunResult run = runProgram(scratch.path(), {"python3", script, "--help"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("usage: add-scaling")) << run.out;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace korvane::testing

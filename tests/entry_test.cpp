// The program entry, end to end: the real binary in a fresh directory, for the dispatch on the
// first token, the struct-name test, GRAB, the schema text and the end-of-run status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtypes.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

const std::string keyword_message =
    "Query need to start with a keyword, including: GRAB ADD UPDATE DELETE\n";

std::string refused(const std::string& name) {
  return "Error: No struct named '" + name + "' in current schema.";
}

TEST(Entry, DispatchOnTheFirstToken) {
  struct Case {
    std::string query;
    std::string out;
  };
  const Case cases[] = {
      {"", keyword_message},
      {" \t\r\n ", keyword_message},
      {"add User (name='x')", keyword_message},
      {"IN User", keyword_message},
      {"null", keyword_message},
      {"42", keyword_message},
      {"'ADD'", keyword_message},
      {"'abc", keyword_message},
      {"(", keyword_message},
      {"-ADD", keyword_message},
      {"\xc3\xa9t\xc3\xa9", keyword_message},
      {"UPDATE User (name='x')", "Not yet implemented.\n"},
      {"DELETE", "Not yet implemented.\n"},
      {"__DESCRIBE__", std::string(describe_str)},
      {"__DESCRIBE__ User and more words", std::string(describe_str)},
      {"\xEF\xBB\xBF__DESCRIBE__", std::string(describe_str)},
      {"ADD", refused("")},
      {"ADD user (name='x')", refused("user")},
      {"ADD 'User' (name='x')", refused("'User'")},
      {"ADD (name='x')", refused("(")},
      {"ADD Users", refused("Users")},
      {"GRAB User [", "First token is a l bracket !\n"},
      {"GRAB User [5]", "First token is a l bracket !\n"},
      {"GRAB Nobody [", "First token is a l bracket !\n"},
      {"GRAB User", "No additional data\n"},
      {"GRAB", "No additional data\n"},
      {"GRAB User (name='bob')", "No additional data\n"},
      {"GRAB [", "No additional data\n"},
      {"GRAB User 'abc", "No additional data\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;  // empty: nothing below it may be read or created
    const RunResult r = runQuery(dir.path(), c.query);
    EXPECT_EQ(r.status, 0) << c.query;
    EXPECT_EQ(r.out, c.out) << c.query;
    EXPECT_EQ(r.err, "") << c.query;
    EXPECT_TRUE(snapshotTree(dir.path()).empty()) << c.query;
  }
}

TEST(Entry, OnlyTheFirstArgumentIsTheQuery) {
  TempDir dir;
  const RunResult r = runKorvane(dir.path(), {"ADD", "User", "(name='x')"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, refused(""));
}

TEST(Entry, NoQueryArgumentGivesUsage) {
  TempDir dir;
  const RunResult r = runKorvane(dir.path(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: korvane QUERY\n");
}

TEST(Entry, ErrorsEndTheRunWithTheReportAndStatusOne) {
  TempDir dir;
  const RunResult message = runQuery(dir.path(), "ADD Message (content='hi')");
  EXPECT_EQ(message.status, 1);
  const std::string report = message.err.substr(message.err.find("error: "));
  EXPECT_EQ(report.substr(0, report.find('\n') + 1), "error: UnknowStructName\n");
  EXPECT_NE(message.err.find("parseDataAndAddToFile"), std::string::npos)
      << "the trace names the places the error passed:\n"
      << message.err;
}

TEST(Entry, BrokenOutputIsANamedError) {
  struct Case {
    std::string query;
    RunOptions options;
    std::string error;
  };
  RunOptions closed_pipe;
  closed_pipe.stdout_closed_pipe = true;
  RunOptions full;
  full.stdout_path = "/dev/full";
  const Case cases[] = {
      {"__DESCRIBE__", closed_pipe, "error: BrokenPipe\n"},
      {"UPDATE", closed_pipe, "error: BrokenPipe\n"},
      {"GRAB User [", closed_pipe, "error: BrokenPipe\n"},
      {"nonsense", full, "error: NoSpaceLeft\n"},
      {"ADD nobody", full, "error: NoSpaceLeft\n"},
      {"GRAB User", full, "error: NoSpaceLeft\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const RunResult r = runQuery(dir.path(), c.query, c.options);
    EXPECT_EQ(r.signal, 0) << c.query;
    EXPECT_EQ(r.status, 1) << c.query;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.error) << c.query;
  }
}

}  // namespace
}  // namespace korvane::testing

// The program entry, end to end: the real binary in a fresh directory, for the dispatch on the
// first token, the struct-name test, GRAB, the schema text and the end-of-run status.
#include <gtest/gtest.h>

#include <regex>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine.hpp"
#include "dtypes.hpp"
#include "platform/error.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

// Ends in a newline, while the text built by refused() has none. Output is compared whole, so that
// difference is part of what the tests hold fixed.
const std::string keyword_message =
    "Query need to start with a keyword, including: GRAB ADD UPDATE DELETE\n";

// The name is the raw text of the token after ADD: a quoted 'User' keeps its quotes, a lone "("
// counts as a name, and a query that stops after ADD gives an empty one.
std::string refused(const std::string& name) {
  return "Error: No struct named '" + name + "' in current schema.";
}

TEST(Entry, DispatchOnTheFirstToken) {
  struct Case {
    std::string query;
    std::string out;
  };
  // Keywords match by exact case and unquoted, so "add" and "'ADD'" both get the keyword message.
  // A leading UTF-8 byte order mark is skipped, and words after __DESCRIBE__ change nothing. GRAB
  // takes whatever follows it as the name without checking it: "GRAB Nobody [" answers like "GRAB
  // User [", but in "GRAB [" the bracket itself fills the name's place and nothing is left to
  // read.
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
    // A refused query is still a normal end: the message goes to stdout and the status stays 0.
    // Status 1 is kept for errors and for a missing argument.
    EXPECT_EQ(r.status, 0) << c.query;
    EXPECT_EQ(r.out, c.out) << c.query;
    EXPECT_EQ(r.err, "") << c.query;
    EXPECT_TRUE(snapshotTree(dir.path()).empty()) << c.query;
  }
}

TEST(Entry, OnlyTheFirstArgumentIsTheQuery) {
  TempDir dir;
  // Three separate arguments, so the query is just "ADD" and the name is empty. Joining the
  // arguments would make the name User and get past this refusal.
  const RunResult r = runKorvane(dir.path(), {"ADD", "User", "(name='x')"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, refused(""));
}

// No argument differs from an empty one: "" is a query that gets the keyword message with status
// 0, whereas here stdout stays empty and the usage goes to stderr with status 1.
TEST(Entry, NoQueryArgumentGivesUsage) {
  TempDir dir;
  const RunResult r = runKorvane(dir.path(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "usage: korvane QUERY\n"
            "  e.g. korvane \"ADD User (name='bob', email='b', age=10, scores=[1 2])\"\n");
}

TEST(Entry, ErrorsEndTheRunWithTheReportAndStatusOne) {
  TempDir dir;
  const RunResult message = runQuery(dir.path(), "ADD Message (content='hi')");
  EXPECT_EQ(message.status, 1);
  // Text ahead of the report is skipped. If "error: " is absent, find gives npos and substr
  // throws, which fails the test at this point.
  const std::string report = message.err.substr(message.err.find("error: "));
  EXPECT_EQ(report.substr(0, report.find('\n') + 1), "error: UnknowStructName\n");
  // The places the error passed, from where it arose outwards, each as a reader finds it in
  // the source tree.
  std::istringstream lines(report.substr(report.find('\n') + 1));
  // The outermost parentheses belong to the raw string literal; the escaped ones match those in
  // the line. As regex_match must cover the whole line, a path that doesn't begin with src/ fails.
  const std::regex frame(
      R"(    at [A-Za-z_][A-Za-z0-9_:]* \(src/[A-Za-z0-9_./-]+\.(cpp|hpp):[0-9]+\))");
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, frame)) << line;
    EXPECT_EQ(line.find(KORVANE_SOURCE_DIR), std::string::npos) << line;
    // The name starts after the 7 characters of "    at " and runs to the next space: for runQuery
    // that space is at 15, giving 15 - 7 = 8 characters.
    names.push_back(line.substr(7, line.find(' ', 7) - 7));
  }
  // Innermost function first. A change that adds, drops or renames a reported function on this
  // path has to update the list.
  EXPECT_EQ(names,
            (std::vector<std::string>{"createEntityFromMap", "parseDataAndAddToFile", "runQuery"}))
      << report;
}

// How a compiler spells these paths depends on how the build passes or maps them, so this guards
// the build setup that the src/ paths in error reports rest on.
TEST(EndOfRunReport, SourceLocationsAreRelativeToTheProjectRoot) {
  EXPECT_EQ(std::string_view(__FILE__), "tests/entry_test.cpp");
  EXPECT_EQ(std::string_view(std::source_location::current().file_name()), "tests/entry_test.cpp");
}

// Signatures are plain strings here, so a build with either compiler checks the forms of both.
TEST(EndOfRunReport, FunctionNamesAreCutFromTheCompilersSignatures) {
  struct Case {
    std::string_view signature;
    std::string_view name;
  };
  // Return types, namespaces and parameters go, while an enclosing class stays:
  // ADD::Record::operator() keeps Record, but ADD::insert becomes insert. Simple cuts fail on
  // several rows: decltype(auto) has a parenthesis before the parameter list, operator() has one
  // inside the name, operator bool contains a space, and operator< opens an angle bracket that
  // never closes. A lambda is reported as the function around it.
  const Case cases[] = {
      // g++
      {"static korvane::Result<korvane::UUID> korvane::UUID::init()", "UUID::init"},
      {"static korvane::Result<korvane::User*> korvane::User::init(std::pmr::memory_resource&, "
       "std::span<const std::basic_string_view<char> >)",
       "User::init"},
      {"korvane::Result<std::basic_string_view<char> > korvane::tokenizers::Tokenizer::next() "
       "const",
       "Tokenizer::next"},
      {"korvane::Result<T> korvane::parsers::parseInt(std::string_view) [with T = long int; "
       "korvane::Result<T> = std::expected<long int, korvane::Error>; std::string_view = "
       "std::basic_string_view<char>]",
       "parseInt"},
      {"korvane::Result<void> korvane::ADD::{anonymous}::insert(std::pmr::memory_resource&, "
       "std::string_view)",
       "insert"},
      {"korvane::Result<void> korvane::ADD::Record::operator()(int) const", "Record::operator()"},
      {"korvane::ADD::Record::operator bool() const", "Record::operator bool"},
      {"bool korvane::ADD::Record::operator<(const korvane::ADD::Record&) const",
       "Record::operator<"},
      {"korvane::Result<void> korvane::GRAB::Parser::parse_additional_data()",
       "Parser::parse_additional_data"},
      {"constexpr decltype(auto) korvane::detail::tryValue(R&&) [with R = "
       "std::expected<int, korvane::Error>&]",
       "tryValue"},
      {"korvane::vbufPrint(std::span<char>)::<lambda(std::string_view)>", "vbufPrint"},
      {"const char* korvane::errorText(Error)", "errorText"},
      {"int main()", "main"},
      // clang
      {"static Result<UUID> korvane::UUID::init()", "UUID::init"},
      {"static Result<User *> korvane::User::init(std::pmr::memory_resource &, "
       "std::span<const std::string_view>)",
       "User::init"},
      {"Result<std::string_view> korvane::tokenizers::Tokenizer::next() const", "Tokenizer::next"},
      {"Result<T> korvane::parsers::parseInt(std::string_view) [T = long]", "parseInt"},
      {"Result<void> korvane::ADD::(anonymous namespace)::insert(std::pmr::memory_resource &, "
       "std::string_view)",
       "insert"},
      {"Result<void> korvane::ADD::Record::operator()(int) const", "Record::operator()"},
      {"bool korvane::ADD::Record::operator bool() const", "Record::operator bool"},
      {"bool korvane::ADD::Record::operator<(const Record &) const", "Record::operator<"},
      {"decltype(auto) korvane::detail::tryValue(R &&) [R = std::expected<int, korvane::Error> "
       "&]",
       "tryValue"},
      {"auto korvane::vbufPrint(std::span<char>)::(anonymous class)::operator()(std::string_view) "
       "const",
       "vbufPrint"},
      {"const char *korvane::errorText(Error)", "errorText"},
      // Bare names (__func__) and what is no signature at all stay as they are.
      {"init", "init"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortFunctionName(c.signature), c.name) << c.signature;
  }
}

TEST(Entry, BrokenOutputIsANamedError) {
  struct Case {
    std::string query;
    RunOptions options;
    // Only the first line of stderr, with its newline; the lines after it are not compared.
    std::string error;
  };
  RunOptions closed_pipe;
  closed_pipe.stdout_closed_pipe = true;
  RunOptions full;
  // On Linux, writes to this device fail with ENOSPC, which stands in for a full disk.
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
    // Writing to a pipe with no reader raises SIGPIPE, which by default kills the process. Signal
    // 0 shows that the program outlived it and reported the failed write itself.
    EXPECT_EQ(r.signal, 0) << c.query;
    // These commands end with status 0 when their output can be written, so an answer that was
    // lost must not pass for success.
    EXPECT_EQ(r.status, 1) << c.query;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.error) << c.query;
  }
}

}  // namespace
}  // namespace korvane::testing

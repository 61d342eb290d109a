// The ADD member-list parser and the completeness test, run in process with the writers
// captured: member maps, trace lines, syntax-error messages and their errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "platform/output.hpp"
#include "query_functions/ADD.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

using tokenizers::Token;
using tokenizers::Tokenizer;

// Builds the trace text expected for one token: its tag, then its byte range in the query with the
// end exclusive, closed by a blank line so that dumps can be joined with +. dump("identifier", 10,
// 14), for example, stands for the four bytes of name right after "ADD User (".
std::string dump(std::string_view tag, std::uint64_t start, std::uint64_t end) {
  return "tokenizers.korqlTokenizer.Token{ .tag = tokenizers.korqlTokenizer.Token.Tag." +
         std::string(tag) +
         ", .loc = tokenizers.korqlTokenizer.Token.Loc{ .start = " + std::to_string(start) +
         ", .end = " + std::to_string(end) + " } }\n\n";
}

using Members = std::map<std::string, std::string>;

// Holds owned copies of what one parse produced, so a test can inspect them after the query, the
// tokenizer and the parser's map are gone.
struct Parsed {
  Result<Members> members;
  std::string out;
  std::string err;
};

// Parses the member list of "ADD User (" + `list`, as the ADD command would.
Parsed parse(const std::string& list, std::pmr::memory_resource& allocator) {
  // The prefix is 10 bytes long, so the first byte of `list` sits at offset 10. The token
  // positions expected in the trace tests count from there.
  const std::string query = "ADD User (" + list;
  Tokenizer toker = Tokenizer::init(query);
  // Steps over ADD, User and "(", which leaves the tokenizer where the member list begins. This
  // happens before the capture starts, so only the parser's own output is recorded.
  for (int i = 0; i < 3; ++i) (void)toker.next();
  CaptureOutput capture;
  // The lambda bounds the life of the parser's map: it is destroyed on return, so its memory goes
  // back to `allocator` before parse() ends, and the outstanding() check in the exhaustion test
  // relies on that. The copy uses the default allocator and is therefore not hit by the failures a
  // test injects.
  Result<Members> members = [&]() -> Result<Members> {
    auto map = ADD::getMapOfMember(allocator, toker);
    if (!map) return std::unexpected(map.error());
    Members copy;
    for (const auto& [name, value] : map->entries) copy[std::string(name)] = value;
    return copy;
  }();
  return {std::move(members), capture.out(), capture.err()};
}

Parsed parse(const std::string& list) { return parse(list, *std::pmr::new_delete_resource()); }

TEST(MemberListParser, WorkedExampleTracesEachPassAndBuildsTheMap) {
  const Parsed p = parse("name='bob', email='b', age=10, scores=[10 20 30])");
  ASSERT_TRUE(p.members.has_value());
  // Quotes stay part of a string's value, while an array's value is the text between its brackets,
  // without them.
  EXPECT_EQ(*p.members,
            (Members{{"name", "'bob'"}, {"email", "'b'"}, {"age", "10"}, {"scores", "10 20 30"}}));
  EXPECT_EQ(p.out, "");
  // The first token is traced twice: between "Started" and "OK", and again as the start of the
  // first pass. Positions follow from the text: 'bob' fills 15 to 20, the comma and the space take
  // 20 and 21, so email begins at 22. The ")" at 58 begins a pass of its own because an array's
  // pair is already complete at its "]".
  EXPECT_EQ(p.err, "Started\n\n" + dump("identifier", 10, 14) + "OK \n\n" +
                       dump("identifier", 10, 14) + dump("identifier", 22, 27) +
                       dump("identifier", 33, 36) + dump("identifier", 41, 47) +
                       dump("r_paren", 58, 59));
}

// An empty input and a lone ")" both give an empty map rather than an error. The traces differ:
// eof appears once because no pass begins, ")" twice because one pass begins at it.
TEST(MemberListParser, EmptyListsTraceTheirFirstToken) {
  const Parsed nothing = parse("");
  ASSERT_TRUE(nothing.members.has_value());
  EXPECT_TRUE(nothing.members->empty());
  EXPECT_EQ(nothing.err, "Started\n\n" + dump("eof", 10, 10) + "OK \n\n");

  const Parsed parens = parse(")");
  ASSERT_TRUE(parens.members.has_value());
  EXPECT_TRUE(parens.members->empty());
  EXPECT_EQ(parens.err,
            "Started\n\n" + dump("r_paren", 10, 11) + "OK \n\n" + dump("r_paren", 10, 11));
}

TEST(MemberListParser, TheCommaAfterAnArrayBelongsToItsPair) {
  // Traced are the tokens that begin a pass (member names, a ")" where a name may stand),
  // never the comma after the "]".
  struct Case {
    std::string list;
    std::string err;
  };
  const std::string scores = dump("identifier", 10, 16);
  // "scores=[1 2]" covers 10 to 22, so name starts at 24 after ", " and at 23 after a single
  // space. The final ")" of the first two rows has no dump, since after a plain value it closes
  // the pair; in the third row the ")" at 23 stands where a name may, so it is traced.
  const Case cases[] = {
      {"scores=[1 2], name='x')",
       "Started\n\n" + scores + "OK \n\n" + scores + dump("identifier", 24, 28)},
      {"scores=[1 2] name='x')",
       "Started\n\n" + scores + "OK \n\n" + scores + dump("identifier", 23, 27)},
      {"scores=[1 2],)", "Started\n\n" + scores + "OK \n\n" + scores + dump("r_paren", 23, 24)},
      {"scores=[1 2],", "Started\n\n" + scores + "OK \n\n" + scores},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.list);
    // The streamed text is evaluated only when the assertion fails, which is what makes the call
    // to error() valid here.
    ASSERT_TRUE(p.members.has_value()) << c.list << ": " << errorName(p.members.error());
    EXPECT_EQ(p.err, c.err) << c.list;
  }
}

TEST(MemberListParser, AcceptedListsAndTheirValueTexts) {
  struct Case {
    std::string list;
    Members members;
    std::string out;
  };
  // A ")" does not end the list: members may follow it, and extra ones are passed over. A repeated
  // name keeps its last value. An invalid token where a name may stand is printed without a
  // newline and skipped, and an unterminated string ends at the line break, so the last row
  // reports 'abc and nothing after it.
  const Case cases[] = {
      {"name='a', name='b')", {{"name", "'b'"}}, ""},
      {"name='bob') email='b')", {{"name", "'bob'"}, {"email", "'b'"}}, ""},
      {"name='x')) ) age=1)", {{"name", "'x'"}, {"age", "1"}}, ""},
      {"name=null)", {{"name", "null"}}, "Found null value\n"},
      {"name=null, age=null,",
       {{"name", "null"}, {"age", "null"}},
       "Found null value\nFound null value\n"},
      {"scores=[])", {{"scores", ""}}, ""},
      {"scores=['a' 5])", {{"scores", "'a' 5"}}, ""},
      {"scores=[12])", {{"scores", "12"}}, ""},
      // After "]" a "," ends the pair as after any other value; it may also be left out.
      {"scores=[1 2] name='x')", {{"scores", "1 2"}, {"name", "'x'"}}, ""},
      {"scores=[1 2], name='x')", {{"scores", "1 2"}, {"name", "'x'"}}, ""},
      {"name='x', scores=[1 2], age=3)", {{"name", "'x'"}, {"scores", "1 2"}, {"age", "3"}}, ""},
      {"name=[], email=['a' 5], age=3, scores=[12]",
       {{"name", ""}, {"email", "'a' 5"}, {"age", "3"}, {"scores", "12"}},
       ""},
      {"scores=[1 2],)", {{"scores", "1 2"}}, ""},
      {"scores=[1 2],", {{"scores", "1 2"}}, ""},
      {"scores=[1 2]", {{"scores", "1 2"}}, ""},
      {"scores=[1] 'abc", {{"scores", "1"}}, "Error: Invalid token: 'abc"},
      {"scores=[1 'it\\'s' 1.5e3]", {{"scores", "1 'it\\'s' 1.5e3"}}, ""},
      {"name='a\\'b', age=1_000)", {{"name", "'a\\'b'"}, {"age", "1_000"}}, ""},
      {"'abc", {}, "Error: Invalid token: 'abc"},
      {"name='x', 'abc\n)", {{"name", "'x'"}}, "Error: Invalid token: 'abc"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.list);
    ASSERT_TRUE(p.members.has_value()) << c.list << ": " << errorName(p.members.error());
    EXPECT_EQ(*p.members, c.members) << c.list;
    EXPECT_EQ(p.out, c.out) << c.list;
  }
}

TEST(MemberListParser, SyntaxErrorsPrintTheirMessageAndFail) {
  // These are the fixed beginnings of the messages; the text of the offending token comes next,
  // then a tail with an example. At the end of the input that text is empty, so the list "name"
  // gives `eq` followed directly by `eq_tail`.
  const std::string eq = "Error: Expected = after a member declaration get ";
  const std::string value = "Error: Expected string or number after a = got: ";
  const std::string array = "Error: Expected string or number in array got: ";
  const std::string comma = "Error: Expected , after string or number got: ";
  const std::string member = "Error: Unknow token: ";
  // This tail also closes the message for a missing or wrong value after "=".
  const std::string eq_tail = ". E.g. ADD User (name='bob')";
  const std::string array_tail = ". E.g. ADD User (scores=[10 20 30])";
  const std::string comma_tail = ". E.g. ADD User (name='bob', age=10)";
  const std::string member_tail =
      ". This should be the name of a member. E.g. name in ADD User (name='bob')";
  struct Case {
    std::string list;
    // The error alone does not tell a bad value after "=" from a bad array element, as both give
    // NotStringOrNumber; the message does.
    Error error;
    std::string out;
  };
  // A plain value must be followed by "," or ")", so "name='b'" fails at the end of the input
  // where "scores=[1 2]" is accepted. After an array one comma belongs to the pair, and a second
  // stands where a name is expected. In "['a 5]" the unterminated string swallows the "]", which
  // is why the bracket appears in the message.
  const Case cases[] = {
      {"name", Error::NotEqualSign, eq + eq_tail},
      {"name=", Error::NotStringOrNumber, value + eq_tail},
      {"name='b'", Error::NotComma, comma + comma_tail},
      {"scores=[1", Error::NotStringOrNumber, array + array_tail},
      {"name='bob' email='b')", Error::NotComma, comma + "email" + comma_tail},
      {"name 'bob'", Error::NotEqualSign, eq + "'bob'" + eq_tail},
      {"name=bob)", Error::NotStringOrNumber, value + "bob" + eq_tail},
      {"name=NULL)", Error::NotStringOrNumber, value + "NULL" + eq_tail},
      {"name=ADD)", Error::NotStringOrNumber, value + "ADD" + eq_tail},
      {"name='abc", Error::NotStringOrNumber, value + "'abc" + eq_tail},
      {"name=(", Error::NotStringOrNumber, value + "(" + eq_tail},
      {"scores=[1, 2])", Error::NotStringOrNumber, array + "," + array_tail},
      {"scores=[null])", Error::NotStringOrNumber, array + "null" + array_tail},
      {"scores=[[1]])", Error::NotStringOrNumber, array + "[" + array_tail},
      {"=", Error::NotMemberName, member + "=" + member_tail},
      {"name='x', 5", Error::NotMemberName, member + "5" + member_tail},
      {"scores=[1 2],, name='x')", Error::NotMemberName, member + "," + member_tail},
      {"scores=[1 2] = name='x')", Error::NotMemberName, member + "=" + member_tail},
      {"scores=[1 -2])", Error::NotStringOrNumber, array + "-" + array_tail},
      {"scores=[1 'abc\n 2])", Error::NotStringOrNumber, array + "'abc" + array_tail},
      {"scores=['a 5]", Error::NotStringOrNumber, array + "'a 5]" + array_tail},
      {"name=null 'x'", Error::NotComma, "Found null value\n" + comma + "'x'" + comma_tail},
      {"name='x';", Error::NotComma, comma + ";" + comma_tail},
      // A skipped invalid token and the failure after it share one line.
      {"'x\nname 5", Error::NotEqualSign, "Error: Invalid token: 'x" + eq + "5" + eq_tail},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.list);
    ASSERT_FALSE(p.members.has_value()) << c.list;
    EXPECT_EQ(p.members.error(), c.error) << c.list;
    EXPECT_EQ(p.out, c.out) << c.list;
  }
}

TEST(MemberListParser, FailureStopsReadingAtTheOffendingToken) {
  const std::string query = "ADD User (name 'bob', age=1)";
  Tokenizer toker = Tokenizer::init(query);
  for (int i = 0; i < 3; ++i) (void)toker.next();
  CaptureOutput capture;
  ASSERT_FALSE(ADD::getMapOfMember(*std::pmr::new_delete_resource(), toker).has_value());
  // 'bob' is the token that fails, and it has been consumed: it fills 15 to 20, and the comma is
  // at 20.
  EXPECT_EQ(toker.index(), query.find(',')) << "stands right after 'bob'";

  const std::string array_query = "ADD User (scores=[1 -2 3])";
  Tokenizer array_toker = Tokenizer::init(array_query);
  for (int i = 0; i < 3; ++i) (void)array_toker.next();
  ASSERT_FALSE(ADD::getMapOfMember(*std::pmr::new_delete_resource(), array_toker).has_value());
  // The "-" is a token of its own, at 20, so reading stops at 21 with the digit 2 still unread.
  EXPECT_EQ(array_toker.index(), array_query.find('-') + 1) << "stands right after the -";
}

TEST(MemberListParser, OnlyTheNullMessagesAreLoadBearing) {
  Tokenizer syntax = Tokenizer::init(std::string_view("ADD User (name 'bob'"));
  Tokenizer null_value = Tokenizer::init(std::string_view("ADD User (name=null)"));
  Tokenizer invalid = Tokenizer::init(std::string_view("ADD User ('x\nname='y')"));
  // Pointers are used so that the tokenizers themselves advance, not copies of them.
  for (Tokenizer* t : {&syntax, &null_value, &invalid}) {
    for (int i = 0; i < 3; ++i) (void)t->next();
  }
  // The parser is called directly from here on, because parse() would install its own capture in
  // place of the full output.
  FullStdout full;
  auto& heap = *std::pmr::new_delete_resource();
  auto a = ADD::getMapOfMember(heap, syntax);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), Error::NotEqualSign);
  auto b = ADD::getMapOfMember(heap, null_value);
  ASSERT_FALSE(b.has_value());
  // The failed write of "Found null value" becomes the result of the parse, whereas a lost syntax
  // message leaves the syntax error as it was.
  EXPECT_EQ(b.error(), Error::NoSpaceLeft);
  // Losing the invalid-token message does not stop the parse: the token is still skipped and the
  // pair on the next line is stored.
  auto c = ADD::getMapOfMember(heap, invalid);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->entries.at("name"), "'y'");
}

TEST(MemberListParser, MemoryExhaustionGivesNamedErrors) {
  // Every allocation from the k-th on fails: the null value keeps its own message and error,
  // everything else is OutOfMemory.
  {
    // Fails from the first allocation on. "Found null value" still appears in the output, so it is
    // written before storing the null fails.
    FailingResource none(1, true);
    const Parsed p = parse("name=null)", none);
    ASSERT_FALSE(p.members.has_value());
    EXPECT_EQ(p.members.error(), Error::PuttingNull);
    EXPECT_EQ(p.out, "Found null value\nError putting null value into the map\n");
  }
  for (const std::string list : {"name='x')", "scores=[1 2])", "scores=[1 2 3 4 5 6 7 8 9])"}) {
    FailingResource none(1, true);
    const Parsed p = parse(list, none);
    ASSERT_FALSE(p.members.has_value()) << list;
    EXPECT_EQ(p.members.error(), Error::OutOfMemory) << list;
    EXPECT_EQ(p.out, "") << list;
  }
  // Failing any single allocation of a rich list ends in success or a named error, and
  // nothing stays allocated.
  const std::string rich = "name='bob', email=null, age=10, x=[] scores=[1 2 3 4 5 6 7 8 9 10])";
  // Moves the single failure one allocation further each time, with a fresh resource, until a run
  // makes fewer than k allocations and nothing fails.
  for (std::size_t k = 1;; ++k) {
    FailingResource resource(k);
    const Parsed p = parse(rich, resource);
    if (p.members.has_value()) {
      // A run that succeeds must hold the complete list: name, email, age, x and scores.
      EXPECT_EQ(p.members->size(), 5u) << k;
    } else {
      EXPECT_TRUE(p.members.error() == Error::OutOfMemory ||
                  p.members.error() == Error::PuttingNull)
          << k << ": " << errorName(p.members.error());
    }
    EXPECT_EQ(resource.outstanding(), 0u) << k;
    if (resource.failures() == 0) break;
  }
}

// Gives each name the same value, which is enough because the completeness test accepts 'v' even
// for age and scores; only the names matter.
MemberMap mapOf(std::initializer_list<std::string_view> names) {
  MemberMap map(*std::pmr::new_delete_resource());
  for (std::string_view name : names) map.entries.emplace(name, "'v'");
  return map;
}

TEST(CompletenessTest, ReportsMissingMembersInSchemaOrder) {
  const std::string missing = "Error: ADD query of struct: ";
  struct Case {
    std::string struct_name;
    std::vector<std::string_view> names;
    bool complete;
    std::string out;
  };
  // Completeness needs exactly the schema's names. An extra name makes the result false without
  // any message, so an empty output does not imply success. Names are case-sensitive: "Name"
  // leaves name missing although the map holds four entries.
  const Case cases[] = {
      {"User", {"name", "email", "age", "scores"}, true, ""},
      {"User",
       {"name"},
       false,
       missing + "User; missing member: email\n" + missing + "User; missing member: age\n" +
           missing + "User; missing member: scores\n"},
      {"User",
       {},
       false,
       missing + "User; missing member: name\n" + missing + "User; missing member: email\n" +
           missing + "User; missing member: age\n" + missing + "User; missing member: scores\n"},
      {"User", {"name", "email", "age", "scores", "extra"}, false, ""},
      {"User", {"Name", "email", "age", "scores"}, false, missing + "User; missing member: name\n"},
      {"Message", {"content"}, true, ""},
      {"Message", {}, false, missing + "Message; missing member: content\n"},
      {"describe", {}, true, ""},
      {"describe", {"name"}, false, ""},
  };
  for (const Case& c : cases) {
    MemberMap map(*std::pmr::new_delete_resource());
    for (std::string_view name : c.names) map.entries.emplace(name, "'v'");
    CaptureOutput capture;
    EXPECT_EQ(ADD::checkIfAllMemberInMap(c.struct_name, map), c.complete) << c.struct_name;
    EXPECT_EQ(capture.out(), c.out) << c.struct_name << " with " << c.names.size() << " names";
  }
}

// The answer comes from the map, not from the writes: `partial` has three missing members to
// report to a full output and still gives false, while `whole` has nothing to print and gives
// true.
TEST(CompletenessTest, ClosedOutputChangesNothing) {
  const MemberMap partial = mapOf({"name"});
  const MemberMap whole = mapOf({"name", "email", "age", "scores"});
  FullStdout full;
  EXPECT_FALSE(ADD::checkIfAllMemberInMap("User", partial));
  EXPECT_TRUE(ADD::checkIfAllMemberInMap("User", whole));
}

}  // namespace
}  // namespace korvane::testing

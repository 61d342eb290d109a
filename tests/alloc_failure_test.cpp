// Memory exhaustion at every allocation of a whole query, run in process in a fresh data tree:
// the k-th allocation fails (alone, or with every later one), for k = 1, 2, ... until a run
// makes no failing allocation. Each run ends normally or with OutOfMemory where the command
// lets that error through, gives back everything it took, and leaves the tree holding only
// what is stored by then: whole members in schema order, and at most one member's data line
// without its index entry when the index update itself ran out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine.hpp"
#include "dtypes.hpp"
#include "platform/error.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

const std::string stored_id = "00000000-0000-4000-8000-000000000001";

struct InProcess {
  Result<void> result;
  std::string out;
  std::string err;
};

// Runs one query as the program would, with `dir` as the working directory for the call.
InProcess runInProcess(const fs::path& dir, const std::string& query,
                       std::pmr::memory_resource& allocator) {
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  CaptureOutput capture;
  const Result<void> result = ::korvane::runQuery(allocator, query);  // std::string: 0 follows
  InProcess ran{result, capture.out(), capture.err()};
  fs::current_path(home);
  return ran;
}

std::string memberDir(const std::string& member) { return "Korvane/DATA/User/" + member + "/"; }

// A tree with one record already stored whole, as the engine would have left it.
void storeOneRecord(const fs::path& root) {
  const std::map<std::string, std::string> values = {
      {"name", "'ann'"}, {"email", "'a'"}, {"age", "30"}, {"scores", "4 5"}};
  for (const auto& [member, value] : values) {
    writeFile(root / memberDir(member) / "1.korvanedata", stored_id + " " + value + "\n");
    writeFile(root / memberDir(member) / "main.korvanedata", stored_id + "  ");
  }
}

// The member's files once the engine has stored the line "{id} {value}\n": in the data file
// below 500 bytes, else in a new one numbered above the last; its index entry on that file's
// line when `with_index`.
Tree withRecord(const Tree& before, const std::string& member, const std::string& id,
                const std::string& value, bool with_index) {
  Tree after = before;
  const std::string dir = memberDir(member);
  std::uint64_t usable = 0;
  std::uint64_t largest = 0;
  for (const auto& [path, contents] : before) {
    if (!path.starts_with(dir)) continue;
    const auto number = dataFileNumber(std::string_view(path).substr(dir.size()));
    if (!number) continue;
    largest = std::max(largest, *number);
    if (contents.size() < 500 && (usable == 0 || *number < usable)) usable = *number;
  }
  const std::uint64_t number = usable != 0 ? usable : largest + 1;
  after[dir + std::to_string(number) + ".korvanedata"] += id + " " + value + "\n";
  if (with_index) {
    std::string& index = after[dir + "main.korvanedata"];
    if (usable == 0) {
      index += index.empty() ? id + "  " : "\n" + id + "  ";
    } else {
      // The engine-made trees here keep the usable file's line last.
      index.insert(index.size() - 1, id + " ");
    }
  }
  return after;
}

Tree memberFiles(const Tree& tree, const std::string& member) {
  Tree files;
  for (const auto& [path, contents] : tree) {
    if (path.starts_with(memberDir(member))) files[path] = contents;
  }
  return files;
}

// The value text and identifier of the one line this run added to a member, if any.
struct Added {
  std::string id;
  std::string value;
};
std::optional<Added> addedLine(const Tree& before, const Tree& after, const std::string& member) {
  std::optional<Added> added;
  for (const auto& [path, contents] : memberFiles(after, member)) {
    if (path.ends_with("/main.korvanedata")) continue;
    const auto old = before.find(path);
    const std::string old_contents = old == before.end() ? "" : old->second;
    EXPECT_TRUE(contents.starts_with(old_contents)) << path << " lost bytes";
    const std::string grown = contents.substr(std::min(old_contents.size(), contents.size()));
    if (grown.empty()) continue;
    EXPECT_FALSE(added.has_value()) << member << " gained lines in two files";
    EXPECT_TRUE(grown.size() > 37 && grown.back() == '\n' && grown[36] == ' ' &&
                grown.find('\n') == grown.size() - 1)
        << member << " gained more or less than one data line: " << grown;
    added = Added{grown.substr(0, 36), grown.substr(37, grown.size() - 38)};
  }
  return added;
}

enum class Stored { nothing, data_line, whole };

// How much of the record each member holds, checked against what the engine would have
// written; the identifier found is left in `id`.
std::vector<Stored> storedMembers(const Tree& before, const Tree& after, std::string& id,
                                  const std::string& context) {
  std::vector<Stored> stored;
  for (const std::string_view name : user_members) {
    const std::string member(name);
    const auto added = addedLine(before, after, member);
    if (!added) {
      EXPECT_EQ(memberFiles(after, member), memberFiles(before, member)) << context << member;
      stored.push_back(Stored::nothing);
      continue;
    }
    if (id.empty()) id = added->id;
    const std::size_t before_files = memberFiles(before, member).size();
    EXPECT_EQ(added->id, id) << context << "members hold different identifiers";
    const Tree whole = memberFiles(withRecord(before, member, id, added->value, true), member);
    const Tree data_line = memberFiles(withRecord(before, member, id, added->value, false), member);
    // A new data file opens its index line before the entry goes in; that line may stay.
    Tree opened_line = data_line;
    std::string& index = opened_line[memberDir(member) + "main.korvanedata"];
    index += "\n ";
    const Tree now = memberFiles(after, member);
    if (now == whole) {
      stored.push_back(Stored::whole);
    } else {
      EXPECT_TRUE(now == data_line || (now == opened_line && whole.size() > before_files))
          << context << member
          << " is neither whole nor a data line: " << ::testing::PrintToString(now);
      stored.push_back(Stored::data_line);
    }
  }
  return stored;
}

enum class Kind {
  stores,   // an ADD that stores a record when memory lasts
  refused,  // rejected while reading: status 0, nothing stored, whatever fails
  failing,  // ends with an error of its own when memory lasts, storing nothing
  grab,     // allocates nothing
};

struct Case {
  std::string name;
  std::string query;
  bool one_stored;  // the tree already holds one record
  Kind kind;
  Error own_error = Error::Unexpected;  // for Kind::failing
};

const Case cases[] = {
    {"first record", "ADD User (name='bob', email='b', age=10, scores=[1 2])", false, Kind::stores},
    {"second record", "ADD User (name='bob', email='b', age=10, scores=[1 2])", true, Kind::stores},
    {"nulls and long arrays",
     "ADD User (name=null, email=['x' 'y'] age=7, scores=[1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 "
     "17 18 19 20]) email=null)",
     true, Kind::stores},
    {"array before a missing sign", "ADD User (scores=[1 2 3], name=null, age=[4 5] email 'x')",
     false, Kind::refused},
    {"null before a stray comma", "ADD User (name=null, scores=[1 2 3] , age=1)", false,
     Kind::refused},
    {"missing members", "ADD User (name='x', scores=[1 2])", false, Kind::refused},
    {"unknown member", "ADD User (name='x', email='y', age=1, scores=[], extra=[1])", false,
     Kind::refused},
    {"age that is no integer", "ADD User (name='x', email='y', age='1', scores=[1 2])", false,
     Kind::failing, Error::InvalidCharacter},
    {"message", "ADD Message (content='hi')", false, Kind::failing, Error::UnknowStructName},
    {"grab", "GRAB User [name]", false, Kind::grab},
};

void checkRun(const Case& c, const InProcess& ran, const Tree& before, const Tree& after,
              bool failed, const InProcess& clean, const std::string& context) {
  if (!ran.result) {
    const Error error = ran.result.error();
    const bool allowed = (failed && error == Error::OutOfMemory) ||
                         (c.kind == Kind::failing && error == c.own_error);
    EXPECT_TRUE(allowed) << context << "error " << errorName(error);
  }
  if (!failed) {
    // Memory lasted: the run is the clean one, up to the identifier it drew.
    EXPECT_EQ(ran.result.has_value(), clean.result.has_value()) << context;
    if (c.kind != Kind::stores) {
      EXPECT_EQ(ran.out, clean.out) << context;
    }
  }
  EXPECT_EQ(after.at("Korvane/DATA/Message/content/main.korvanedata"), "") << context;

  std::string id;
  const std::vector<Stored> stored = storedMembers(before, after, id, context);
  const bool all_whole = stored == std::vector<Stored>(4, Stored::whole);
  const bool success = !id.empty() && ran.out.ends_with(success_text + id + "\n");
  EXPECT_EQ(all_whole, success) << context << ran.out;
  if (c.kind != Kind::stores) {
    EXPECT_EQ(after, before) << context << "a query that stores nothing changed the tree";
    return;
  }
  if (!failed) {
    EXPECT_TRUE(success) << context << ran.out;
  }
  // Whole members first, then at most one data line, and only where the index update itself
  // failed (OutOfMemory passes up from there); nothing after it.
  std::size_t m = 0;
  while (m < stored.size() && stored[m] == Stored::whole) ++m;
  if (m < stored.size() && stored[m] == Stored::data_line) {
    EXPECT_TRUE(!ran.result && ran.result.error() == Error::OutOfMemory)
        << context << "a data line without its index entry, yet the run went on";
    ++m;
  }
  for (; m < stored.size(); ++m) {
    EXPECT_EQ(stored[m], Stored::nothing)
        << context << "member " << user_members[m] << " holds the record after one that does not";
  }
  if (ran.result && !success && stored[0] != Stored::nothing) {
    // Only the listing of a member directory ends a started record normally.
    EXPECT_TRUE(ran.out.ends_with("Error: File stat error")) << context << ran.out;
  }
}

void exhaust(const Case& c, bool keep_failing) {
  TempDir clean_dir;
  prepareTree(clean_dir.path());
  if (c.one_stored) storeOneRecord(clean_dir.path());
  FailingResource clean_memory;
  const InProcess clean = runInProcess(clean_dir.path(), c.query, clean_memory);
  ASSERT_EQ(clean_memory.outstanding(), 0u) << c.name;
  if (c.kind == Kind::grab) {
    EXPECT_EQ(clean_memory.allocations(), 0u) << c.name;
  }

  for (std::size_t k = 1;; ++k) {
    ASSERT_LT(k, 5000u) << c.name << ": allocations do not run out";
    TempDir dir;
    prepareTree(dir.path());
    if (c.one_stored) storeOneRecord(dir.path());
    const Tree before = snapshotTree(dir.path());
    FailingResource memory(k, keep_failing);
    const InProcess ran = runInProcess(dir.path(), c.query, memory);
    const std::string context =
        c.name + ", allocation " + std::to_string(k) + (keep_failing ? " on" : "") + ": ";
    EXPECT_EQ(memory.outstanding(), 0u) << context << "memory stays allocated";
    checkRun(c, ran, before, snapshotTree(dir.path()), memory.failures() != 0, clean, context);
    if (memory.failures() == 0) break;
  }
}

TEST(AllocationFailure, EachAllocationFailingAlone) {
  for (const Case& c : cases) exhaust(c, false);
}

TEST(AllocationFailure, EveryAllocationFromTheKthOn) {
  for (const Case& c : cases) exhaust(c, true);
}

}  // namespace
}  // namespace korvane::testing

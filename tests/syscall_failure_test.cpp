// System-call failures on the road of one ADD, injected into the real binary with strace: for
// each call the road makes (open, list, status, lock, seek, read, write, close) and each of
// its invocations in a clean run, that invocation fails once. Whatever fails, the run ends
// with status 0 or 1 and never by a signal, status 1 names its error, the success message
// comes only when every member is stored, members are stored in schema order, and no data
// file loses a byte it held before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dtypes.hpp"
#include "platform/error.hpp"
#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

const std::string stored_id = "00000000-0000-4000-8000-000000000001";

// The calls of the road, each with the failure it is given.
struct Call {
  std::string name;
  std::string errno_name;
};
const Call calls[] = {
    {"openat", "EACCES"}, {"getdents64", "EIO"}, {"newfstatat", "EACCES"}, {"flock", "EIO"},
    {"lseek", "EIO"},     {"read", "EIO"},       {"write", "ENOSPC"},      {"close", "EIO"},
};

// A prepared tree holding one record, stored whole as the engine stores it.
void prepareWithRecord(const fs::path& root) {
  prepareTree(root);
  const std::map<std::string, std::string> values = {
      {"name", "'ann'"}, {"email", "'a'"}, {"age", "30"}, {"scores", "4 5"}};
  for (const auto& [member, value] : values) {
    const fs::path dir = root / "Korvane/DATA/User" / member;
    writeFile(dir / "1.korvanedata", stored_id + " " + value + "\n");
    writeFile(dir / "main.korvanedata", stored_id + "  ");
  }
}

// How often each call is made before the program's own road starts (the loader, the
// sanitizer runtime) and on the road itself, which starts with the member-list parser's
// first trace line.
struct Profile {
  std::map<std::string, int> before_road;
  std::map<std::string, int> on_road;
};

Profile profileOf(const std::string& log_text) {
  Profile profile;
  bool on_road = false;
  for (const auto& [name, args] : straceCalls(log_text)) {
    if (!on_road && name == "write" && args.starts_with("2, \"Started\\n\\n\"")) on_road = true;
    ++(on_road ? profile.on_road : profile.before_road)[name];
  }
  return profile;
}

Profile cleanProfile() {
  TempDir dir;
  prepareWithRecord(dir.path());
  const fs::path log = dir.path() / "strace.log";
  std::string traced;
  for (const Call& call : calls) traced += (traced.empty() ? "" : ",") + call.name;
  RunOptions options;
  options.prefix = stracePrefix({"-o", log.string(), "-e", "trace=" + traced});
  const RunResult clean = runQuery(dir.path(), bob, options);
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_NE(clean.out.find(success_text), std::string::npos) << clean.out;
  return profileOf(readFile(log));
}

struct Injection {
  std::string call;
  std::string errno_name;
  int when;  // counted from the process's first call of that kind
};

std::set<std::string> errorNames() {
  std::set<std::string> names;
  for (int i = 0; i <= static_cast<int>(Error::UnknowStructName); ++i) {
    names.emplace(errorName(static_cast<Error>(i)));
  }
  return names;
}

void checkRun(const Injection& injection, const RunResult& r, const Tree& before,
              const Tree& after) {
  const std::string context = injection.call + " failing with " + injection.errno_name +
                              " at call " + std::to_string(injection.when) + ": ";
  ASSERT_EQ(r.signal, 0) << context << r.err;
  ASSERT_TRUE(r.status == 0 || r.status == 1) << context << r.status << "\n" << r.err;
  const std::string report = errorLine(r.err);
  if (r.status == 1) {
    ASSERT_NE(report, "") << context << r.err;
    const std::string name = report.substr(std::string_view("error: ").size());
    EXPECT_TRUE(errorNames().contains(name)) << context << "unknown error name " << name;
  }
  if (r.status == 0) {
    EXPECT_EQ(report, "") << context << r.err;
  }

  // No byte that was stored before is lost; an index file's closing space may be covered.
  for (const auto& [path, old] : before) {
    ASSERT_TRUE(after.contains(path)) << context << path << " vanished";
    const std::string& now = after.at(path);
    const std::string kept =
        path.ends_with("main.korvanedata") && !old.empty() ? old.substr(0, old.size() - 1) : old;
    EXPECT_TRUE(now.starts_with(kept)) << context << path << " lost bytes: " << now;
  }

  // What each member holds of the new record: nothing, part of it, or all of it.
  std::string id = successId(r.out);
  const bool success = !id.empty();
  std::vector<bool> whole;
  std::vector<bool> touched;
  for (const std::string_view member : user_members) {
    const std::string dir = "Korvane/DATA/User/" + std::string(member) + "/";
    const std::string index_path = dir + "main.korvanedata";
    std::string grown;  // what the data files gained, in the order of their names
    bool changed = false;
    for (const auto& [path, now] : after) {
      if (!path.starts_with(dir)) continue;
      const auto old = before.find(path);
      changed = changed || old == before.end() || old->second != now;
      if (path == index_path) continue;
      grown += now.substr(old == before.end() ? 0 : std::min(old->second.size(), now.size()));
      if (!now.empty() && now.back() != '\n') {
        EXPECT_EQ(r.status, 1) << context << "a data line was cut short, yet the run ended well";
      }
    }
    if (id.empty() && grown.size() >= 36) id = grown.substr(0, 36);
    const bool line_whole = !id.empty() && grown.starts_with(id + " ") && grown.ends_with("\n") &&
                            grown.find('\n') == grown.size() - 1;
    whole.push_back(line_whole && after.at(index_path) == stored_id + " " + id + "  ");
    touched.push_back(changed);
  }
  EXPECT_EQ(after.at("Korvane/DATA/Message/content/main.korvanedata"), "") << context;
  if (success) {
    EXPECT_EQ(whole, std::vector<bool>(4, true)) << context << "success without every member";
    EXPECT_EQ(r.status, 0) << context;
  }
  // Members in schema order: one that holds anything follows only whole ones.
  for (std::size_t m = 0; m < user_members.size(); ++m) {
    if (!touched[m] || whole[m]) continue;
    for (std::size_t earlier = 0; earlier < m; ++earlier) {
      EXPECT_TRUE(whole[earlier]) << context << user_members[m] << " holds part of the record, "
                                  << user_members[earlier] << " not all of it";
    }
    for (std::size_t later = m + 1; later < user_members.size(); ++later) {
      EXPECT_FALSE(touched[later])
          << context << user_members[later] << " after a broken " << user_members[m];
    }
  }
  if (r.status == 0 && !success && std::find(whole.begin(), whole.end(), false) != whole.end()) {
    EXPECT_TRUE(r.out.ends_with("Error: File stat error") ||
                r.out.ends_with("Error opening data file."))
        << context << "a record was left unfinished without a word: " << r.out;
  }
}

// At most this many runs per call; a call made more often than that is sampled evenly.
constexpr int runs_per_call = 60;

TEST(SyscallFailure, EveryCallOfTheRoadFailingOnce) {
  if (const auto reason = straceUnusable()) GTEST_SKIP() << *reason;
  const Profile profile = cleanProfile();
  const Profile again = cleanProfile();
  ASSERT_EQ(profile.before_road, again.before_road) << "start-up is not the same on every run";
  ASSERT_EQ(profile.on_road, again.on_road) << "the road is not the same on every run";

  std::vector<Injection> injections;
  for (const Call& call : calls) {
    const int skip =
        profile.before_road.contains(call.name) ? profile.before_road.at(call.name) : 0;
    const int own = profile.on_road.contains(call.name) ? profile.on_road.at(call.name) : 0;
    const int step = std::max(1, (own + runs_per_call - 1) / runs_per_call);
    for (int k = 1; k <= own; k += step) {
      injections.push_back({call.name, call.errno_name, skip + k});
    }
    if (own > 0 && (own - 1) % step != 0) {
      injections.push_back({call.name, call.errno_name, skip + own});
    }
  }
  ASSERT_TRUE(profile.on_road.contains("write")) << "the road writes nothing";

  struct Outcome {
    RunResult result;
    Tree before;
    Tree after;
  };
  std::vector<Outcome> outcomes(injections.size());
  forEachInParallel(injections.size(), [&](std::size_t i) {
    const Injection& injection = injections[i];
    TempDir dir;
    prepareWithRecord(dir.path());
    RunOptions options;
    options.prefix = stracePrefix({"-o", "/dev/null", "-e",
                                   "inject=" + injection.call + ":error=" + injection.errno_name +
                                       ":when=" + std::to_string(injection.when)});
    outcomes[i].before = snapshotTree(dir.path());
    outcomes[i].result = runQuery(dir.path(), bob, options);
    outcomes[i].after = snapshotTree(dir.path());
  });

  std::map<std::string, std::set<int>> statuses;
  for (std::size_t i = 0; i < injections.size(); ++i) {
    checkRun(injections[i], outcomes[i].result, outcomes[i].before, outcomes[i].after);
    statuses[injections[i].call].insert(outcomes[i].result.status);
  }
  // The road meets failures it answers (status 0) and failures that end the run (status 1).
  EXPECT_TRUE(statuses["write"].contains(1));
  EXPECT_TRUE(statuses["openat"].contains(0));
}

// The number, among the run's reads, of its first read from /dev/urandom when getrandom
// gives nothing; the reads of a dynamic loader come before it, so it is counted, not assumed.
int firstUrandomRead() {
  TempDir dir;
  prepareTree(dir.path());
  const fs::path log = dir.path() / "calibration.log";
  RunOptions options;
  options.prefix = stracePrefix(
      {"-o", log.string(), "-e", "trace=read,openat,getrandom", "-e", "inject=getrandom:retval=0"});
  (void)runQuery(dir.path(), bob, options);
  int reads = 0;
  bool opened = false;
  for (const auto& [name, args] : straceCalls(readFile(log))) {
    if (args.find("\"/dev/urandom\"") != std::string::npos) opened = true;
    if (name != "read") continue;
    ++reads;
    if (opened) return reads;
  }
  return 0;
}

// Calls that report success yet deliver nothing: the run must not wait for them for ever.
TEST(SyscallFailure, CallsThatDeliverNothingEndTheRun) {
  if (const auto reason = straceUnusable()) GTEST_SKIP() << *reason;
  struct Case {
    const char* what;
    std::vector<std::string> injections;
    bool urandom_gives_nothing;  // its first read returns 0
    int status;
    std::string report;  // the first line on standard error from "error:" on, or none
    bool stored;
  };
  const Case cases[] = {
      {"getrandom gives no byte: /dev/urandom serves", {"getrandom:retval=0"}, false, 0, "", true},
      {"neither getrandom nor /dev/urandom gives a byte",
       {"getrandom:retval=0"},
       true,
       1,
       "error: RandomSourceUnavailable",
       false},
      {"a data line write takes no byte",
       {"writev:retval=0"},
       false,
       1,
       "error: Unexpected",
       false},
      {"no write takes a byte", {"write:retval=0", "writev:retval=0"}, false, 1, "", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    prepareTree(dir.path());
    std::vector<std::string> injections = c.injections;
    if (c.urandom_gives_nothing) {
      const int when = firstUrandomRead();
      ASSERT_GT(when, 0) << c.what << ": the run never read /dev/urandom";
      injections.push_back("read:retval=0:when=" + std::to_string(when));
    }
    std::vector<std::string> args = {"-o", "/dev/null"};
    for (const std::string& injection : injections) {
      args.push_back("-e");
      args.push_back("inject=" + injection);
    }
    RunOptions options;
    // A run that spins is stopped by the watchdog, whose status 124 fails the case.
    options.prefix = {"timeout", "20"};
    for (const std::string& word : stracePrefix(args)) options.prefix.push_back(word);
    const RunResult r = runQuery(dir.path(), bob, options);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(errorLine(r.err), c.report) << c.what;
    EXPECT_EQ(r.out.find(success_text) != std::string::npos, c.stored) << c.what << "\n" << r.out;
    bool any_data_file = false;
    for (const auto& [path, bytes] : snapshotTree(dir.path())) {
      const bool data_file = path.ends_with(".korvanedata") && !path.ends_with("main.korvanedata");
      if (data_file) any_data_file = any_data_file || !bytes.empty();
    }
    EXPECT_EQ(any_data_file, c.stored) << c.what;
  }
}

}  // namespace
}  // namespace korvane::testing

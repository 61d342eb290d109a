// Records as the tests store them through the binary, and the check that what they stored is
// whole and indexed: for every member one whole data line in some data file n, with the
// record's identifier an entry of index line n.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace korvane::testing {

// A text for a failure message: line feeds made visible, a long text cut in the middle.
std::string shown(std::string_view text);

// An ordinary ADD: its query and the value text each member stores.
struct Add {
  std::string query;
  std::map<std::string, std::string> values;
};

// An ADD of a User with these value texts (strings given with their quotes).
Add userAdd(const std::string& name, const std::string& email, int age, const std::string& scores);

std::string quoted(const std::string& text);

// Twelve ADDs with values distinct per record; one record's 470-byte texts make data lines
// that fill a data file by themselves, so new data files and new index lines come up whatever
// state a member directory starts in.
std::vector<Add> laterAdds();

// What is wrong with the stored records, given as (identifier, the ADD that stored it).
std::vector<std::string> recordProblems(
    const std::filesystem::path& root,
    const std::vector<std::pair<std::string, const Add*>>& records);

// Runs `adds` in `root`, one after another, each with `options`; gives the run that failed,
// or else what is wrong with the records they stored.
std::vector<std::string> storedRecordsProblems(const std::filesystem::path& root,
                                               const std::vector<Add>& adds,
                                               const RunOptions& options = {});

}  // namespace korvane::testing

// The record checker behind the tests of runs that stop part-way, and the ADDs they store.
#include "support/records.hpp"

#include <algorithm>
#include <cstdint>

#include "dtypes.hpp"

namespace korvane::testing {

namespace fs = std::filesystem;

namespace {

// Text with n separators gives n + 1 parts, empty ones included: "a\n" gives "a" and "", and empty
// text gives one empty part. The result is therefore never empty, which the pop_back in
// recordProblems depends on.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

}  // namespace

// Texts of up to 80 bytes are shown in full. From a longer one the first 37 and last 40 bytes
// stay, so with the dots it also comes to 80, not counting quotes and the extra byte per escaped
// line feed.
std::string shown(std::string_view text) {
  std::string escaped = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.size() > 80 && i == 37) {
      escaped += "...";
      // The append below still runs in this pass, so the tail starts with this very byte. For 81
      // bytes i jumps from 37 to 41, and bytes 37 to 40 are left out.
      i = text.size() - 40;
    }
    escaped += text[i] == '\n' ? std::string("\\n") : std::string(1, text[i]);
  }
  return escaped + "'";
}

// The scores go into the query in brackets but into the values without them, since the values are
// compared byte for byte with the data lines. The keys must cover every name in user_members,
// because recordProblems looks them up with at(), which throws on a missing one.
Add userAdd(const std::string& name, const std::string& email, int age, const std::string& scores) {
  std::map<std::string, std::string> values = {
      {"name", name}, {"email", email}, {"age", std::to_string(age)}, {"scores", scores}};
  return {"ADD User (name=" + name + ", email=" + email + ", age=" + values["age"] + ", scores=[" +
              scores + "])",
          values};
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<Add> laterAdds() {
  std::vector<Add> adds;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    // 468 letters and two quotes make the 470 bytes. The other records stay short: i = 3 gives
    // 'later3', 'mail3', age 43 and scores "3 21".
    const bool long_texts = i == 2;
    adds.push_back(userAdd(quoted(long_texts ? std::string(468, 'n') : "later" + n),
                           quoted(long_texts ? std::string(468, 'e') : "mail" + n), 40 + i,
                           n + " " + std::to_string(7 * i)));
  }
  return adds;
}

// What is wrong with the stored records: for each (id, values) every member must hold exactly
// one whole line "<id> <value>\n" in some data file n, and index line n must hold the id as
// exactly one of its space-separated entries.
std::vector<std::string> recordProblems(
    const fs::path& root, const std::vector<std::pair<std::string, const Add*>>& records) {
  std::vector<std::string> problems;
  for (const std::string_view name : user_members) {
    const std::string member(name);
    const fs::path dir = root / "Korvane/DATA/User" / member;
    std::map<std::uint64_t, std::vector<std::string>> data_lines;  // whole lines per data file
    for (const auto& entry : fs::directory_iterator(dir)) {
      // is_regular_file follows links, so a link to a regular file would pass without the first
      // test.
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      const auto number = dataFileNumber(entry.path().filename().string());
      if (!number) continue;
      std::vector<std::string> lines = split(readFile(entry.path()), '\n');
      lines.pop_back();  // not ended by a line feed, so no whole line
      data_lines[*number] = std::move(lines);
    }
    // Here the last part is kept, unlike for data files: an index line counts without a closing
    // line feed, so "x  \ny  " has two lines.
    const std::vector<std::string> index_lines = split(readFile(dir / "main.korvanedata"), '\n');

    for (std::size_t r = 0; r < records.size(); ++r) {
      const auto& [id, add] = records[r];
      const std::string where =
          "later ADD " + std::to_string(r) + " (" + id + "), " + member + ": ";
      const std::string whole = id + " " + add->values.at(member);
      std::vector<std::uint64_t> found_in;
      std::string near;  // a line that holds the id, though not as a whole line of its own
      for (const auto& [number, lines] : data_lines) {
        for (const std::string& line : lines) {
          if (line == whole) {
            // The number is added once per matching line, so a record written twice to file 1 is
            // reported as 2 whole data lines (files 1, 1).
            found_in.push_back(number);
          } else if (near.empty() && line.find(id) != std::string::npos) {
            near = line;
          }
        }
      }
      if (found_in.size() != 1) {
        // Appended piece by piece: g++ 12 at -O3 warns falsely (restrict) on " " + to_string.
        std::string problem = where + std::to_string(found_in.size()) + " whole data lines";
        for (std::size_t f = 0; f < found_in.size(); ++f) {
          problem += f == 0 ? " (files " : ", ";
          problem += std::to_string(found_in[f]);
          if (f + 1 == found_in.size()) problem += ")";
        }
        if (!near.empty()) problem += "; the id stands in " + shown(near);
        problems.push_back(std::move(problem));
        // Without exactly one data line there is no single n whose index line could be checked.
        continue;
      }
      const std::uint64_t n = found_in[0];
      // Index lines count from 1. Zero has to be caught here, as n - 1 would wrap around below.
      if (n == 0 || n > index_lines.size()) {
        problems.push_back(where + "in data file " + std::to_string(n) + ", the index has " +
                           std::to_string(index_lines.size()) + " lines");
        continue;
      }
      const std::string& line = index_lines[n - 1];
      // Comparing whole entries means an identifier run together with its neighbour does not
      // count. Doubled or trailing spaces only give empty entries, which never equal a 36-byte
      // identifier.
      const auto entries = split(line, ' ');
      const auto times = std::count(entries.begin(), entries.end(), id);
      if (times != 1) {
        problems.push_back(where + "in data file " + std::to_string(n) + ", index line " +
                           std::to_string(n) + " holds it " + std::to_string(times) +
                           " times: " + shown(line));
      }
    }
  }
  return problems;
}

std::vector<std::string> storedRecordsProblems(const fs::path& root, const std::vector<Add>& adds,
                                               const RunOptions& options) {
  std::vector<std::pair<std::string, const Add*>> records;
  for (std::size_t i = 0; i < adds.size(); ++i) {
    const RunResult r = runQuery(root, adds[i].query, options);
    const std::string id = successId(r.out);
    // The first ADD that fails ends the series, and the records stored before it are not checked.
    if (r.status != 0 || r.signal != 0 || id.size() != 36) {
      return {"later ADD " + std::to_string(i) + " ended with status " + std::to_string(r.status) +
              ", signal " + std::to_string(r.signal) + ", stdout " + shown(r.out)};
    }
    // The records point into adds, which has to outlive them.
    records.emplace_back(id, &adds[i]);
  }
  // Checking only after the last ADD also shows damage that a later ADD did to an earlier record.
  return recordProblems(root, records);
}

}  // namespace korvane::testing

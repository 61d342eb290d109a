// Fuzzes a whole query, run in process by runQuery in a temporary working directory that
// holds a freshly prepared data tree. The first input byte shapes the tree: low four bits,
// how many records are stored already; next three, a fault (a missing index file or member
// directory, a stray subdirectory); top bit, "ADD User (" goes before the rest of the bytes.
// Afterwards the tree is compared with a model of the column store: every member either is
// untouched, holds the new record whole, or (where its index file is missing) holds only
// its data line, in schema order; the success message appears exactly when all four members
// hold the record, and standard output ends with what the store steps say.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "dbengine.hpp"
#include "fuzz_support.hpp"
#include "platform/error.hpp"
#include "uuid.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::Error;
using korvane::errorName;
using korvane::Result;
using korvane::fuzz::CapturedOutput;
using korvane::fuzz::CountingResource;
using korvane::fuzz::isDecimalInt64;
using korvane::fuzz::isUuidText;
using korvane::fuzz::require;

constexpr std::array<std::string_view, 4> members{"name", "email", "age", "scores"};
constexpr std::string_view index_name = "main.korvanedata";
constexpr std::string_view stray_dir = "99.korvanedata";

enum class Fault { none, no_email_index, no_age_dir, stray_scores_dir, no_message_dir };

Fault faultOf(std::uint8_t shape) noexcept {
  switch ((shape >> 4) & 7) {
    case 4: return Fault::no_email_index;
    case 5: return Fault::no_age_dir;
    case 6: return Fault::stray_scores_dir;
    case 7: return Fault::no_message_dir;
    default: return Fault::none;
  }
}

// ---- The model of one member directory ---------------------------------------------------

struct Placement {
  bool new_file;
  std::uint64_t number;
  std::uint64_t size_before;
};

struct MemberModel {
  std::map<std::uint64_t, std::string> files;   // data file number to contents
  std::vector<std::vector<std::string>> lines;  // index line n - 1: the ids of data file n
  bool has_index = true;

  // Where the engine puts the next data line: the usable data file, else one above the last.
  Placement append(std::string_view id, std::string_view value) {
    const std::string line = std::string(id) + " " + std::string(value) + "\n";
    for (auto& [number, contents] : files) {
      if (contents.size() < 500) {
        const Placement placed{false, number, contents.size()};
        contents += line;
        if (has_index) lines[number - 1].emplace_back(id);
        return placed;
      }
    }
    const std::uint64_t number = files.empty() ? 1 : files.rbegin()->first + 1;
    files[number] = line;
    if (has_index) lines.emplace_back().emplace_back(id);
    return {true, number, 0};
  }

  std::string indexText() const {
    std::string text;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      if (n != 0) text += '\n';
      for (const std::string& id : lines[n]) text += id + " ";
      text += ' ';
    }
    return text;
  }
};

// What a member directory holds on disk.
struct MemberOnDisk {
  bool exists = false;
  std::map<std::uint64_t, std::string> files;
  bool has_index = false;
  std::string index;
  bool has_stray_dir = false;

  bool operator==(const MemberOnDisk&) const = default;
};

MemberOnDisk onDisk(const MemberModel& model, bool exists, bool stray) {
  MemberOnDisk disk;
  disk.exists = exists;
  if (!exists) return disk;
  disk.files = model.files;
  disk.has_index = model.has_index;
  if (model.has_index) disk.index = model.indexText();
  disk.has_stray_dir = stray;
  return disk;
}

// ---- Files ---------------------------------------------------------------------------------

void writeFile(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  require(fd >= 0, "cannot create a file of the prepared tree", path.string());
  require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "cannot write a file of the prepared tree", path.string());
  ::close(fd);
}

std::string readFile(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  require(fd >= 0, "cannot read back a file", path.string());
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The number of a data-file name the engine makes: "{d}.korvanedata", no leading zero.
bool dataFileNumber(std::string_view name, std::uint64_t& number) {
  constexpr std::string_view suffix = ".korvanedata";
  if (!name.ends_with(suffix)) return false;
  const std::string_view digits = name.substr(0, name.size() - suffix.size());
  if (digits.empty() || digits.size() > 18 || digits[0] == '0') return false;
  number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

MemberOnDisk readMember(const fs::path& dir) {
  MemberOnDisk disk;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return disk;
  disk.exists = true;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const auto status = entry.symlink_status(ec);
    if (fs::is_directory(status)) {
      require(name == stray_dir, "a directory appeared in a member directory",
              entry.path().native());
      disk.has_stray_dir = true;
      continue;
    }
    require(fs::is_regular_file(status), "a member directory holds something not a file",
            entry.path().native());
    std::uint64_t number = 0;
    if (name == index_name) {
      disk.has_index = true;
      disk.index = readFile(entry.path());
    } else {
      require(dataFileNumber(name, number), "a file with a name the engine never makes",
              entry.path().native());
      disk.files[number] = readFile(entry.path());
    }
  }
  require(!ec, "cannot list a member directory", dir.native());
  return disk;
}

// Data lines: identifier text, space, a value without a line feed, line feed; nothing else.
std::vector<std::pair<std::string, std::string>> dataLines(std::string_view contents,
                                                           std::string_view where) {
  std::vector<std::pair<std::string, std::string>> lines;
  require(contents.empty() || contents.back() == '\n', "a data file ends inside a line", where);
  while (!contents.empty()) {
    const std::size_t end = contents.find('\n');
    const std::string_view line = contents.substr(0, end);
    require(line.size() >= 37 && isUuidText(line.substr(0, 36)) && line[36] == ' ',
            "a data line does not start with an identifier and a space", line);
    lines.emplace_back(line.substr(0, 36), line.substr(37));
    contents.remove_prefix(end + 1);
  }
  return lines;
}

// Index files: lines of "id " entries and one closing space, separated by line feeds.
void checkIndex(std::string_view text) {
  if (text.empty()) return;
  std::size_t at = 0;
  for (;;) {
    std::size_t entries = 0;
    while (at + 37 <= text.size() && text[at + 36] == ' ' && isUuidText(text.substr(at, 36))) {
      at += 37;
      ++entries;
    }
    require(entries > 0 && at < text.size() && text[at] == ' ',
            "an index line is not entries and one closing space", text);
    ++at;
    if (at == text.size()) return;
    require(text[at] == '\n', "index lines are not separated by one line feed", text);
    ++at;
  }
}

// ---- The run's fixed surroundings ------------------------------------------------------------

// Identifiers drawn in order from a fixed sequence, so that every input replays the same.
std::uint64_t random_state = 0;
Result<void> sequenceRandom(std::span<std::uint8_t> out) noexcept {
  for (std::uint8_t& byte : out) {
    random_state += 0x9e3779b97f4a7c15u;
    std::uint64_t z = random_state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    byte = static_cast<std::uint8_t>((z ^ (z >> 31)) | 0x01);  // never a zero byte: see below
  }
  return {};
}

struct Workplace {
  fs::path root;
  int home_fd;
};

Workplace& workplace() {
  static Workplace place = [] {
    // A memory file system keeps the per-input tree cheap; fall back to the usual place.
    std::error_code probe;
    const fs::path base = ::access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm", probe)
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (base / "korvane-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    static std::string to_remove = pattern;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(to_remove, ignored);
    });
    korvane::setRandomSource(sequenceRandom);
    return Workplace{pattern, ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  }();
  return place;
}

// Stored records start with six zero bytes; drawn ones never hold a zero byte.
std::string storedId(std::size_t i) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string id = "00000000-0000-4000-8000-000000000000";
  std::size_t value = i + 1;
  for (std::size_t pos = 35; value != 0; --pos, value >>= 4) id[pos] = hex[value & 15];
  return id;
}

std::array<std::string, 4> storedValues(std::size_t i) {
  // Built by appending: g++ 12 at -O3 sees a false overlap in "'" + std::string(...).
  std::string name = "'";
  name.append((i * 97) % 470, 'n').append(1, '\'');
  return {name, "'e" + std::to_string(i) + "'", std::to_string(i * 7), "1 2 " + std::to_string(i)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t shape = data[0];
  const std::size_t stored = shape & 0x0f;
  const Fault fault = faultOf(shape);
  std::string query = (shape & 0x80) != 0 ? "ADD User (" : "";
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  rest = rest.substr(0, rest.find('\0'));  // a command-line argument ends at its first 0 byte
  query.append(rest);
  char setting[96];
  std::snprintf(setting, sizeof setting, "%zu records stored, fault %d%s", stored,
                static_cast<int>(fault), (shape & 0x80) != 0 ? ", prefixed" : "");
  korvane::fuzz::describeInput(query, setting);

  // Prepare the tree and the model of each User member.
  Workplace& place = workplace();
  const fs::path data_root = place.root / "Korvane" / "DATA";
  std::error_code ec;
  fs::remove_all(place.root / "Korvane", ec);
  std::array<MemberModel, 4> models;
  std::set<std::string> stored_ids;
  for (std::size_t i = 0; i < stored; ++i) {
    const std::string id = storedId(i);
    stored_ids.insert(id);
    const auto values = storedValues(i);
    for (std::size_t m = 0; m < members.size(); ++m) (void)models[m].append(id, values[m]);
  }
  if (fault == Fault::no_email_index) models[1].has_index = false;
  std::array<bool, 4> exists{true, true, fault != Fault::no_age_dir, true};
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (!exists[m]) continue;
    const fs::path dir = data_root / "User" / std::string(members[m]);
    fs::create_directories(dir, ec);
    for (const auto& [number, contents] : models[m].files) {
      writeFile(dir / (std::to_string(number) + ".korvanedata"), contents);
    }
    if (models[m].has_index) writeFile(dir / index_name, models[m].indexText());
  }
  const bool stray = fault == Fault::stray_scores_dir;
  if (stray) fs::create_directory(data_root / "User" / "scores" / stray_dir, ec);
  const bool message_dir = fault != Fault::no_message_dir;
  fs::create_directories(data_root / "Message" / (message_dir ? "content" : ""), ec);
  if (message_dir) writeFile(data_root / "Message" / "content" / index_name, "");

  // Run the query there.
  CapturedOutput& captured = CapturedOutput::instance();
  captured.clear();
  random_state = 0;
  CountingResource resource;
  require(::chdir(place.root.c_str()) == 0, "cannot enter the working directory");
  const Result<void> ran = korvane::runQuery(resource, query);
  require(::fchdir(place.home_fd) == 0, "cannot leave the working directory");
  const std::string out = captured.out();
  korvane::fuzz::describeOutput(out);

  require(resource.outstanding() == 0, "memory stays allocated after the run");
  if (!ran) {
    const Error error = ran.error();
    require(error == Error::UnknowStructName || error == Error::InvalidCharacter ||
                error == Error::Overflow,
            "the run ended with an error this tree cannot cause", errorName(error));
  }

  // Read the tree back and place each member against the model.
  enum class State { untouched, data_only, whole };
  std::array<State, 4> states{};
  std::string new_id;
  std::string age_value;
  std::string store_output;  // what the member steps that ran wrote, in order
  for (std::size_t m = 0; m < members.size(); ++m) {
    const std::string member(members[m]);
    const MemberOnDisk disk = readMember(data_root / "User" / member);
    const std::string_view where = members[m];
    std::vector<std::pair<std::string, std::string>> fresh;
    for (const auto& [number, contents] : disk.files) {
      for (auto& line : dataLines(contents, where)) {
        if (!stored_ids.contains(line.first)) fresh.push_back(std::move(line));
      }
    }
    if (disk.has_index) checkIndex(disk.index);
    require(fresh.size() <= 1, "one run stored more than one line in a member", where);
    if (fresh.empty()) {
      require(disk == onDisk(models[m], exists[m], stray && m == 3),
              "a member without the new record changed", where);
      states[m] = State::untouched;
      continue;
    }
    const auto& [id, value] = fresh.front();
    require(new_id.empty() || new_id == id, "members hold different new identifiers", where);
    require(id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos,
            "a new identifier is not of version 4 with the standard variant", id);
    new_id = id;
    MemberModel after = models[m];
    const Placement placed = after.append(id, value);
    if (placed.new_file) {
      store_output += "new file path: Korvane/DATA/User/" + member + "/" +
                      std::to_string(placed.number) + ".korvanedata\n";
    } else {
      const std::string file_name = std::to_string(placed.number) + ".korvanedata";
      store_output += "Got file name: " + file_name + "\nUsing file: " + file_name +
                      " with a size of " + std::to_string(placed.size_before) + "\n";
    }
    const MemberOnDisk whole = onDisk(after, true, stray && m == 3);
    MemberOnDisk data_only = whole;
    data_only.index = onDisk(models[m], true, false).index;
    if (disk == whole && models[m].has_index) {
      states[m] = State::whole;
    } else if (disk == data_only) {
      states[m] = State::data_only;
    } else {
      require(false, "a member holds the new record neither whole nor as a data line alone", where);
    }
    if (m == 2) age_value = value;
  }

  // What the tree and the fault allow, and what standard output must then end with.
  std::array<State, 4> expected{State::whole, State::whole, State::whole, State::whole};
  std::string ending;
  if (fault == Fault::no_email_index) {
    expected = {State::whole, State::data_only, State::untouched, State::untouched};
    ending = "Error opening data file.";
  } else if (fault == Fault::no_age_dir) {
    expected = {State::whole, State::whole, State::untouched, State::untouched};
    ending = "Error opening struct directoryError: File stat error";
  }
  const bool touched = states[0] != State::untouched;
  if (touched) {
    require(states == expected, "the members that hold the record are not the ones expected");
  } else {
    for (const State s : states)
      require(s == State::untouched,
              "a member after an untouched "
              "one holds the record");
  }
  const bool all_whole =
      states == std::array<State, 4>{State::whole, State::whole, State::whole, State::whole};
  const std::string success = "Added new User successfully using UUID: " + new_id + "\n";
  if (all_whole) {
    require(ran.has_value(), "a stored record ended with an error");
    ending = success;
  }
  require(all_whole == (!new_id.empty() && out.ends_with(success)),
          "the success message and the stored record disagree");
  if (touched) {
    require(ran.has_value(), "a run that stored something ended with an error");
    require(out.ends_with(store_output + ending),
            "standard output does not end with what the member steps say", store_output + ending);
  }
  if (states[2] != State::untouched) {
    require(isDecimalInt64(age_value), "a stored age is not a decimal 64-bit integer", age_value);
  }

  // Message records are never stored.
  const MemberOnDisk content = readMember(data_root / "Message" / "content");
  MemberOnDisk empty_content;
  empty_content.exists = message_dir;
  empty_content.has_index = message_dir;
  require(content == empty_content, "the Message member directory changed");
  return 0;
}

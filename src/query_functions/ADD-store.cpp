// The column-file store: listing a member directory into its file map, and reading data-file
// numbers from names. The listing is taken under an exclusive lock on the directory, which the
// returned MemberDirectory keeps, so a concurrent run sees this member's files only once this
// run's step is done. Only regular files enter the map; names without a number never count as
// data files, for choice or for numbering.
#include <dirent.h>
#include <fcntl.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <tuple>
#include <utility>

#include "parsers/data-parsing.hpp"
#include "platform/buffer.hpp"
#include "platform/output.hpp"
#include "query_functions/ADD.hpp"

namespace korvane::ADD {

namespace {

// Big enough that most member directories are listed in one getdents64.
constexpr std::size_t listing_buffer_size = 64 * 1024;

// The fixed head of a linux_dirent64 record; the name follows, ended by a 0 byte.
constexpr std::size_t dirent_reclen_at = 16;
constexpr std::size_t dirent_type_at = 18;
constexpr std::size_t dirent_name_at = 19;

// Adds the regular files of one getdents64 batch to `map`.
Result<void> addBatch(int dir_fd, std::span<const char> batch, FileMap& map) noexcept {
  std::size_t at = 0;
  while (at + dirent_name_at < batch.size()) {
    // The records are 8-aligned in practice; memcpy keeps that from mattering.
    unsigned short reclen = 0;
    std::memcpy(&reclen, batch.data() + at + dirent_reclen_at, sizeof reclen);
    const auto type = static_cast<unsigned char>(batch[at + dirent_type_at]);
    const char* name = batch.data() + at + dirent_name_at;
    if (reclen == 0) break;  // a malformed record would otherwise hold the walk in place
    at += reclen;

    const std::string_view name_view(name);
    if (name_view == "." || name_view == "..") continue;
    // A file system that does not report kinds says DT_UNKNOWN; the status read classifies
    // those, so data files on it are not hidden from choice and numbering.
    if (type != DT_REG && type != DT_UNKNOWN) continue;

    auto status = statAt(dir_fd, name);
    if (!status) {
      TRY(print(std_out, "Error getting stat of a file"));
      return std::unexpected(status.error());
    }
    if (!S_ISREG(status->st_mode)) continue;
    try {
      map.emplace(std::piecewise_construct, std::forward_as_tuple(name_view),
                  std::forward_as_tuple(static_cast<std::uint64_t>(status->st_size)));
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }
  return {};
}

// A file map entry that is a data file, with its number; the index file and names without a
// number are none.
std::optional<std::uint64_t> dataFileNumber(std::string_view name) noexcept {
  if (name == index_file_name) return std::nullopt;
  const auto number = fileNumber(name);
  if (!number) return std::nullopt;
  return *number;
}

}  // namespace

Result<MemberDirectory> getFilesStat(std::pmr::memory_resource& allocator,
                                     std::string_view struct_name,
                                     std::string_view member_name) noexcept {
  ScratchBuffer path_buffer(allocator);
  const std::span<char> path_space = TRY(path_buffer.take(path_buffer_size));
  const std::string_view path =
      TRY(bufPrint(path_space, member_dir_template, struct_name, member_name));

  auto opened = openFile(path.data(), O_RDONLY | O_DIRECTORY);
  if (!opened) {
    TRY(print(std_out, "Error opening struct directory"));
    return std::unexpected(opened.error());
  }
  MemberDirectory listed{std::move(*opened), FileMap(&allocator)};
  // Held until the caller drops the directory; without lock support the run goes on as the
  // store always did, uncoordinated.
  listed.locked = TRY(lockExclusive(listed.dir.get()));

  ScratchBuffer listing_buffer(allocator);
  const std::span<char> listing = TRY(listing_buffer.take(listing_buffer_size));
  for (;;) {
    const std::size_t got = TRY(readDirEntries(listed.dir.get(), listing));
    if (got == 0) break;
    TRY(addBatch(listed.dir.get(), listing.first(got), listed.file_map));
  }
  return listed;
}

Result<std::uint64_t> fileNumber(std::string_view file_name) noexcept {
  const std::size_t start = file_name.find_first_not_of('.');
  const std::string_view rest =
      start == std::string_view::npos ? std::string_view() : file_name.substr(start);
  const std::uint64_t number = TRY(parsers::parseDecimalUnsigned(rest.substr(0, rest.find('.'))));
  return number;
}

const FileMap::value_type* getFirstUsableFile(const FileMap& map) noexcept {
  // The map's order is arbitrary; of several usable files (left by changes made outside the
  // engine) the lowest number, then the smaller name, makes the choice the same on every run.
  const FileMap::value_type* best = nullptr;
  std::uint64_t best_number = 0;
  for (const auto& entry : map) {
    if (entry.second >= usable_limit) continue;
    const auto number = dataFileNumber(entry.first);
    if (!number) continue;
    if (best == nullptr || *number < best_number ||
        (*number == best_number && entry.first < best->first)) {
      best = &entry;
      best_number = *number;
    }
  }
  return best;
}

Result<std::uint64_t> fileName2Index(std::string_view file_name) noexcept {
  TRY(print(std_out, "Got file name: {s}\n", file_name));
  const std::uint64_t number = TRY(fileNumber(file_name));
  return number;
}

std::uint64_t maxFileIndex(const FileMap& map) noexcept {
  std::uint64_t index_max = 0;
  for (const auto& entry : map) {
    const auto number = dataFileNumber(entry.first);
    if (number && *number > index_max) index_max = *number;
  }
  return index_max;
}

}  // namespace korvane::ADD

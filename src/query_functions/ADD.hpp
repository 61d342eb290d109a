// The ADD query: its member-list parser, the completeness test, the column-file store
// (member directories, numbered data files, index files) and the command that ties them.
// Only parseDataAndAddToFile is called from outside; the rest is declared for the tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dtypes.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "tokenizers/korqlTokenizer.hpp"

namespace korvane::ADD {

// ---- Member-list parser -------------------------------------------------------------------

// Reads `member = value` pairs up to the end of the query into a member map, writing trace
// lines to standard error and answering a syntax error with its message on standard output.
// Errors: NotMemberName, NotEqualSign, NotStringOrNumber, NotComma, PuttingNull, OutOfMemory,
// and the write error of a null-value message.
[[nodiscard]] Result<MemberMap> getMapOfMember(std::pmr::memory_resource& allocator,
                                               tokenizers::Tokenizer& toker) noexcept;

// Writes the dump of `token` and an empty line to standard error, as one locked trace line.
void traceToken(tokenizers::Token token) noexcept;

// ---- Completeness test --------------------------------------------------------------------

// True exactly when the map names every member of the struct and nothing else. Reports each
// missing member on standard output, in schema order; write failures are ignored.
[[nodiscard]] bool checkIfAllMemberInMap(std::string_view struct_name,
                                         const MemberMap& map) noexcept;

// ---- Column-file store --------------------------------------------------------------------

inline constexpr std::uint64_t usable_limit = 500;
inline constexpr std::string_view index_file_name = "main.korvanedata";
inline constexpr std::size_t path_buffer_size = 1024;
inline constexpr std::size_t scratch_buffer_size = 102400;
inline constexpr std::size_t line_buffer_size = 102400;

inline constexpr std::string_view member_dir_template = "Korvane/DATA/{s}/{s}";
inline constexpr std::string_view data_file_template = "Korvane/DATA/{s}/{s}/{s}";
inline constexpr std::string_view new_data_file_template = "Korvane/DATA/{s}/{s}/{d}.korvanedata";
inline constexpr std::string_view index_file_template = "Korvane/DATA/{s}/{s}/main.korvanedata";

// File name (the map's own copy) to size in bytes, one entry per regular file.
using FileMap = std::pmr::unordered_map<std::pmr::string, std::uint64_t>;

// A listed member directory. `dir` stays open, holding an exclusive advisory lock on the
// directory (when the file system grants one: `locked`), until the member's step is done, so
// that concurrent runs never choose the same data file or number at the same time.
struct MemberDirectory {
  Fd dir;
  FileMap file_map;
  bool locked = false;
};

// Lists "Korvane/DATA/{struct_name}/{member_name}". Writes "Error opening struct directory"
// or "Error getting stat of a file" when failing for those reasons.
[[nodiscard]] Result<MemberDirectory> getFilesStat(std::pmr::memory_resource& allocator,
                                                   std::string_view struct_name,
                                                   std::string_view member_name) noexcept;

// The number of a data-file name: leading dots skipped, then the run up to the next "."
// read as an unsigned decimal.
[[nodiscard]] Result<std::uint64_t> fileNumber(std::string_view file_name) noexcept;

// The usable data file (size below usable_limit) with the lowest number, as its entry in the
// map (name and size), or nullptr. The index file and names without a number are never data
// files.
[[nodiscard]] const FileMap::value_type* getFirstUsableFile(const FileMap& map) noexcept;

// Writes "Got file name: {s}\n", then gives the name's number.
[[nodiscard]] Result<std::uint64_t> fileName2Index(std::string_view file_name) noexcept;

// The largest data-file number in the map; 0 when there is none.
[[nodiscard]] std::uint64_t maxFileIndex(const FileMap& map) noexcept;

// ---- Index files --------------------------------------------------------------------------

// Adds `str` as an entry at the end of line `index` (from 1) of the open index file `file`,
// reading from its current position, and first adds every line missing before it, each
// holding only its closing space. Only a closing space is written over. Spare lines (empty or
// a single space) that alone follow the line are dropped, so it is the last line again. When
// anything else follows, the new index is written beside it in the member directory `dir`,
// which this run must hold locked (-1: no lock held), synced and renamed over it. Index 0
// names no line: success, nothing written.
// Errors: OutOfMemory, StreamTooLong, FileTooBig (more missing lines than one write of the
// line buffer holds), the read, seek, truncate and write errors, DirectoryNotLocked (a copy
// needed without the lock), and the errors of the replacement file, its sync and its close.
[[nodiscard]] Result<void> appendToLineAtIndex(std::pmr::memory_resource& allocator, int file,
                                               std::uint64_t index, std::string_view str,
                                               int dir) noexcept;

// Appends "\n " (a new last line holding its closing space) and rewinds to offset 0.
[[nodiscard]] Result<void> openNewIndexLine(int file) noexcept;

// ---- The command --------------------------------------------------------------------------

// Carries out an ADD query whose struct name passed the struct-name test; `toker` stands
// right after the struct name. Rejected input is answered on standard output and returns
// normally; errors that pass up end the run with status 1.
[[nodiscard]] Result<void> parseDataAndAddToFile(std::pmr::memory_resource& allocator,
                                                 std::string_view struct_name,
                                                 tokenizers::Tokenizer& toker) noexcept;

}  // namespace korvane::ADD

// The ADD command: parse and test the member list, build the record, then store one data line
// and one index entry per member, in schema order, and report the identifier. Rejected input
// ends the command normally with a message; failures of opened files end the run. Nothing is
// undone, so the success message is the last thing written and only after every member.
#include "query_functions/ADD.hpp"

#include <fcntl.h>

#include <limits>

#include "platform/buffer.hpp"
#include "platform/files.hpp"
#include "platform/output.hpp"

namespace korvane::ADD {

using tokenizers::Token;
using tokenizers::Tokenizer;

namespace {

// What one member step needs besides its member.
struct Record {
  std::pmr::memory_resource& allocator;
  std::span<char> buffer;  // every path of the command is formatted here, one at a time
  std::string_view struct_name;
  std::string_view uuid_str;
};

// Step outcome: true when stored, false when the step answered with a message and the command
// ends normally.
using Stored = Result<bool>;

Stored answerNotOpened() noexcept {
  TRY(print(std_out, "Error opening data file."));
  return false;
}

Result<void> writeDataLine(const Fd& file, std::string_view uuid_str,
                           std::string_view value) noexcept {
  TRY(print(Writer{file.get()}, "{s} {s}\n", uuid_str, value));
  return {};
}

Result<std::string_view> indexFilePath(const Record& record,
                                       std::string_view member_name) noexcept {
  return bufPrint(record.buffer, index_file_template, record.struct_name, member_name);
}

std::uint64_t sizeOf(const FileMap& map, std::string_view listed_name) noexcept {
  for (const auto& [name, size] : map) {
    if (name.data() == listed_name.data()) return size;
  }
  return 0;
}

Stored appendToUsableFile(const Record& record, std::string_view member_name,
                          std::string_view value, const FileMap& file_map,
                          std::string_view file_name) noexcept {
  const std::uint64_t file_index = TRY(fileName2Index(file_name));
  TRY(print(std_out, "Using file: {s} with a size of {d}\n", file_name,
            sizeOf(file_map, file_name)));

  const std::string_view path =
      TRY(bufPrint(record.buffer, data_file_template, record.struct_name, member_name, file_name));
  auto file = openFile(path.data(), O_RDWR);
  if (!file) return answerNotOpened();
  TRY(seekToEnd(file->get()));
  TRY(writeDataLine(*file, record.uuid_str, value));

  const std::string_view path_to_main = TRY(indexFilePath(record, member_name));
  auto file_main = openFile(path_to_main.data(), O_RDWR);
  if (!file_main) return answerNotOpened();
  TRY(appendToLineAtIndex(record.allocator, file_main->get(), file_index, record.uuid_str));
  return true;
}

Stored appendToNewFile(const Record& record, std::string_view member_name, std::string_view value,
                       const FileMap& file_map) noexcept {
  const std::uint64_t max_index = maxFileIndex(file_map);
  if (max_index == std::numeric_limits<std::uint64_t>::max()) return fail(Error::Overflow);
  const std::uint64_t new_index = max_index + 1;

  const std::string_view new_file_path = TRY(
      bufPrint(record.buffer, new_data_file_template, record.struct_name, member_name, new_index));
  TRY(print(std_out, "new file path: {s}\n", new_file_path));
  // Exclusive and never through a link: a name that exists already holds someone's data.
  auto new_file = openFile(new_file_path.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!new_file) return answerNotOpened();
  TRY(writeDataLine(*new_file, record.uuid_str, value));

  const std::string_view path_to_main = TRY(indexFilePath(record, member_name));
  auto file_main = openFile(path_to_main.data(), O_RDWR);
  if (!file_main) return answerNotOpened();
  TRY(openNewIndexLine(file_main->get()));
  TRY(appendToLineAtIndex(record.allocator, file_main->get(), new_index, record.uuid_str));
  return true;
}

Stored storeMember(const Record& record, std::string_view member_name,
                   std::string_view value) noexcept {
  // The directory stays locked until both files of this member are closed again.
  auto listed = getFilesStat(record.allocator, record.struct_name, member_name);
  if (!listed) {
    TRY(print(std_out, "Error: File stat error"));
    return false;
  }
  const FileMap& file_map = listed->file_map;
  if (const auto file_name = getFirstUsableFile(file_map)) {
    return appendToUsableFile(record, member_name, value, file_map, *file_name);
  }
  return appendToNewFile(record, member_name, value, file_map);
}

std::string_view valueOf(const MemberMap& map, std::string_view member_name) noexcept {
  const auto found = map.entries.find(member_name);
  return found == map.entries.end() ? std::string_view{} : found->second;
}

}  // namespace

Result<void> parseDataAndAddToFile(std::pmr::memory_resource& allocator,
                                   std::string_view struct_name, Tokenizer& toker) noexcept {
  const Token token = toker.next();
  if (token.tag != Token::Tag::l_paren) {
    TRY(print(std_out,
              "Error: Expected ( after the struct name of an ADD command.\nE.g. ADD User (name = "
              "'bob')\n"));
    return {};
  }

  ScratchBuffer scratch(allocator);
  const std::span<char> buffer = TRY(scratch.take(scratch_buffer_size));

  // Every parser failure has been answered (or deliberately not) by the parser itself.
  auto member_map = getMapOfMember(allocator, toker);
  if (!member_map) return {};
  if (!checkIfAllMemberInMap(struct_name, *member_map)) return {};

  UUID::Text uuid_str;
  {
    const auto entity = TRY(createEntityFromMap(allocator, struct_name, *member_map));
    uuid_str = std::get<0>(entity->record)->id.format_uuid();
  }

  const Record record{allocator, buffer, struct_name, uuid_str.view()};
  for (std::string_view member_name : structName2structMembers(struct_name)) {
    const bool stored = TRY(storeMember(record, member_name, valueOf(*member_map, member_name)));
    if (!stored) return {};
  }

  // The record is stored whether or not the user gets to read this.
  (void)print(std_out, "Added new {s} successfully using UUID: {s}\n", struct_name,
              uuid_str.view());
  return {};
}

}  // namespace korvane::ADD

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

// What every member step of one command shares.
struct StoreContext {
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

// The data line goes out in one system call, so a run that dies leaves it whole or not at
// all; only a full disk or a size limit can cut it. A file whose last line was cut (or that
// was written from outside without a final line feed) gets one first, so the new line never
// continues someone else's.
Result<void> writeDataLine(int file, bool after_cut_line, std::string_view uuid_str,
                           std::string_view value) noexcept {
  const std::string_view parts[] = {after_cut_line ? "\n" : "", uuid_str, " ", value, "\n"};
  TRY(writeAllParts(file, parts));
  return {};
}

// Whether the data file, positioned at its end `size`, ends without a line feed.
Result<bool> endsInsideALine(int file, off_t size) noexcept {
  if (size == 0) return false;
  char last = '\n';
  const std::size_t got = TRY(readSomeAt(file, std::span<char>(&last, 1), size - 1));
  return got == 1 && last != '\n';
}

// The directory in which an index may be rebuilt: only one this run holds locked.
int lockedDir(const MemberDirectory& listed) noexcept {
  return listed.locked ? listed.dir.get() : -1;
}

Result<std::string_view> indexFilePath(const StoreContext& context,
                                       std::string_view member_name) noexcept {
  return bufPrint(context.buffer, index_file_template, context.struct_name, member_name);
}

Stored appendToUsableFile(const StoreContext& context, std::string_view member_name,
                          std::string_view value, const MemberDirectory& listed,
                          const FileMap::value_type& usable) noexcept {
  const auto& [file_name, size] = usable;
  const std::uint64_t file_index = TRY(fileName2Index(file_name));
  TRY(print(std_out, "Using file: {s} with a size of {d}\n", file_name, size));

  const std::string_view path = TRY(
      bufPrint(context.buffer, data_file_template, context.struct_name, member_name, file_name));
  auto file = openRegularFile(path.data(), O_RDWR);
  if (!file) return answerNotOpened();
  const off_t end = TRY(seekToEnd(file->get()));
  const bool after_cut_line = TRY(endsInsideALine(file->get(), end));
  TRY(writeDataLine(file->get(), after_cut_line, context.uuid_str, value));

  const std::string_view path_to_main = TRY(indexFilePath(context, member_name));
  auto file_main = openRegularFile(path_to_main.data(), O_RDWR);
  if (!file_main) return answerNotOpened();
  TRY(appendToLineAtIndex(context.allocator, file_main->get(), file_index, context.uuid_str,
                          lockedDir(listed)));
  return true;
}

Stored appendToNewFile(const StoreContext& context, std::string_view member_name,
                       std::string_view value, const MemberDirectory& listed) noexcept {
  const std::uint64_t max_index = maxFileIndex(listed.file_map);
  if (max_index == std::numeric_limits<std::uint64_t>::max()) return fail(Error::Overflow);
  const std::uint64_t new_index = max_index + 1;

  const std::string_view new_file_path = TRY(bufPrint(context.buffer, new_data_file_template,
                                                      context.struct_name, member_name, new_index));
  TRY(print(std_out, "new file path: {s}\n", new_file_path));
  // Exclusive and never through a link: a name that exists already holds someone's data.
  auto new_file = openFile(new_file_path.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!new_file) return answerNotOpened();
  TRY(writeDataLine(new_file->get(), false, context.uuid_str, value));

  const std::string_view path_to_main = TRY(indexFilePath(context, member_name));
  auto file_main = openRegularFile(path_to_main.data(), O_RDWR);
  if (!file_main) return answerNotOpened();
  TRY(openNewIndexLine(file_main->get()));
  TRY(appendToLineAtIndex(context.allocator, file_main->get(), new_index, context.uuid_str,
                          lockedDir(listed)));
  return true;
}

Stored storeMember(const StoreContext& context, std::string_view member_name,
                   std::string_view value) noexcept {
  // The directory stays locked until both files of this member are closed again.
  auto listed = getFilesStat(context.allocator, context.struct_name, member_name);
  if (!listed) {
    TRY(print(std_out, "Error: File stat error"));
    return false;
  }
  if (const auto* usable = getFirstUsableFile(listed->file_map)) {
    return appendToUsableFile(context, member_name, value, *listed, *usable);
  }
  return appendToNewFile(context, member_name, value, *listed);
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

  const StoreContext context{allocator, buffer, struct_name, uuid_str.view()};
  for (std::string_view member_name : structName2structMembers(struct_name)) {
    const bool stored = TRY(storeMember(context, member_name, member_map->valueOf(member_name)));
    if (!stored) return {};
  }

  // The record is stored whether or not the user gets to read this.
  (void)print(std_out, "Added new {s} successfully using UUID: {s}\n", struct_name,
              uuid_str.view());
  return {};
}

}  // namespace korvane::ADD

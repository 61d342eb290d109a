// Names of the errors as the user sees them, the run's error trace, and the short function
// names the end-of-run report gives its places, cut from the compiler's signatures without
// allocating: the report runs after an error, possibly OutOfMemory.
#include "platform/error.hpp"

namespace korvane {

std::string_view errorName(Error error) noexcept {
  switch (error) {
    case Error::AccessDenied: return "AccessDenied";
    case Error::InputOutput: return "InputOutput";
    case Error::NotOpenForWriting: return "NotOpenForWriting";
    case Error::WouldBlock: return "WouldBlock";
    case Error::DeviceBusy: return "DeviceBusy";
    case Error::InvalidArgument: return "InvalidArgument";
    case Error::FileTooBig: return "FileTooBig";
    case Error::NoSpaceLeft: return "NoSpaceLeft";
    case Error::BrokenPipe: return "BrokenPipe";
    case Error::ConnectionResetByPeer: return "ConnectionResetByPeer";
    case Error::DiskQuota: return "DiskQuota";
    case Error::Unexpected: return "Unexpected";
    case Error::NotOpenForReading: return "NotOpenForReading";
    case Error::SystemResources: return "SystemResources";
    case Error::IsDir: return "IsDir";
    case Error::SocketNotConnected: return "SocketNotConnected";
    case Error::ConnectionTimedOut: return "ConnectionTimedOut";
    case Error::Unseekable: return "Unseekable";
    case Error::FileNotFound: return "FileNotFound";
    case Error::NotDir: return "NotDir";
    case Error::SymLinkLoop: return "SymLinkLoop";
    case Error::NameTooLong: return "NameTooLong";
    case Error::PathAlreadyExists: return "PathAlreadyExists";
    case Error::ProcessFdQuotaExceeded: return "ProcessFdQuotaExceeded";
    case Error::SystemFdQuotaExceeded: return "SystemFdQuotaExceeded";
    case Error::ReadOnlyFileSystem: return "ReadOnlyFileSystem";
    case Error::NotRegularFile: return "NotRegularFile";
    case Error::DirectoryNotLocked: return "DirectoryNotLocked";
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::StreamTooLong: return "StreamTooLong";
    case Error::InvalidCharacter: return "InvalidCharacter";
    case Error::Overflow: return "Overflow";
    case Error::RandomSourceUnavailable: return "RandomSourceUnavailable";
    case Error::NotMemberName: return "NotMemberName";
    case Error::NotEqualSign: return "NotEqualSign";
    case Error::NotStringOrNumber: return "NotStringOrNumber";
    case Error::NotComma: return "NotComma";
    case Error::PuttingNull: return "PuttingNull";
    case Error::UnknowStructName: return "UnknowStructName";
  }
  return "Unexpected";
}

void ErrorTrace::reset(TraceFrame origin) noexcept {
  size_ = 0;
  push(origin);
}

void ErrorTrace::push(TraceFrame frame) noexcept {
  if (size_ < capacity) frames_[size_] = frame;
  ++size_;
}

ErrorTrace& errorTrace() noexcept {
  static ErrorTrace trace;
  return trace;
}

namespace {

constexpr bool isIdentifierByte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Just past the bracketed group that opens at `open`: template arguments, a parameter list,
// "(anonymous namespace)", "{anonymous}", "<lambda(int)>". Every kind nests with every other.
std::size_t skipGroup(std::string_view text, std::size_t open) noexcept {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    switch (text[i]) {
      case '(':
      case '[':
      case '{':
      case '<': ++depth; break;
      case ')':
      case ']':
      case '}':
      case '>':
        if (--depth == 0) return i + 1;
        break;
      default: break;
    }
  }
  return text.size();
}

// Just before the parameter list of an operator whose name begins at `at`: the brackets and
// symbols of "operator()", "operator<<" or a conversion's type are part of its name.
std::size_t skipOperatorName(std::string_view text, std::size_t at) noexcept {
  std::size_t i = at + std::string_view("operator").size();
  if (text.substr(i).starts_with("()")) i += 2;
  while (i < text.size() && text[i] != '(') ++i;
  return i;
}

bool operatorAt(std::string_view text, std::size_t at, std::size_t word_start) noexcept {
  constexpr std::string_view word = "operator";
  if (!text.substr(at).starts_with(word)) return false;
  if (at != word_start && text[at - 1] != ':') return false;
  return at + word.size() == text.size() || !isIdentifierByte(text[at + word.size()]);
}

// "decltype(auto)" in a return type opens no parameter list.
bool followsTypeOperator(std::string_view text, std::size_t open) noexcept {
  std::size_t begin = open;
  while (begin > 0 && isIdentifierByte(text[begin - 1])) --begin;
  const std::string_view word = text.substr(begin, open - begin);
  return word == "decltype" || word == "__decltype" || word == "typeof" || word == "__typeof__";
}

}  // namespace

std::string_view shortFunctionName(std::string_view signature) noexcept {
  // The qualified name ends at its parameter list and begins after the last space, "*" or
  // "&" outside brackets before it (the end of the return type, or of "static").
  std::size_t name_start = 0;
  std::size_t name_end = signature.size();
  for (std::size_t i = 0; i < signature.size();) {
    const char c = signature[i];
    if (c == ' ' && signature.substr(i + 1).starts_with("[")) {
      name_end = i;  // "[with T = ...]" or "[T = ...]" after a name without a parameter list
      break;
    }
    if (c == ' ' || c == '*' || c == '&') {
      name_start = ++i;
    } else if (operatorAt(signature, i, name_start)) {
      i = skipOperatorName(signature, i);
      if (i < signature.size()) {
        name_end = i;
        break;
      }
    } else if (c == '(') {
      // "(anonymous namespace)" stands where a name component begins.
      const bool component = i == name_start || signature.substr(0, i).ends_with("::");
      if (!component && !followsTypeOperator(signature, i)) {
        name_end = i;
        break;
      }
      i = skipGroup(signature, i);
    } else if (c == '<' || c == '{' || c == '[') {
      i = skipGroup(signature, i);
    } else {
      ++i;
    }
  }
  std::string_view name = signature.substr(name_start, name_end - name_start);

  // The project's own namespaces say nothing a reader needs; class qualifiers tell apart the
  // many functions of the same name (init, next, write).
  static constexpr std::string_view own_scopes[] = {
      "korvane::", "ADD::",    "GRAB::",        "tokenizers::",
      "parsers::", "detail::", "{anonymous}::", "(anonymous namespace)::",
  };
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (std::string_view scope : own_scopes) {
      if (name.starts_with(scope)) {
        name.remove_prefix(scope.size());
        dropped = true;
      }
    }
  }
  return name.empty() ? signature : name;
}

}  // namespace korvane

// Names of the errors as the user sees them, and the run's error trace.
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

}  // namespace korvane

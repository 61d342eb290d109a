// Counts the reads, status reads and directory listings that the engine's own code asks the
// kernel for. The benchmark binary is linked with --wrap for read, fstatat and syscall, so
// every such call from korvane_core passes through here; the library's callers see no change.
#pragma once

#include <cstdint>

namespace korvane::bench {

struct SyscallCounts {
  std::uint64_t reads = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t status_reads = 0;
  std::uint64_t listings = 0;  // getdents64 calls
};

// The counts since the start of the process; take differences around the code measured.
SyscallCounts syscallCounts() noexcept;

}  // namespace korvane::bench

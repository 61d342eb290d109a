// appendToLineAtIndex on index files of 1 KiB, 1 MiB and 16 MiB, extending the last line as
// every ordinary ADD does. Only the call is timed; between calls the file gets its old bytes
// back. Counters: read(2) calls and bytes read per call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory_resource>
#include <stdexcept>
#include <string>

#include "query_functions/ADD.hpp"
#include "syscall_counter.hpp"

namespace {

constexpr std::string_view some_uuid = "0b8e4a6c-6f2d-4c1e-9a57-3d2f1e0c9b84";
constexpr std::uint64_t entries_per_line = 12;  // a full data file of 43-byte name lines

// An index file of about `size` bytes as ADDs leave it: full lines, then a last line that is
// still taking entries. Gives the number of lines.
std::uint64_t writeIndex(int fd, std::size_t size) {
  std::string line;
  for (std::uint64_t i = 0; i < entries_per_line; ++i) line.append(some_uuid).push_back(' ');
  line.push_back(' ');
  std::string bytes;
  std::uint64_t lines = 0;
  while (bytes.size() + line.size() + 1 < size) {
    if (lines++ > 0) bytes.push_back('\n');
    bytes += line;
  }
  if (lines++ > 0) bytes.push_back('\n');
  // As many entries on the last line as the size leaves room for, at least one.
  const std::size_t room = size > bytes.size() + 1 ? size - bytes.size() - 1 : 0;
  const std::size_t last_entries = std::max<std::size_t>(1, room / (some_uuid.size() + 1));
  for (std::size_t i = 0; i < last_entries; ++i) bytes.append(some_uuid).push_back(' ');
  bytes.push_back(' ');
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot write the index file");
  }
  return lines;
}

// The last line is extended in place, so no replacement file, and no directory, is needed.
constexpr int no_dir = -1;

void BM_AppendToLastIndexLine(benchmark::State& state) {
  char path[] = "/tmp/korvane-index-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(path);
  const std::uint64_t lines = writeIndex(fd, static_cast<std::size_t>(state.range(0)));
  const off_t size = ::lseek(fd, 0, SEEK_END);

  std::pmr::synchronized_pool_resource allocator;
  const auto before = korvane::bench::syscallCounts();
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    const auto start = std::chrono::steady_clock::now();
    auto added = korvane::ADD::appendToLineAtIndex(allocator, fd, lines, some_uuid, no_dir);
    const auto stop = std::chrono::steady_clock::now();
    if (!added) {
      state.SkipWithError("appendToLineAtIndex failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    state.PauseTiming();
    if (::ftruncate(fd, size) != 0 || ::pwrite(fd, " ", 1, size - 1) != 1) {
      state.SkipWithError("cannot restore the index file");
    }
    state.ResumeTiming();
  }
  const auto after = korvane::bench::syscallCounts();
  const auto per_call = benchmark::Counter::kAvgIterations;
  state.counters["reads"] =
      benchmark::Counter(static_cast<double>(after.reads - before.reads), per_call);
  state.counters["read_bytes"] =
      benchmark::Counter(static_cast<double>(after.read_bytes - before.read_bytes), per_call);
  state.counters["file_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(state.iterations() * size);
  ::close(fd);
}
BENCHMARK(BM_AppendToLastIndexLine)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

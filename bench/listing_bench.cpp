// getFilesStat on member directories of 100, 10,000 and 50,000 data files (plus the index
// file), hot in the page cache as they are right after the previous ADD. Counters: status
// reads and getdents64 calls per listing, and files listed per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory_resource>
#include <stdexcept>
#include <string>

#include "query_functions/ADD.hpp"
#include "syscall_counter.hpp"

namespace {

namespace fs = std::filesystem;

constexpr off_t full_data_file_size = 516;  // twelve 43-byte lines

// One prepared tree per directory size, made once and removed when the program ends.
class Trees {
 public:
  ~Trees() {
    std::error_code ignored;
    for (const auto& [files, root] : roots_) fs::remove_all(root, ignored);
  }

  const fs::path& withFiles(std::int64_t files) {
    auto found = roots_.find(files);
    if (found != roots_.end()) return found->second;
    const fs::path root =
        fs::temp_directory_path() /
        ("korvane-listing-bench-" + std::to_string(::getpid()) + "-" + std::to_string(files));
    const fs::path member = root / "Korvane/DATA/User/name";
    fs::create_directories(member);
    touch(member / "main.korvanedata", 0);
    for (std::int64_t n = 1; n <= files; ++n) {
      touch(member / (std::to_string(n) + ".korvanedata"), full_data_file_size);
    }
    return roots_.emplace(files, root).first->second;
  }

 private:
  static void touch(const fs::path& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot create a file");
    ::close(fd);
  }

  std::map<std::int64_t, fs::path> roots_;
};

Trees trees;

void BM_ListMemberDirectory(benchmark::State& state) {
  const fs::path root = trees.withFiles(state.range(0));
  const fs::path previous = fs::current_path();
  fs::current_path(root);  // the store's paths are relative to the working directory

  std::pmr::synchronized_pool_resource allocator;
  const auto before = korvane::bench::syscallCounts();
  for (auto _ : state) {
    auto listed = korvane::ADD::getFilesStat(allocator, "User", "name");
    if (!listed) {
      state.SkipWithError("getFilesStat failed");
      break;
    }
    benchmark::DoNotOptimize(listed->file_map.size());
  }
  const auto after = korvane::bench::syscallCounts();
  fs::current_path(previous);

  const auto per_call = benchmark::Counter::kAvgIterations;
  state.counters["status_reads"] =
      benchmark::Counter(static_cast<double>(after.status_reads - before.status_reads), per_call);
  state.counters["getdents"] =
      benchmark::Counter(static_cast<double>(after.listings - before.listings), per_call);
  state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
}
BENCHMARK(BM_ListMemberDirectory)
    ->Arg(100)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

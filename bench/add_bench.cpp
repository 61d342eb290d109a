// One whole ADD query inside the process (tokenizer, parser, record, the four member steps),
// into a fresh tree and into a tree whose data files still take lines: the engine's own share
// of a run, without starting a process. Between calls the tree gets its old bytes back.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dbengine.hpp"
#include "platform/output.hpp"
#include "syscall_counter.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view query =
    "ADD User (name='bob', email='bob@example.com', age=42, scores=[1 2 3])";
constexpr std::array<std::string_view, 4> members{"name", "email", "age", "scores"};
constexpr std::string_view stored_uuid = "0b8e4a6c-6f2d-4c1e-9a57-3d2f1e0c9b84";

void writeNew(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot write " + path.string());
  }
  ::close(fd);
}

// A tree with `records` (0 or 1) stored records, made as prepare-tree and one ADD would.
// Restoring removes what one more ADD added: a new empty index file rather than one cut back
// to length 0, since ext4 flushes a file cut to 0 bytes on its next close after a write.
class Tree {
 public:
  explicit Tree(int records)
      : root_(fs::temp_directory_path() /
              ("korvane-add-bench-" + std::to_string(::getpid()) + "-" + std::to_string(records))),
        records_(records) {
    for (std::string_view member : members) {
      fs::create_directories(dir(member));
      writeNew(dir(member) / "main.korvanedata",
               records_ ? std::string(stored_uuid) + "  " : std::string());
      if (records_) writeNew(dir(member) / "1.korvanedata", std::string(stored_uuid) + " 1\n");
    }
    fs::create_directories(root_ / "Korvane/DATA/Message/content");
    writeNew(root_ / "Korvane/DATA/Message/content/main.korvanedata", "");
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

  void restore() const {
    for (std::string_view member : members) {
      const fs::path index = dir(member) / "main.korvanedata";
      if (records_ == 0) {
        fs::remove(dir(member) / "1.korvanedata");
        fs::remove(index);
        writeNew(index, "");
      } else {
        fs::resize_file(dir(member) / "1.korvanedata", stored_uuid.size() + 3);
        fs::resize_file(index, stored_uuid.size() + 2);
        const int fd = ::open(index.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::pwrite(fd, " ", 1, static_cast<off_t>(stored_uuid.size()) + 1) != 1) {
          throw std::runtime_error("cannot restore " + index.string());
        }
        ::close(fd);
      }
    }
  }

 private:
  fs::path dir(std::string_view member) const {
    return root_ / "Korvane/DATA/User" / std::string(member);
  }
  fs::path root_;
  int records_;
};

void BM_AddQuery(benchmark::State& state) {
  const Tree tree(static_cast<int>(state.range(0)));
  const fs::path previous = fs::current_path();
  fs::current_path(tree.root());
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const korvane::Writer saved_out = korvane::std_out;
  const korvane::Writer saved_err = korvane::std_err;
  korvane::std_out = korvane::Writer{devnull};
  korvane::std_err = korvane::Writer{devnull};

  const std::string text(query);  // keeps the 0 byte behind the query
  for (auto _ : state) {
    std::pmr::synchronized_pool_resource allocator;  // one per run, as main makes it
    if (!korvane::runQuery(allocator, text)) {
      state.SkipWithError("the ADD failed");
      break;
    }
    state.PauseTiming();
    tree.restore();
    state.ResumeTiming();
  }

  korvane::std_out = saved_out;
  korvane::std_err = saved_err;
  ::close(devnull);
  fs::current_path(previous);
}
BENCHMARK(BM_AddQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// Shared test fixtures: a memory resource that fails on demand, capture of the engine's
// writers, fresh temporary working directories with a prepared data tree, and running the
// real binary with all three streams captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing {

// Counts allocations and makes the k-th one (from 1) and, optionally, every later one fail by
// throwing std::bad_alloc, as an exhausted allocator does. 0 never fails.
class FailingResource : public std::pmr::memory_resource {
 public:
  explicit FailingResource(std::size_t fail_at = 0, bool keep_failing = false)
      : fail_at_(fail_at), keep_failing_(keep_failing) {}

  std::size_t allocations() const { return allocations_; }
  std::size_t failures() const { return failures_; }
  std::size_t outstanding() const { return outstanding_; }
  void failAt(std::size_t k, bool keep_failing = false) {
    fail_at_ = allocations_ + k;
    keep_failing_ = keep_failing;
  }

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::size_t fail_at_;
  bool keep_failing_;
  std::size_t allocations_ = 0;
  std::size_t failures_ = 0;
  std::size_t outstanding_ = 0;
};

// Points std_out and std_err at memory files while alive; restores them afterwards.
class CaptureOutput {
 public:
  CaptureOutput();
  ~CaptureOutput();
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

  std::string out() const;  // everything written to std_out so far
  std::string err() const;  // everything written to std_err so far

 private:
  int out_fd_;
  int err_fd_;
  int saved_out_;
  int saved_err_;
};

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes Korvane/DATA/<struct>/<member>/main.korvanedata (empty) for every member of the
// built-in schema below `root`.
void prepareTree(const std::filesystem::path& root);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Every regular file below `root` (relative path to contents).
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& root);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;     // exit status, or -1 when killed by a signal
  int signal = 0;      // the signal that ended it, or 0
};

struct RunOptions {
  std::optional<std::string> stdout_path;  // e.g. "/dev/full"; default: captured
  bool stdout_closed_pipe = false;         // stdout is a pipe whose reader is gone
  std::optional<std::uint64_t> fsize_limit;  // RLIMIT_FSIZE in the child
  std::vector<std::string> prefix;         // e.g. {"strace", "-f", ...} before the binary
};

// Runs the korvane binary with `args` (the query first) in `cwd`.
RunResult runKorvane(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                     const RunOptions& options = {});
inline RunResult runQuery(const std::filesystem::path& cwd, const std::string& query,
                          const RunOptions& options = {}) {
  return runKorvane(cwd, {query}, options);
}

// The path of the built binary.
std::string korvaneBinary();

}  // namespace korvane::testing

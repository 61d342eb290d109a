// Shared test fixtures: a memory resource that fails on demand (failing_resource.hpp), capture of
// the engine's writers, fresh temporary working directories with a prepared data tree, and running
// the real binary (or any program) with all three streams captured, also under strace and many
// at once; readers of what a run leaves: its identifier, its error line, data-file numbers,
// strace's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/failing_resource.hpp"

namespace korvane::testing {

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

// Points std_out at /dev/full while alive, so every message write fails with NoSpaceLeft.
class FullStdout {
 public:
  FullStdout();
  ~FullStdout();
  FullStdout(const FullStdout&) = delete;
  FullStdout& operator=(const FullStdout&) = delete;

 private:
  int fd_;
  int saved_;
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
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, or 0
};

struct RunOptions {
  std::optional<std::string> stdout_path;    // e.g. "/dev/full"; default: captured
  bool stdout_closed_pipe = false;           // stdout is a pipe whose reader is gone
  std::optional<std::uint64_t> fsize_limit;  // RLIMIT_FSIZE in the child
  std::vector<std::string> prefix;           // e.g. {"strace", "-f", ...} before the binary
};

// Runs the korvane binary with `args` (the query first) in `cwd`.
RunResult runKorvane(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                     const RunOptions& options = {});
// Runs `program` (the program, then its arguments; found on PATH) in `cwd`, as runKorvane runs
// the binary.
RunResult runProgram(const std::filesystem::path& cwd, const std::vector<std::string>& program,
                     const RunOptions& options = {});
inline RunResult runQuery(const std::filesystem::path& cwd, const std::string& query,
                          const RunOptions& options = {}) {
  return runKorvane(cwd, {query}, options);
}

// The path of the built binary.
std::string korvaneBinary();

// The ADD most tests store, and what its answer begins with.
inline const std::string bob = "ADD User (name='bob', email='b', age=10, scores=[1 2])";
inline const std::string success_text = "Added new User successfully using UUID: ";

// The identifier of the success message in `out`, or "" when there is none.
std::string successId(const std::string& out);

// Calls work(i) once for every i below `count`, spread over parallel threads (two to sixteen,
// as the machine has cores), and returns when all calls have.
void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

// The number of the data file that a file name in a member directory names, read by the
// store's own rule (ADD::fileNumber); none for the index file and for names without a number.
// Safe to call from parallel threads.
std::optional<std::uint64_t> dataFileNumber(std::string_view name);

// The first line of the end-of-run report in `err`, "error: Name" without its line feed, or ""
// when there is none.
std::string errorLine(const std::string& err);

// RunOptions::prefix that runs the binary under `strace -f` with `strace_args`.
std::vector<std::string> stracePrefix(std::vector<std::string> strace_args);

// One system call in a log of `strace -f`: its name and everything after its "(", the
// arguments, the closing ")" and the result.
struct StraceCall {
  std::string name;
  std::string args;
};

// The calls of a log, in order. A line that starts no call (a resumed call, a signal, the
// exit) gives none.
std::vector<StraceCall> straceCalls(const std::string& log);

// Why strace cannot serve here (not installed, or not allowed to trace), or none when it can.
std::optional<std::string> straceUnusable();

}  // namespace korvane::testing

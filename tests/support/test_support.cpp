// Fixtures behind test_support.hpp. Children are started so that stdout can be anything a user
// might give the engine: a pipe, /dev/full, a pipe with no reader.
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "dtypes.hpp"
#include "platform/output.hpp"
#include "query_functions/ADD.hpp"

namespace korvane::testing {

namespace {
// Reads with pread at its own offset, so the descriptor's file position, which the writers share,
// stays where the last write left it. That lets a test read mid-capture and go on writing. A file
// of 5000 bytes takes reads of 4096 and 904, then a 0 ends the loop; a read error also ends it,
// with the text gathered so far.
std::string readAllFrom(int fd) {
  std::string text;
  char chunk[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}
}  // namespace

// Just the fd fields of the engine's two writers are swapped, so text sent straight to descriptors
// 1 or 2 is not captured. The writers are shared by the whole process: nested captures must end in
// reverse order of creation, or an outer one's descriptors come back into use after they are
// closed.
CaptureOutput::CaptureOutput()
    : out_fd_(::memfd_create("korvane-out", 0)),
      err_fd_(::memfd_create("korvane-err", 0)),
      saved_out_(std_out.fd),
      saved_err_(std_err.fd) {
  // Checked before the writers are touched, because a constructor that throws gets no destructor
  // call to put them back.
  if (out_fd_ < 0 || err_fd_ < 0) throw std::runtime_error("memfd_create failed");
  std_out.fd = out_fd_;
  std_err.fd = err_fd_;
}

CaptureOutput::~CaptureOutput() {
  // The writers are restored before the memory files are closed, so they never hold a descriptor
  // number that is already free for reuse.
  std_out.fd = saved_out_;
  std_err.fd = saved_err_;
  ::close(out_fd_);
  ::close(err_fd_);
}

std::string CaptureOutput::out() const { return readAllFrom(out_fd_); }
std::string CaptureOutput::err() const { return readAllFrom(err_fd_); }

FullStdout::FullStdout() : fd_(::open("/dev/full", O_WRONLY | O_CLOEXEC)), saved_(std_out.fd) {
  if (fd_ < 0) throw std::runtime_error("cannot open /dev/full");
  std_out.fd = fd_;
}

FullStdout::~FullStdout() {
  std_out.fd = saved_;
  ::close(fd_);
}

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, and path_ is taken from
  // it after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void prepareTree(const std::filesystem::path& root) {
  // The two schema lists run in parallel: entry i of the member list belongs to struct name i.
  for (std::size_t i = 0; i < struct_name_list.size(); ++i) {
    for (std::string_view member : struct_member_list[i]) {
      const auto dir = root / "Korvane" / "DATA" / struct_name_list[i] / member;
      std::filesystem::create_directories(dir);
      // writeFile truncates, so on a tree already in use this empties the index files and leaves
      // the numbered data files alone.
      writeFile(dir / "main.korvanedata", "");
    }
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::string> snapshotTree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  // Iterating a missing directory would throw; a missing root counts as an empty tree instead.
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so symlinks need their own test to be left out.
    if (!entry.is_symlink() && entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).string()] = readFile(entry.path());
    }
  }
  return files;
}

std::string successId(const std::string& out) {
  const auto at = out.find(success_text);
  // 36 is the length of an identifier's text form, 32 hex digits and 4 hyphens. Output that ends
  // sooner gives a shorter string.
  return at == std::string::npos ? "" : out.substr(at + success_text.size(), 36);
}

std::optional<std::uint64_t> dataFileNumber(std::string_view name) {
  if (name == ADD::index_file_name) return std::nullopt;
  // A name without a number fails through the run's one error trace, which is not made for
  // threads: callers on parallel threads take turns.
  static std::mutex trace_lock;
  const std::lock_guard<std::mutex> hold(trace_lock);
  const Result<std::uint64_t> number = ADD::fileNumber(name);
  if (!number) return std::nullopt;
  return *number;
}

std::string errorLine(const std::string& err) {
  const std::size_t at = err.find("error: ");
  // In "x\nerror: NoSpaceLeft\n" the match is at 2 and the line feed at 20, which gives 18
  // characters. Without a line feed the length becomes huge and substr stops at the end of the
  // text.
  return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
}

std::string korvaneBinary() {
  if (const char* override_path = std::getenv("KORVANE_BINARY")) return override_path;
  return KORVANE_BINARY;
}

namespace {

// A run with a file-size limit is forked: spawning has no way to set a limit in the child alone.
pid_t forkChild(const std::filesystem::path& cwd, std::vector<char*>& argv,
                const RunOptions& options, int out_fd, int err_fd) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // From here on only the child runs. It leaves through _exit, so the parent's exit handlers and
  // copied stdio buffers are not run or flushed a second time. Status 126 means the set-up failed,
  // 127 that the exec did.
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  if (options.stdout_path) {
    // Opened after the chdir, so a relative path is resolved against cwd. Without O_CREAT the file
    // must already exist.
    const int fd = ::open(options.stdout_path->c_str(), O_WRONLY);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 1);
  } else {
    ::dup2(out_fd, 1);
  }
  ::dup2(err_fd, 2);
  const int devnull = ::open("/dev/null", O_RDONLY);
  if (devnull >= 0) ::dup2(devnull, 0);
  if (options.fsize_limit) {
    // Soft and hard limit are equal, and the limit survives the exec.
    const rlimit limit{*options.fsize_limit, *options.fsize_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ::signal(SIGPIPE, SIG_DFL);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Every other run is spawned. A fork copies the page tables of this whole multi-threaded
// process, and the copy-on-write faults after it stall every other thread; tests that start
// runs from many threads at once would spend most of their time there. Gives -1 when the
// program cannot be started, which the caller reports as status 127, as a failed exec would.
pid_t spawnChild(const std::filesystem::path& cwd, std::vector<char*>& argv,
                 const RunOptions& options, int out_fd, int err_fd) {
  // File actions run in the child in the order they are added: the directory change comes first,
  // so a relative stdout_path means the same as in forkChild. An action that fails makes the whole
  // spawn fail.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (options.stdout_path) {
    ::posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path->c_str(), O_WRONLY, 0);
  } else {
    ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  }
  ::posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // An ignored signal stays ignored across exec, so SIGPIPE is reset explicitly; a child writing
  // to a closed pipe then meets the default action whatever this process has set.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &default_signals);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

RunResult runKorvane(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                     const RunOptions& options) {
  std::vector<std::string> argv = {korvaneBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(cwd, argv, options);
}

RunResult runProgram(const std::filesystem::path& cwd, const std::vector<std::string>& program,
                     const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these ends out of children that other threads start at the same moment. An
  // inherited write end would hold back end-of-file here until that unrelated child exits.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_strings = options.prefix;
  argv_strings.insert(argv_strings.end(), program.begin(), program.end());
  std::vector<char*> argv;
  // These pointers refer into argv_strings, which must not change until the child has been
  // started.
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // A pipe whose reader is gone before the child starts: its first write meets no reader.
  int dead[2] = {-1, -1};
  if (options.stdout_closed_pipe) {
    if (::pipe2(dead, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::close(dead[0]);
  }
  const int out_fd = options.stdout_closed_pipe ? dead[1] : out_pipe[1];
  const pid_t pid = options.fsize_limit ? forkChild(cwd, argv, options, out_fd, err_pipe[1])
                                        : spawnChild(cwd, argv, options, out_fd, err_pipe[1]);
  // The parent gives up its write ends before reading; while it held one, the loop below would
  // never see end-of-file.
  if (dead[1] >= 0) ::close(dead[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  // Both streams are drained together, since a child blocked on a full stderr pipe would never
  // finish its stdout. There is no time limit: the loop waits until every holder of the write ends
  // has closed them.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char chunk[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN: a hang-up can arrive alone, and the read that
      // follows returns 0 and closes the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream stays in its slot without waking
        // the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Checked this late because the loop also closes the read ends; with no child there is no
  // writer, so it ends at once.
  if (pid < 0) {
    result.status = 127;
    result.err = "cannot start " + argv_strings[0] + "\n";
    return result;
  }
  int wstatus = 0;
  // Waiting comes after draining, as a child stuck on a full pipe would never exit. A wait broken
  // by a signal handler is repeated.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  // hardware_concurrency may return 0, which the lower bound turns into 2.
  const unsigned threads = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // The atomic counter hands out each index once, in no fixed order of completion. With count
      // 3 and two threads, indices 0, 1 and 2 are worked on, and the draws of 3 and 4 end the
      // threads. An exception that leaves work ends the process.
      for (std::size_t i = next++; i < count; i = next++) work(i);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// The sanitizers' own leak check stops the world with ptrace, which strace already holds.
std::vector<std::string> stracePrefix(std::vector<std::string> strace_args) {
  std::vector<std::string> prefix = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f"};
  prefix.insert(prefix.end(), strace_args.begin(), strace_args.end());
  // Ends strace's own options, so what follows is taken as the program to run.
  prefix.push_back("--");
  return prefix;
}

std::vector<StraceCall> straceCalls(const std::string& log) {
  std::vector<StraceCall> calls;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // "<pid> name(args) = result", the pid padded with spaces.
    const std::size_t call_at = line.find_first_not_of(' ', line.find(' '));
    if (call_at == std::string::npos) continue;
    const std::string_view rest = std::string_view(line).substr(call_at);
    // A call split by another thread's output was already counted at its "<unfinished ...>" line,
    // so its "<... read resumed>" line is dropped.
    if (rest.starts_with("<...") || rest.starts_with("---") || rest.starts_with("+++")) continue;
    const std::size_t paren = rest.find('(');
    if (paren == std::string_view::npos) continue;
    // "12 close(3) = 0" gives the name "close" and the args "3) = 0".
    calls.push_back({std::string(rest.substr(0, paren)), std::string(rest.substr(paren + 1))});
  }
  return calls;
}

std::optional<std::string> straceUnusable() {
  bool found = false;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (!dir.empty() && ::access((std::filesystem::path(dir) / "strace").c_str(), X_OK) == 0) {
        found = true;
      }
    }
  }
  if (!found) return "strace is not installed";
  TempDir dir;
  RunOptions options;
  options.prefix = stracePrefix({"-o", "/dev/null"});
  // Being installed is not enough, as tracing may be forbidden, so one real run is traced in an
  // empty directory. It must end with status 0 and print something.
  const RunResult probe = runQuery(dir.path(), "UPDATE", options);
  if (probe.status != 0 || probe.out.empty()) {
    return "strace cannot trace here (status " + std::to_string(probe.status) + "): " + probe.err;
  }
  return std::nullopt;
}

}  // namespace korvane::testing

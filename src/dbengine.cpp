// The korvane program: one query from the first argument, one answer, one exit status.
// Status 0 when the query ran or was rejected with a message; 1 when an error ends the run.
#include "dbengine.hpp"

#include <csignal>
#include <memory_resource>
#include <string_view>

#include "platform/output.hpp"

int main(int argc, char** argv) {
  // A closed pipe and a file-size limit must arrive as BrokenPipe and FileTooBig, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  std::pmr::synchronized_pool_resource allocator;

  if (argc < 2) {
    // A failed write of the usage changes nothing: the status says it all the same.
    (void)korvane::print(
        korvane::std_err,
        "usage: korvane QUERY\n"
        "  e.g. korvane \"ADD User (name='bob', email='b', age=10, scores=[1 2])\"\n");
    return 1;
  }
  const std::string_view null_term_query_str(argv[1]);

  if (auto ran = korvane::runQuery(allocator, null_term_query_str); !ran) {
    korvane::reportError(ran.error());
    return 1;
  }
  return 0;
}

// The scaling benchmark writes its large data trees directly instead of growing them by ADDs.
// This runs its own check against the built binary: a tree grown by real ADDs, record by record,
// must equal the generated one byte for byte, and one more ADD must answer and write the same
// into both. A generator that drifts from the engine would make every measured number wrong.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

TEST(BenchGenerator, GeneratedTreesMatchTreesGrownByAdds) {
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not installed; the generator is a python3 script";
  }
  TempDir scratch;
  const std::string log = (scratch.path() / "check.log").string();
  // 40 records move every member directory past several data-file boundaries.
  const std::string command = "python3 '" + std::string(KORVANE_SOURCE_DIR) +
                              "/bench/add-scaling' --check 40 --binary '" + korvaneBinary() +
                              "' >'" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << readFile(log);
  EXPECT_NE(readFile(log).find("generator check: passed"), std::string::npos) << readFile(log);
}

}  // namespace
}  // namespace korvane::testing

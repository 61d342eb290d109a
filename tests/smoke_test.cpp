// The binary starts and answers the schema query.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace korvane::testing {
namespace {

TEST(Smoke, NoQueryArgumentGivesUsageAndStatusOne) {
  TempDir dir;
  const RunResult r = runKorvane(dir.path(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: korvane QUERY\n");
}

}  // namespace
}  // namespace korvane::testing

// The peer stand-in refuses a port it cannot use rather than listening on
// or sending to the port a larger number wraps around to.
#include <gtest/gtest.h>

#include "run_tool.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

TEST(PeerPortTest, APortOutsideTheRangeIsRefused) {
  const test::TempDir dir("peerport");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"serve", "panel", "99999"}, "peer: the port must be a whole number from 0 to 65535, not '99999'\n"},
      {{"serve", "panel", "-1"}, "peer: the port must be a whole number from 0 to 65535, not '-1'\n"},
      {{"serve", "panel", "51x"}, "peer: the port must be a whole number from 0 to 65535, not '51x'\n"},
      {{"send", "localhost", "70000", "x"}, "peer: the port must be a whole number from 1 to 65535, not '70000'\n"},
      {{"send", "localhost", "0", "x"}, "peer: the port must be a whole number from 1 to 65535, not '0'\n"},
  };
  for (const Case& c : cases) {
    const test::ToolResult r = test::RunTool("peer", c.args, dir.String());
    EXPECT_EQ(r.exitCode, 2) << c.args[2];
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace zid

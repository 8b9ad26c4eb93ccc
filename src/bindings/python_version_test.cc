/*
 * Tests the version check for one built-for version, "3.11", against full interpreter strings, a
 * bare or suffixed version, a longer or shorter minor number, another major version and an empty
 * string, and checks the exact message text.
 */
#include "bindings/python_version.h"

#include "gtest/gtest.h"

namespace orvik {
namespace bindings {
namespace {

TEST(PythonVersionTest, AcceptsOnlyTheVersionBuiltFor) {
  struct Case {
    const char* running;
    bool matches;
  };
  const Case cases[] = {
      {"3.11.2 (main, Mar 13 2023, 12:18:29) [GCC 12.2.0]", true},
      {"3.11", true},
      {"3.11+ (heads/3.11:abc)", true},
      {"3.110.0", false},
      {"3.1.4", false},
      {"3.12.1 (main)", false},
      {"2.7.18 (default)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Streaming c.running names the failing case in the test output.
    EXPECT_EQ(PythonVersionMatches("3.11", c.running), c.matches) << c.running;
  }
}

TEST(PythonVersionTest, MismatchMessageNamesBothVersions) {
  EXPECT_EQ(PythonVersionMismatchMessage("3.11", "3.12.1 (main)"),
            "Python version mismatch: module was compiled for Python 3.11, "
            "but the interpreter version is incompatible: 3.12.1 (main).");
}

}  // namespace
}  // namespace bindings
}  // namespace orvik

// File-name patterns.
#include "platform/wildcard.h"

#include <gtest/gtest.h>

namespace ravlen::platform {
namespace {

// Patterns are split at ';' with blanks trimmed and matched against the whole name, ignoring case.
// '*' matches any run, even an empty one, and '?' matches exactly one character. An empty or blank
// pattern list matches every name, and "*.*" matches a name with no dot.
TEST(WildcardTest, PatternsMatchAsWindowsFileListsDo) {
  struct Case {
    const char* name;
    const char* patterns;
    bool matches;
  } cases[] = {
      {"Win_node1", "Win_*;grp_*;0.0.0.0", true},
      {"win_NODE1", "Win_*;grp_*;0.0.0.0", true},
      {"GRP_all", "Win_*;grp_*;0.0.0.0", true},
      {"0.0.0.0", "Win_*;grp_*;0.0.0.0", true},
      {"0.0.0.01", "Win_*;grp_*;0.0.0.0", false},
      {"xWin_", "Win_*;grp_*;0.0.0.0", false},
      {"Win", "Win_*", false},
      {"Win_", "Win_*", true},
      {"a.bmp", "*.bmp", true},
      {"a.bmp.bak", "*.bmp", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbbc", "a*b*c", true},
      {"abbb", "a*b*c", false},
      {"noext", "*.*", true},
      {"any", "", true},
      {"any", " ; ", true},
      {"x.bmp", " *.gif ; *.BMP ", true},
      {"x.bmp", "*.gif", false},
      {"", "*", true},
      {"", "?", false},
  };
  for (const Case& c : cases) {
    // The message shows both the name and the pattern list, since several cases share a name.
    EXPECT_EQ(MatchesPatterns(c.name, c.patterns), c.matches)
        << "name '" << c.name << "' patterns '" << c.patterns << "'";
  }
}

}  // namespace
}  // namespace ravlen::platform

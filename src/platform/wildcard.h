// File-name patterns as Windows file lists take them.
#pragma once

#include <string_view>

namespace ravlen::platform {

// True when `name` matches one of the ";"-separated `patterns`. In a pattern "*"
// stands for any run of characters (also none) and "?" for exactly one; everything
// else compares without regard to letter case. Blanks around each pattern are
// ignored, "*.*" matches every name (with or without a dot), and a text holding no
// pattern at all matches every name, as a file list's default does.
bool MatchesPatterns(std::string_view name, std::string_view patterns);

// One pattern, as above.
bool MatchesPattern(std::string_view name, std::string_view pattern);

}  // namespace ravlen::platform

// Upper-casing as the cluster's programs compare names and keys: the letters a to z
// alone, every other byte as it is (texts are single-byte code-page strings).
#pragma once

#include <string>
#include <string_view>

namespace ravlen::text {

std::string UpperAscii(std::string_view text);

}  // namespace ravlen::text

/*
 * Returns a copy of the text with only the bytes a to z upper-cased.
 */
#include "text/upper_case.h"

namespace ravlen::text {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside a to z, including any above 127, are left unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace ravlen::text

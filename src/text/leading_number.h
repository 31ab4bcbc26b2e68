// The rule by which every number is read from a text (point labels, candidate
// entries, serial numbers), and the rounding that turns such a number into a whole
// one. A module of its own below the route core and the databank, which both use it.
#pragma once

#include <string_view>

namespace ravlen::Declarations {

// The number a text begins with (blanks, tabs and line feeds skipped anywhere, also
// between digits; optional sign, digits, "." fraction, E/D exponent); 0 when the text
// does not begin with a number. Never fails; huge exponents give +-inf.
double LeadingNumber(std::string_view text);

// Rounds to the nearest whole number, halves to the even neighbour.
double RoundHalfEven(double value);

}  // namespace ravlen::Declarations

// Prints the folder and the name of its own executable as the platform layer sees
// them ("<folder>|<name>"), for the tests of programs started through a link.
#include <iostream>

#include "platform/env.h"

int main() {
  ravlen::platform::Env& env = ravlen::platform::DefaultEnv();
  std::cout << env.ExecutableFolder() << "|" << env.ExecutableName();
  return 0;
}

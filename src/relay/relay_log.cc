#include "relay/relay_log.h"

#include <iostream>

#include "databank/trace.h"

namespace ravlen::relay {

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

void RelayLog::Write(const std::string& line) {
  std::cerr << "ravlen-relay: " << line << std::endl;
  if (!path_.empty()) Data::WriteUseLog(path_, line);
}

}  // namespace ravlen::relay

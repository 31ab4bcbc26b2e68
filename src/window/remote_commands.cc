/*
 * Turns a remote message into an upper-cased command word and argument, and matches a name
 * argument against point labels in that same form. Map names compare the same way.
 */
#include "window/remote_commands.h"

#include "route/labels.h"
#include "route/tour_search.h"

namespace ravlen {

std::string CommandForm(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  // This cannot fail, since a non-space byte exists: "  add " gives "add".
  std::string form(text.substr(first, text.find_last_not_of(' ') - first + 1));
  for (char& c : form) {
    // Only ASCII letters change, so a name holding Latin-1 accented letters must match byte for
    // byte.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return form;
}

RemoteCommand SplitCommand(const std::string& message) {
  const std::size_t comma = message.find(',');
  if (comma == std::string::npos) return {CommandForm(message), ""};
  return {CommandForm(std::string_view(message).substr(0, comma)),
          CommandForm(std::string_view(message).substr(comma + 1))};
}

int FindByName(const TextList& points, const std::string& argument) {
  for (int i = 0; i < points.Count(); ++i) {
    // Both sides are in CommandForm, so the argument "HOME" finds a point named " home". The first
    // match wins.
    if (CommandForm(Declarations::LabelName(points.At(i))) == argument) return i;
  }
  return -1;
}

bool SameMapName(std::string_view a, std::string_view b) {
  return CommandForm(a) == CommandForm(b);
}

std::string HelpText() {
  return std::string("User: ") + kCaption + "\r\n" +
         "Ravlen: Add, X###Y### aPointName\r\n"
         "Ravlen: Remove, aPointName\r\n"
         "Ravlen: Select, aPointName\r\n"
         "Ravlen: Load, aBMPfilename\r\n";
}

}  // namespace ravlen

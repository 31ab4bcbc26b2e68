// The parts of the remote point commands that need no window: how a message splits
// into command word and argument, which entry a name argument names, and the help
// text.
#pragma once

#include <string>
#include <string_view>

#include "route/text_list.h"

namespace ravlen {

struct RemoteCommand {
  // The text before the first ",", spaces removed at both ends and upper-cased; the
  // whole message when it holds no ",".
  std::string word;
  // The text after the first ",", treated the same way; empty without a ",".
  std::string argument;
};

// Only spaces are removed: a line break stays part of the word or the argument.
RemoteCommand SplitCommand(const std::string& message);

// Spaces removed at both ends and letters a to z upper-cased (other bytes stay): the
// form in which command words, arguments and names compare.
std::string CommandForm(std::string_view text);

// The position of the first entry whose name (the label's text after its first blank,
// the whole label when it has none) in CommandForm equals `argument`; -1 when none.
int FindByName(const TextList& points, const std::string& argument);

// Whether two map file names are the same without regard to case (and to spaces at
// their ends).
bool SameMapName(std::string_view a, std::string_view b);

// The five lines of the answer to "?", each followed by CR LF.
std::string HelpText();

}  // namespace ravlen

// What an entry of the PO input queue asks the relay to do, read from its text alone.
#pragma once

#include <string>
#include <string_view>

namespace ravlen::relay {

enum class OrderKind {
  kSendTo,     // "SENDTO [node] text": deliver text to another node
  kDoRavlen,   // "DO Ravlen: text": text for this node's own program
  kOther,      // any other order ("DO Shell: ...", "DO User:!!", ...): not ours
  kMalformed,  // a "SENDTO" line that names no usable node
};

struct Order {
  OrderKind kind = OrderKind::kOther;
  std::string source;       // the entry's source address ("0.0.0.0" when it has none)
  std::string destination;  // kSendTo: the node named in brackets
  std::string text;         // kSendTo: the text after "] "; kDoRavlen: after "DO Ravlen: "
  std::string first_line;   // the order line, for the log
};

// Reads an entry's text as ReadTopEntry gives it (every line followed by CR LF): an
// optional source line, then the order line and any further lines of its text. The
// further lines stay part of `text`; one line end at the end of the entry is not.
Order ParseOrder(const std::string& entry_text);

// A name a node may carry: it is a file name in the cluster nodes folder, a level of
// a broker topic and the bracketed destination of a SENDTO line, so it is 1 to 128
// printable characters without \ / : * ? " < > | [ ] + # = ; and not "." or "..".
bool IsValidNodeName(std::string_view name);

// Why `text`, appended to a queue as the body of an entry under a source line, would
// not read back as that one entry with that source; empty when it would. Judged by the
// queue reader's own rules (a line ends at CR LF or a lone CR, never at a lone LF):
//   - a line of the text that begins with "---" ends the entry there and begins
//     another, whose first line (a source line, say) the text chooses;
//   - a body whose first line, as the receiver finds it (the spaces and one line end in
//     front of it taken off), begins with "SET SOURCE" names a second source.
std::string_view QueueTextProblem(std::string_view text);

// Whether `source` may stand on a text that this node's own program gets from this
// node: no particular node ("0.0.0.0", or none) or this node itself (its name in any
// case, as node names compare). A program of the node that names another node there
// would pass its text off as that node's.
bool IsLocalSource(std::string_view source, std::string_view node);

}  // namespace ravlen::relay

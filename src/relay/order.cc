/*
 * Reads a queue entry's text into an Order and checks names, bodies and sources against the queue
 * reader's rules. ParseOrder takes the source line off, drops one final CR LF, and chooses the
 * kind by how the body starts, compared exactly, case included. A SENDTO body goes on to
 * SendToOrder for its bracketed node and its text.
 */
#include "relay/order.h"

#include <algorithm>

#include "messaging/file.h"
#include "messaging/queue_text.h"
#include "text/upper_case.h"

namespace ravlen::relay {

namespace {

constexpr std::string_view kSendTo = "SENDTO [";
constexpr std::string_view kDoRavlen = "DO Ravlen: ";
constexpr std::size_t kMaxNodeName = 128;

std::string_view FirstLine(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

Order SendToOrder(Order order, std::string_view body) {
  const std::size_t close = body.find(']');
  const std::size_t line_end = body.find_first_of("\r\n");
  // The ']' must stand on the first line; with no line end at all, line_end is npos and any ']'
  // passes. "SENDTO [a\r\n]b" is malformed.
  if (close == std::string_view::npos || close > line_end) {
    order.kind = OrderKind::kMalformed;
    return order;
  }
  order.destination = std::string(body.substr(kSendTo.size(), close - kSendTo.size()));
  std::string_view text = body.substr(close + 1);
  // Only one space is taken: "SENDTO [B]  hi" gives the text " hi".
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  order.text = std::string(text);
  order.kind = IsValidNodeName(order.destination) ? OrderKind::kSendTo : OrderKind::kMalformed;
  return order;
}

}  // namespace

Order ParseOrder(const std::string& entry_text) {
  File::SourcedText sourced = File::SplitSource(entry_text);
  std::string_view body = sourced.Body;
  // Without a source line the body is the text as read, its last line end included;
  // SplitSource takes that off a body that follows a source line.
  const bool has_source_line = sourced.Body.size() != entry_text.size();
  if (!has_source_line && body.size() >= 2 && body.substr(body.size() - 2) == File::kLineEnd) {
    body.remove_suffix(2);
  }
  Order order;
  order.source = sourced.Source;
  order.first_line = std::string(FirstLine(body));
  if (body.substr(0, kSendTo.size()) == kSendTo) return SendToOrder(std::move(order), body);
  if (body.substr(0, kDoRavlen.size()) == kDoRavlen) {
    order.kind = OrderKind::kDoRavlen;
    order.text = std::string(body.substr(kDoRavlen.size()));
  }
  return order;
}

bool IsValidNodeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNodeName || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    // Control characters and DEL are refused; bytes above 0x7F pass.
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("\\/:*?\"<>|[]+#=;").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return name.front() != ' ' && name.back() != ' ';
}

std::string_view QueueTextProblem(std::string_view text) {
  bool separator = false;
  // The walk stops at the first separator line, so separator ends true only when one was found.
  File::ForEachLine(text, [&](std::string_view line, std::size_t) {
    separator = File::IsSeparatorLine(line);
    return !separator;
  });
  if (separator) return "a line of the text begins with ---";
  // The receiver takes the spaces off the body's front and then one line end (the
  // reader has made a lone CR one).
  std::string_view first = text.substr(std::min(text.find_first_not_of(' '), text.size()));
  if (first.starts_with(File::kLineEnd)) {
    first.remove_prefix(File::kLineEnd.size());
  } else if (first.starts_with('\r')) {
    first.remove_prefix(1);
  }
  constexpr std::string_view kSourceWord = "SET SOURCE";
  // Compared upper-cased, so "set source" counts too.
  if (text::UpperAscii(first.substr(0, kSourceWord.size())) == kSourceWord) {
    return "the text begins with a source line of its own";
  }
  return {};
}

bool IsLocalSource(std::string_view source, std::string_view node) {
  // Node names compare without regard to ASCII case: "node1" matches "NODE1".
  return source.empty() || source == "0.0.0.0" ||
         text::UpperAscii(source) == text::UpperAscii(node);
}

}  // namespace ravlen::relay

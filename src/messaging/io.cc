// The IO module: messages to the shell and the next message from our own queues.
#include "messaging/io.h"

#include <optional>
#include <string>

#include "databank/data.h"
#include "messaging/file.h"
#include "platform/env.h"
#include "registry/locator_keys.h"

namespace ravlen::IO {

std::string LastSource;

namespace {

constexpr const char* kNoSource = "0.0.0.0";
constexpr const char* kPing = "!";
constexpr const char* kPingReply = "User:!!";

// Empty entries (two separator lines in a row) that one Receive drops on its way to a
// message; the rest wait for the next call, so that no call runs long.
constexpr int kMaxEmptyEntriesPerCall = 64;

// The queue kind word of Receive; nullptr for a kind that names no queue.
const char* KindWord(std::int32_t kind) {
  switch (kind) {
    case 0: return "interface";
    case 1: return "outbox";
    default: return nullptr;
  }
}

std::string TrimSpaces(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string DefaultQueueName(const std::string& program, const std::string& kind_word) {
  return Data::AppFolder + "\\" + TrimSpaces(program) + "." + kind_word + ".POF";
}

bool HoldsAnything(const std::string& queue) {
  platform::Env& env = platform::Current();
  const std::string path = File::ResolveQueuePath(queue);
  return env.FileExists(path) && env.FileLength(path) > 0;
}

// The text of the next non-empty entry, removed from the queue; empty when the queue
// has none or when the top entry could not be removed (it then stays at the top and is
// taken by a later call, so that no message is acted on twice).
std::string TakeNextText(const std::string& queue) {
  for (int dropped = 0; dropped < kMaxEmptyEntriesPerCall; ++dropped) {
    const std::string top = File::ReadTopEntry(queue);
    if (top.empty() && !HoldsAnything(queue)) return "";
    std::optional<std::string> taken = File::TakeTopEntry(queue);
    if (!taken) return "";
    if (!taken->empty()) return *taken;
  }
  return "";
}

}  // namespace

void NoteRefused(const std::string& what) {
  File::NoteInTrace(what);
  platform::ReportProblem(what);
}

void Send(const std::string& source, const std::string& destination, const std::string& text) {
  const std::string from = source.empty() ? kNoSource : source;
  const std::string queue = Data::Query(STATUS::kLocator, STATUS::kPoInputKey);
  const std::string line = destination.empty() || destination == kNoSource
                               ? "DO " + text
                               : "SENDTO [" + destination + "] " + text;
  File::AppendEntry(queue, File::WrapSource(from, line));
}

void SendShellCommand(const std::string& return_text, const std::string& source,
                      std::int32_t code, const std::string& argument) {
  std::string text;
  switch (code) {
    case 1: text = "Shell: IP," + argument; break;
    case 2: text = "Shell: Please synchronize"; break;
    case 3: text = "Shell: Send ID"; break;
    case 4: text = "Shell: Send ID List"; break;
    case 5: text = "Shell: ID," + argument; break;
    case 6: text = "Shell: Remove," + argument; break;
    case 7: text = "Shell: Status," + argument; break;
    case 8: text = "Shell: Return, " + return_text + ": Echo reply"; break;
    case 9: text = "Shell: ZOR Plug," + argument; break;
    default: break;
  }
  Send(source, kNoSource, text);
}

std::string Receive(const std::string& program, std::int32_t kind) {
  platform::ScopedWaitLimit limit(platform::kDefaultWaitMs);
  const char* kind_word = KindWord(kind);
  std::string text;
  if (kind_word != nullptr) {
    const std::string key = STATUS::QueueKey(program, kind_word);
    const std::string queue = Data::Query(STATUS::kLocator, key);
    if (queue.empty()) {
      // Registered now, read from the next call on.
      Data::Set(STATUS::kLocator, key, DefaultQueueName(program, kind_word));
    } else {
      text = TakeNextText(queue);
    }
    if (text.size() > kMaxMessageBytes) {
      NoteRefused("Refused a message of " + std::to_string(text.size()) + " bytes from " +
                  queue + " (more than " + std::to_string(kMaxMessageBytes) + ")");
      text.clear();
    }
  }
  File::SourcedText message = File::SplitSource(text);
  LastSource = message.Source;
  if (message.Body == kPing) Send("", LastSource, kPingReply);
  return message.Body;
}

}  // namespace ravlen::IO

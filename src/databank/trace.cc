#include "databank/trace.h"

#include "databank/data.h"
#include "databank/databank_io.h"
#include "databank/text_forms.h"
#include "databank/text_rules.h"
#include "platform/env.h"

namespace ravlen::Data {

namespace {

// "MM-DD-YYYY HH:MM:SS| " and the text: one line of either log. Date and time come
// from one reading of the clock, so a line written at midnight cannot mix two days.
std::string LogLine(const std::string& text) {
  platform::LocalTime now = platform::Current().Now();
  return DateText(now) + " " + TimeText(now) + "| " + text;
}

}  // namespace

void WriteTrace(const std::string& text) {
  internal::AppendToFile(platform::Current().ExecutableFolder() + "\\Database_IO.log",
                         LogLine(text), nullptr);
}

void WriteUseLog(const std::string& log_name, const std::string& text) {
  std::string path = ResolveFilePath(log_name);
  if (path.find('.') == std::string::npos) path += ".log";
  AppendLine(path, LogLine(text));
}

void AppendLine(const std::string& file_name, const std::string& line) {
  internal::AppendToFile(ResolveFilePath(file_name), line, nullptr);
}

}  // namespace ravlen::Data

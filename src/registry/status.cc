// The STATUS module: program records in the status databank, found through the locator.
#include "registry/status.h"

#include <string>

#include "databank/data.h"
#include "platform/env.h"
#include "registry/login_forms.h"
#include "text/upper_case.h"

namespace ravlen::STATUS {

std::string StatusPath;

namespace {

constexpr const char* kRunning = " running";
constexpr const char* kLastLoginDate = " last login date (DDMMMYYYY)";
constexpr const char* kLastLoginTime = " last login time (HH:MM:SS)";
constexpr const char* kPath = " path";
constexpr const char* kLocalId = "Local ID";

std::string Trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool EndsWithExe(const std::string& text) {
  return text.size() > 4 && text::UpperAscii(text.substr(text.size() - 4)) == ".EXE";
}

// The process start splits a command line at blanks. A stored command that is one
// program path with blanks in it (AppFolder under "C:\Program Files", say) is quoted so
// that it stays one word; a command that already has quotes, or whose words are not
// one existing program, goes as it is.
std::string QuotedWhenOnePath(const std::string& command_line) {
  if (command_line.find(' ') == std::string::npos ||
      command_line.find('"') != std::string::npos) {
    return command_line;
  }
  platform::Env& env = platform::Current();
  const bool one_program =
      env.FileExists(command_line) ||
      (EndsWithExe(command_line) &&
       env.FileExists(command_line.substr(0, command_line.size() - 4)));
  return one_program ? "\"" + command_line + "\"" : command_line;
}

// AppFolder \ the executable's file name without its extension, then ".EXE".
std::string StartCommand() {
  std::string name = platform::Current().ExecutableName();
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return Data::AppFolder + "\\" + name + ".EXE";
}

}  // namespace

void LocateStatus() {
  StatusPath = Data::Query(kLocator, kStatusKey);
  if (!StatusPath.empty()) return;
  StatusPath = Data::TempFolder + "\\STATUS";
  Data::Set(kLocator, kStatusKey, StatusPath);
}

void Login(const std::string& program) {
  const platform::LocalTime now = platform::Current().Now();
  Data::Set(StatusPath, program + kRunning, "Yes");
  Data::Set(StatusPath, program + kLastLoginDate, LoginDateText(now));
  Data::Set(StatusPath, program + kLastLoginTime, LoginTimeText(now));
  Data::Set(StatusPath, program + kPath, StartCommand());
}

void Logout(const std::string& program) { Data::Set(StatusPath, program + kRunning, "No"); }

void SetProperty(const std::string& program, const std::string& property,
                 const std::string& value) {
  Data::Set(StatusPath, program + " " + property, value);
}

std::string GetProperty(const std::string& program, const std::string& property) {
  return Data::Query(StatusPath, program + " " + property);
}

std::string LocalId() { return Data::Query(StatusPath, kLocalId); }

bool IsRunning(const std::string& program) {
  return text::UpperAscii(Trim(Data::Query(StatusPath, program + kRunning))) == "YES";
}

// The platform's process start runs the program named by the first word directly, with
// no shell in between, so nothing in the stored text is interpreted beyond the split
// into words.
void Launch(const std::string& program, std::int32_t window_style) {
  const std::string command_line = ProgramPath(program);
  if (command_line.empty()) return;
  platform::Current().StartProcess(QuotedWhenOnePath(command_line), window_style);
}

void LaunchIfNotRunning(const std::string& program, std::int32_t window_style) {
  if (!IsRunning(program)) Launch(program, window_style);
}

std::string LastLoginDate(const std::string& program) {
  return Data::Query(StatusPath, program + kLastLoginDate);
}

std::string LastLoginTime(const std::string& program) {
  return Data::Query(StatusPath, program + kLastLoginTime);
}

std::string ProgramPath(const std::string& program) {
  return Data::Query(StatusPath, program + kPath);
}

}  // namespace ravlen::STATUS

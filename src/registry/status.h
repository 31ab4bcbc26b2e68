// The STATUS module: finds the status databank through the locator and keeps each
// program's record in it (running flag, last login, start command, own properties).
#pragma once

#include <cstdint>
#include <string>

#include "registry/locator_keys.h"

namespace ravlen::STATUS {

// Full path of the status databank; empty until LocateStatus has run.
extern std::string StatusPath;

// StatusPath := the locator's "STATUS", else TempFolder + "\STATUS", registered.
void LocateStatus();
void Login(const std::string& program);
void Logout(const std::string& program);
void SetProperty(const std::string& program, const std::string& property,
                 const std::string& value);
std::string GetProperty(const std::string& program, const std::string& property);
std::string LocalId();
bool IsRunning(const std::string& program);
void Launch(const std::string& program, std::int32_t window_style);
void LaunchIfNotRunning(const std::string& program, std::int32_t window_style);
std::string LastLoginDate(const std::string& program);
std::string LastLoginTime(const std::string& program);
std::string ProgramPath(const std::string& program);

}  // namespace ravlen::STATUS

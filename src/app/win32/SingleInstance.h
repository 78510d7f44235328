// One agent per settings file. The first start holds a named mutex made from the settings file's
// path and gives its window a class named the same way; a second start finds that window, lets
// it come to the front, asks it to and ends.
#pragma once

#include <chrono>
#include <string>

#include "app/win32/Win32.h"

namespace velarix {

// The name both the mutex and the window class take for the settings file at settings_path: the
// same for every spelling of the path that names the same file (letter case, "/" or "\", "."
// and "..").
std::wstring InstanceName(const std::string& settings_path);

// The message that asks the first agent's window to come to the front.
UINT ActivationMessage();

// The name of the message that asks every agent started from program_folder to end as "Sair"
// ends it: the installer sends it before it replaces or removes the program. The same for every
// spelling of the folder, with or without its last separator (registered names match in any
// case).
std::wstring ExitRequestName(const std::string& program_folder);

class SingleInstance {
 public:
  explicit SingleInstance(const std::string& settings_path);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when no other agent holds this settings file.
  bool First() const { return first_; }
  // The class of the window through which a second start reaches this one.
  const std::wstring& WindowClass() const { return name_; }
  // For a second start: the first agent's window is asked to come to the front. Its window may
  // still be on its way, so it is looked for until wait has passed. False when none answered.
  bool ActivateFirst(std::chrono::milliseconds wait) const;

 private:
  std::wstring name_;
  HANDLE mutex_ = nullptr;
  bool first_ = false;
};

}  // namespace velarix

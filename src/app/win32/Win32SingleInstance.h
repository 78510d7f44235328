// One agent per settings file in a session, in Win32. The agent that takes the key holds a named
// mutex made from the settings file's path and gives its window a class named the same way; a
// second start finds that window, lets it come to the front and asks it to.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/ProgramLifetime.h"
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

class Win32SingleInstance : public SingleInstance {
 public:
  Win32SingleInstance() = default;
  ~Win32SingleInstance() override;
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

  // The first agent's window may still be on its way, so it is looked for until wait has passed;
  // found, it has 5 s more to answer unless Windows finds it hung. Without a mutex there is
  // nothing to hand over to: the start goes on.
  Outcome HandOver(const std::string& key, std::chrono::milliseconds wait,
                   bool show_window) override;
  // 0: a second start deals with the first one's window, not its process.
  std::int64_t HolderPid() const override { return 0; }
  Scope KeyScope() const override { return Scope::kSettingsFile; }

  // After HandOver: the class of the window through which a second start reaches this one.
  const std::wstring& WindowClass() const { return name_; }

 private:
  bool ActivateFirst(std::chrono::milliseconds wait, bool show_window) const;

  std::wstring name_;
  HANDLE mutex_ = nullptr;
};

}  // namespace velarix

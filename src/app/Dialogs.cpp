/*
 * Keeps one process-wide pointer to the dialogs in force, which ScopedDialogs swaps in and
 * restores, and falls back to a writer to standard error when none is set. RunHandler sends any
 * exception that escapes a handler to the current error box.
 */
#include "app/Dialogs.h"

#include <cstdio>
#include <exception>

namespace velarix {
namespace {

// Only for a program that put no dialogs in force: nothing is lost without a trace.
class StandardErrorDialogs : public Dialogs {
 public:
  void ShowMessage(const std::string& text) override { Write(text); }
  void ShowError(const std::string& text) override { Write(text); }
  bool AskYesNo(const std::string& question) override {
    Write(question);
    return false;
  }
  bool PickFolder(std::string& /*path*/, const std::string& /*title*/) override { return false; }

 private:
  static void Write(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kApplicationTitle, text.c_str());
  }
};

// Each ScopedDialogs destructor puts back the value it found, so scopes must end in reverse order
// of construction.
Dialogs* current = nullptr;

}  // namespace

Dialogs* Dialogs::Current() {
  static StandardErrorDialogs fallback;
  return current != nullptr ? current : &fallback;
}

ScopedDialogs::ScopedDialogs(Dialogs* dialogs) : previous_(current) { current = dialogs; }
ScopedDialogs::~ScopedDialogs() { current = previous_; }

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    Dialogs::Current()->ShowError(e.what());
  } catch (...) {
    Dialogs::Current()->ShowError("Erro desconhecido");
  }
}

}  // namespace velarix

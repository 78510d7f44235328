/*
 * Builds what a folder browse dialog needs: the platform facts, the dialog flags they allow, a
 * starting path, and answers to the dialog's notifications. The facts live in one function-local
 * static. The first FixStartupPickerFacts call sets them, and any read through StartupPickerFacts
 * freezes them too, so later fix calls return false.
 */
#include "app/FolderPicker.h"

#include <string_view>

#include "app/Dialogs.h"
#include "platform/Env.h"
#include "platform/Path.h"

namespace velarix {
namespace {

std::string FolderMissingQuestion(const std::string& name) {
  static constexpr std::string_view kBefore = "Pasta \"";
  static constexpr std::string_view kAfter = "\" não existe. Deseja prosseguir ?";
  std::string question(kBefore);
  question += name;
  question += kAfter;
  return question;
}

struct FixedFacts {
  PickerFacts facts;
  bool fixed = false;
};

FixedFacts& Facts() {
  static FixedFacts facts;
  return facts;
}

}  // namespace

PickerFacts PickerFactsFor(bool windows95_family, unsigned common_controls_major,
                           unsigned common_controls_minor) {
  // Packs major and minor into one number so they compare in order. For example, 5.0 gives 327680,
  // which passes the 4.72 check (262216) but fails the 5.80 check (327760).
  const unsigned long version = common_controls_major * 65536ul + common_controls_minor;
  PickerFacts facts;
  facts.windows95_family = windows95_family;
  facts.common_controls_472 = version >= 4 * 65536ul + 72;
  facts.common_controls_580 = version >= 5 * 65536ul + 80;
  return facts;
}

bool FixStartupPickerFacts(const PickerFacts& facts) {
  FixedFacts& fixed = Facts();
  if (fixed.fixed) return false;
  fixed.facts = facts;
  fixed.fixed = true;
  return true;
}

const PickerFacts& StartupPickerFacts() {
  FixedFacts& fixed = Facts();
  // Reading freezes the facts, even the default ones, so code that already used them never sees
  // them change.
  fixed.fixed = true;  // read once, never changed afterwards
  return fixed.facts;
}

unsigned BrowseFlags(const PickerFacts& facts) {
  unsigned flags = kBifReturnOnlyFsDirs;
  if (facts.common_controls_472) flags |= kBifEditBox | kBifValidate;
  if (facts.common_controls_580) flags |= kBifNewDialogStyle;
  return flags;
}

bool EqualsOwnDirectory(const std::string& path) {
  std::string_view folder = FolderPart(path);
  // A last separator is dropped unless it is the first character or follows a character at
  // which the platform's folder part ends too (another separator, or a drive's colon).
  if (!folder.empty() && folder.back() == PathSeparator()) {
    const std::string_view before = folder.substr(0, folder.size() - 1);
    if (!before.empty() && FolderPart(before).size() != before.size()) folder = before;
  }
  // True when the path is, after that trim, only its own folder part and has no file name after
  // it.
  return folder == path;
}

void PrepareStartingPath(std::string& path) {
  if (EqualsOwnDirectory(path)) path += PathSeparator();
}

int PickFolderCallback(BrowseDialogRequests& dialog, unsigned notification,
                       const std::optional<std::string>& argument, const std::string& data) {
  switch (notification) {
    case kBffmInitialized:
      // The old platform family's notification carries no text to select.
      if (!StartupPickerFacts().windows95_family) dialog.SetSelection(data);
      return 0;
    case kBffmSelChanged:
      // OK is allowed only when the notification carries a path and that folder exists.
      dialog.EnableOk(argument.has_value() && Env::Current()->DirectoryExists(*argument));
      return 0;
    case kBffmValidateFailedA:
    case kBffmValidateFailedW:
      // A missing argument asks about an empty name. After a Yes, OK is disabled and 1 keeps the
      // dialog open.
      if (Dialogs::Current()->AskYesNo(FolderMissingQuestion(argument.value_or("")))) {
        dialog.EnableOk(false);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace velarix

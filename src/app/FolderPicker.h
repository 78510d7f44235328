// The folder picker's decisions, free of any toolkit: the dialog's flags, chosen once at start-up
// from what the platform's dialog offers; the starting path; and the answer to each of the
// dialog's notifications (the initial selection, OK only for an existing folder, a question for
// a typed name that does not exist). A shell shows its own folder-browse dialog and calls
// PickFolderCallback for every notification it raises.
#pragma once

#include <optional>
#include <string>

namespace velarix {

// The browse dialog's flag word.
inline constexpr unsigned kBifReturnOnlyFsDirs = 0x0001;
inline constexpr unsigned kBifEditBox = 0x0010;   // an edit box for typing a folder name
inline constexpr unsigned kBifValidate = 0x0020;  // a typed name that is no folder is reported
inline constexpr unsigned kBifNewDialogStyle = 0x0040;

// The dialog's notifications to the callback.
inline constexpr unsigned kBffmInitialized = 1;      // the dialog has opened
inline constexpr unsigned kBffmSelChanged = 2;       // argument: the selected item's path
inline constexpr unsigned kBffmValidateFailedA = 3;  // argument: the typed name
inline constexpr unsigned kBffmValidateFailedW = 4;

// What the platform's dialog offers. The defaults are those of a dialog with the edit box,
// validation and the new style (the Qt shell's own dialog has all three).
struct PickerFacts {
  bool windows95_family = false;
  bool common_controls_472 = true;
  bool common_controls_580 = true;
  bool operator==(const PickerFacts&) const = default;
};

// The facts for a common-controls library of version major.minor, where the version counts as
// major x 65536 + minor (so 4.8 is below 4.72).
PickerFacts PickerFactsFor(bool windows95_family, unsigned common_controls_major,
                           unsigned common_controls_minor);

// Fixes the start-up facts, once, before the window exists (a shell whose dialog offers less
// than the defaults). False when they were fixed already; they then stay as they were.
bool FixStartupPickerFacts(const PickerFacts& facts);
// The facts fixed at start-up; the defaults when no shell fixed any.
const PickerFacts& StartupPickerFacts();
// The flag word for those facts.
unsigned BrowseFlags(const PickerFacts& facts);

// The requests the callback may make of an open dialog.
class BrowseDialogRequests {
 public:
  virtual ~BrowseDialogRequests() = default;
  // Selects the folder at path; a path the dialog cannot show selects nothing.
  virtual void SetSelection(const std::string& path) = 0;
  virtual void EnableOk(bool enable) = 0;
};

// True when path's folder part (platform/Path.h) is the whole path, its last separator dropped
// unless that one is the path's first character or follows another separator or a drive's
// colon: the empty path, a root ("/"; on Windows a single backslash, C: and C:\), or a path whose
// last separator follows another. False for /tmp, /tmp/ (C:\Temp, C:\Temp\ on Windows) and a
// bare name.
bool EqualsOwnDirectory(const std::string& path);

// The picker's first step: a path for which EqualsOwnDirectory holds gets the platform's
// separator appended, so the empty path becomes the root (a single backslash on Windows) and C:
// becomes C:\ there. The caller keeps the change whatever the dialog then does.
void PrepareStartingPath(std::string& path);

// Answers one notification of the dialog. argument is the selected item's file-system path
// (nullopt for an item without one) or the typed name; data is the starting path. The answer
// matters for the validation failures only: 1 keeps the dialog open. A typed name that does not
// exist asks Dialogs::Current()->AskYesNo.
int PickFolderCallback(BrowseDialogRequests& dialog, unsigned notification,
                       const std::optional<std::string>& argument, const std::string& data);

}  // namespace velarix

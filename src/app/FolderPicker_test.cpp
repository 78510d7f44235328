/*
 * Checks the toolkit-free folder picker: how a common-controls version becomes PickerFacts, how
 * those facts become the flag word, and how PickFolderCallback answers each notification.
 * RecordingRequests stands in for the open dialog, keeping every selection and OK toggle in order.
 * FakeDialogs, installed through ScopedDialogs, records each yes/no question and gives the chosen
 * answer.
 */
#include "app/FolderPicker.h"

#include <gtest/gtest.h>

#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"

namespace velarix {
namespace {

using testing::FakeDialogs;
using testing::TempDir;

// Keeps requests in call order, so a test can also check that a notification made none.
class RecordingRequests : public BrowseDialogRequests {
 public:
  void SetSelection(const std::string& path) override { selections.push_back(path); }
  void EnableOk(bool enable) override { enables.push_back(enable); }
  std::vector<std::string> selections;
  std::vector<bool> enables;
};

// The version is major × 65536 + minor, so 4.8 is 4×65536+8, below 4.72's 4×65536+72; the Windows
// 95 flag passes through unchanged.
TEST(PickerFactsFor, CommonControlsVersionCountsTheMinorAsAWholeNumber) {
  const struct {
    unsigned major, minor;
    bool controls_472, controls_580;
  } cases[] = {
      {4, 71, false, false}, {4, 72, true, false}, {4, 8, false, false},  // 4.8 is below 4.72
      {5, 0, true, false},   {5, 79, true, false}, {5, 80, true, true},
      {6, 0, true, true},    {6, 10, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    for (bool windows95 : {false, true}) {
      const PickerFacts facts = PickerFactsFor(windows95, c.major, c.minor);
      EXPECT_EQ(facts.windows95_family, windows95);
      EXPECT_EQ(facts.common_controls_472, c.controls_472);
      EXPECT_EQ(facts.common_controls_580, c.controls_580);
    }
  }
}

// 0x0071 is all four flags together: 0x01 + 0x10 + 0x20 + 0x40.
TEST(BrowseFlags, FollowTheStartUpFacts) {
  const struct {
    bool controls_472, controls_580;
    unsigned expected;
  } cases[] = {
      {false, false, kBifReturnOnlyFsDirs},
      {true, false, kBifReturnOnlyFsDirs | kBifEditBox | kBifValidate},
      {true, true, 0x0071},
  };
  for (const auto& c : cases) {
    PickerFacts facts;
    facts.common_controls_472 = c.controls_472;
    facts.common_controls_580 = c.controls_580;
    EXPECT_EQ(BrowseFlags(facts), c.expected) << c.controls_472 << c.controls_580;
  }
  // Unless a shell fixes others at start-up, the dialog has everything and gets all four; the
  // facts, once read, stay.
  EXPECT_EQ(BrowseFlags(StartupPickerFacts()), 0x0071u);
  // The facts were read on the line above, so this fix is refused and the flags keep all four.
  EXPECT_FALSE(FixStartupPickerFacts(PickerFactsFor(false, 4, 71)));
  EXPECT_EQ(BrowseFlags(StartupPickerFacts()), 0x0071u);
}

TEST(PickFolderCallback, InitializedSelectsTheStartingPath) {
  RecordingRequests dialog;
  // The starting path passed as data is selected, and OK is not touched.
  EXPECT_EQ(PickFolderCallback(dialog, kBffmInitialized, std::nullopt, "/"), 0);
  EXPECT_EQ(dialog.selections, std::vector<std::string>{"/"});
  EXPECT_TRUE(dialog.enables.empty());
}

TEST(PickFolderCallback, SelectionChangeEnablesOkOnlyForAnExistingFolder) {
  TempDir dir;
  testing::WriteFile(dir / "file.xml", "<a/>");
  testing::MakeDirs(dir / "pasta com espaço");
  const struct {
    std::optional<std::string> item;
    bool ok;
  } cases[] = {
      {dir.path(), true},
      {dir / "pasta com espaço", true},
      {dir / "missing", false},
      {dir / "file.xml", false},
      {dir / "file.xml/below", false},
      {std::nullopt, false},  // an item with no file-system path
  };
  for (const auto& c : cases) {
    RecordingRequests dialog;
    // OK is enabled only for an existing folder; a missing path, a file, a path below a file and
    // an item with no file-system path each disable it.
    EXPECT_EQ(PickFolderCallback(dialog, kBffmSelChanged, c.item, "/"), 0);
    EXPECT_EQ(dialog.enables, std::vector<bool>{c.ok}) << c.item.value_or("(none)");
    EXPECT_TRUE(dialog.selections.empty());
  }
}

TEST(PickFolderCallback, TypedNameThatIsNoFolderAsksAndYesKeepsTheDialogOpen) {
  for (unsigned notification : {kBffmValidateFailedA, kBffmValidateFailedW}) {
    for (bool yes : {true, false}) {
      FakeDialogs dialogs;
      dialogs.answer_yes = yes;
      ScopedDialogs scoped(&dialogs);
      RecordingRequests dialog;
      // Quotes and a percent sign in the typed name must reach the question unchanged.
      const int answer =
          PickFolderCallback(dialog, notification, std::string("notas \"2024\" 100%s"), "/");
      ASSERT_EQ(dialogs.questions.size(), 1u);
      EXPECT_EQ(dialogs.questions[0],
                "Pasta \"notas \"2024\" 100%s\" não existe. Deseja prosseguir ?");
      // Yes answers 1, keeping the dialog open with OK disabled; no answers 0 and leaves OK alone.
      EXPECT_EQ(answer, yes ? 1 : 0);
      EXPECT_EQ(dialog.enables, yes ? std::vector<bool>{false} : std::vector<bool>{});
    }
  }
}

TEST(PickFolderCallback, OtherNotificationsDoNothing) {
  FakeDialogs dialogs;
  ScopedDialogs scoped(&dialogs);
  RecordingRequests dialog;
  // None of these is one of the four notifications.
  for (unsigned notification : {0u, 5u, 0x465u}) {
    EXPECT_EQ(PickFolderCallback(dialog, notification, std::string("/tmp"), "/"), 0);
  }
  EXPECT_TRUE(dialog.selections.empty());
  EXPECT_TRUE(dialog.enables.empty());
  EXPECT_TRUE(dialogs.questions.empty());
}

}  // namespace
}  // namespace velarix

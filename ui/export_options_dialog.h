// The export-options dialog: two levels on sliders with an edit field each, three export choices
// as check boxes, OK, Cancel and help. The model holds the state of every control; a presenter
// (ui/presenter.h) shows it and forwards what the user does.
//
// It edits the request's settings block: creating the dialog loads the block from the profile,
// OK stores the controls into it and writes the profile, and nothing else changes it.
#pragma once

#include <cstdint>

#include "mpeg1plugin/plugin.h"
#include "ui/presenter.h"

namespace mpeg1::ui {

// How the dialog reaches the settings of the host interface: fill the request's block from its
// profile (or the defaults), and write the block to the profile.
struct SettingsAccess {
  void (*load)(HostRequest* request);
  int (*save)(HostRequest* request);
};

class ExportOptionsDialog {
 public:
  static constexpr int kTextSize = 32;

  // Clears the block's three choices, loads the settings and formats the two levels as text.
  ExportOptionsDialog(HostRequest* request, SettingsAccess access);
  ExportOptionsDialog(const ExportOptionsDialog&) = delete;
  ExportOptionsDialog& operator=(const ExportOptionsDialog&) = delete;

  // ---- What the presenter forwards ----
  // The controls exist: fills the help path from the host, sets up the sliders, the fields and
  // the boxes, and shows them through `view` (which may be none). The view stays attached until
  // the dialog is destroyed.
  void open(DialogView* view);
  // The user moved slider 216 or 217 to `position`.
  void sliderMoved(int id, int position);
  // The text of field 218 or 220 is now `text`.
  void textChanged(int id, const char* text);
  // Box 221, 222 or 191 is now checked or clear.
  void checkChanged(int id, bool checked);
  // OK: stores the controls into the settings block, writes the profile. Returns the end value
  // the presenter closes the dialog with (kIdOk).
  int ok();
  // The help button: the help viewer on the help path at the dialog's help topic.
  void help();
  // The two context-help messages (WM_HELP and WM_CONTEXTMENU where there are windows): each goes
  // to its host service, 0xCC for the first and 0xD0 for the second, whose result is ignored.
  // Returns 0, the handler's answer to the message.
  std::int32_t contextHelp(std::uintptr_t wParam, std::intptr_t lParam);
  std::int32_t contextMenuHelp(std::uintptr_t wParam, std::intptr_t lParam);

  // ---- The controls' state ----
  int sliderPosition(int id) const;  // 0 for an identifier that is not a slider
  const char* text(int id) const;    // "" for an identifier that is not a field
  bool checked(int id) const;
  const char* helpPath() const { return helpPath_; }
  HostRequest* request() const { return request_; }

 private:
  ExportSettings& settings() const;
  int* sliderFor(int id);
  char* textFor(int id);
  bool* checkFor(int id);
  void setSlider(int id, int position);
  void setText(int id, std::int32_t value);
  void showPositions();

  HostRequest* request_;
  SettingsAccess access_;
  DialogView* view_ = nullptr;
  int motionSlider_ = kSliderLow;   // 216
  int qualitySlider_ = kSliderLow;  // 217
  char qualityText_[kTextSize] = {};  // 218
  char motionText_[kTextSize] = {};   // 220
  bool withAudio_ = false;            // 221
  bool keepVideo_ = false;            // 222
  bool systemStream_ = false;         // 191
  char helpPath_[kHelpPathSize] = {};
};

// The result of the dialog for op 9 from its end value: -1 (not shown), 2 (Cancel) and 3 give 0,
// every other value 1.
int optionsDialogResult(int endValue);

// The number a user typed into a level's field: its leading decimal digits after blanks and an
// optional sign; none gives 0. Values beyond the 32-bit range stop at its ends.
std::int32_t typedNumber(const char* text);

}  // namespace mpeg1::ui

// A presenter for tests: plays a fixed list of user actions against a dialog's model, records
// everything the model showed, and ends the dialog with a chosen end value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/presenter.h"

namespace mpeg1::ui {

struct ScriptStep {
  enum Kind { MoveSlider, Type, Check, Help, ContextHelp, ContextMenuHelp, Select };
  Kind kind = Help;
  int id = 0;
  int value = 0;
  std::string text;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;

  static ScriptStep make(Kind kind, int id = 0, int value = 0) {
    ScriptStep s;
    s.kind = kind;
    s.id = id;
    s.value = value;
    return s;
  }
  static ScriptStep move(int slider, int position) { return make(MoveSlider, slider, position); }
  static ScriptStep type(int field, std::string text) {
    ScriptStep s = make(Type, field);
    s.text = std::move(text);
    return s;
  }
  static ScriptStep check(int box, bool on) { return make(Check, box, on ? 1 : 0); }
  static ScriptStep help() { return make(Help); }
  static ScriptStep contextHelp(std::uintptr_t w, std::intptr_t l) {
    ScriptStep s = make(ContextHelp);
    s.wParam = w;
    s.lParam = l;
    return s;
  }
  static ScriptStep contextMenuHelp(std::uintptr_t w, std::intptr_t l) {
    ScriptStep s = make(ContextMenuHelp);
    s.wParam = w;
    s.lParam = l;
    return s;
  }
  static ScriptStep select(int button) { return make(Select, button); }
};

// The options dialog's controls at one moment.
struct OptionsSnapshot {
  int motionSlider = 0, qualitySlider = 0;
  std::string qualityText, motionText;
  bool withAudio = false, keepVideo = false, systemStream = false;
  std::string helpPath;
};

class ScriptedPresenter final : public Presenter, private DialogView {
 public:
  // The options dialog: `optionsScript` is played after open(); then the dialog ends with
  // `optionsEnd`: kIdOk goes through the model's OK, any other value is returned as it stands.
  std::vector<ScriptStep> optionsScript;
  int optionsEnd = kIdOk;
  // The sample-size question: Select steps, then OK (kIdOk) or Cancel (kIdCancel); any other
  // value is returned as it stands, as a presenter that failed would.
  std::vector<ScriptStep> questionScript;
  int questionEnd = kIdOk;

  // What happened.
  int optionsRuns = 0, questionRuns = 0;
  void* owner = nullptr;
  OptionsSnapshot atOpen, atEnd;
  bool questionCheckedAtOpen8 = false, questionCheckedAtOpen16 = false;
  // Each thing the model showed: "range ID LOW HIGH TICK", "position ID P", "text ID T",
  // "check ID 0|1", "help PATH CONTEXT"; and "context R" / "menu R" for the handlers' answers.
  std::vector<std::string> shown;

  int runOptionsDialog(ExportOptionsDialog& dialog, void* owner) override;
  int runSampleSizeQuestion(SampleSizeQuestion& question) override;

 private:
  void showSliderRange(int id, int low, int high, int tickEvery) override;
  void showSliderPosition(int id, int position) override;
  void showText(int id, const char* text) override;
  void showCheck(int id, bool checked) override;
  void openHelp(const char* path, int context) override;
};

OptionsSnapshot snapshotOf(const ExportOptionsDialog& dialog);

}  // namespace mpeg1::ui

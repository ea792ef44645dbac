#include "ui/scripted_presenter.h"

#include "ui/export_options_dialog.h"
#include "ui/sample_size_question.h"

namespace mpeg1::ui {

OptionsSnapshot snapshotOf(const ExportOptionsDialog& d) {
  OptionsSnapshot s;
  s.motionSlider = d.sliderPosition(kIdMotionSlider);
  s.qualitySlider = d.sliderPosition(kIdQualitySlider);
  s.qualityText = d.text(kIdQualityText);
  s.motionText = d.text(kIdMotionText);
  s.withAudio = d.checked(kIdWithAudio);
  s.keepVideo = d.checked(kIdKeepVideo);
  s.systemStream = d.checked(kIdSystemStream);
  s.helpPath = d.helpPath();
  return s;
}

int ScriptedPresenter::runOptionsDialog(ExportOptionsDialog& dialog, void* ownerWindow) {
  ++optionsRuns;
  owner = ownerWindow;
  dialog.open(this);
  atOpen = snapshotOf(dialog);
  for (const ScriptStep& step : optionsScript) {
    switch (step.kind) {
      case ScriptStep::MoveSlider: dialog.sliderMoved(step.id, step.value); break;
      case ScriptStep::Type: dialog.textChanged(step.id, step.text.c_str()); break;
      case ScriptStep::Check: dialog.checkChanged(step.id, step.value != 0); break;
      case ScriptStep::Help: dialog.help(); break;
      case ScriptStep::ContextHelp:
        shown.push_back("context " + std::to_string(dialog.contextHelp(step.wParam, step.lParam)));
        break;
      case ScriptStep::ContextMenuHelp:
        shown.push_back("menu " + std::to_string(dialog.contextMenuHelp(step.wParam, step.lParam)));
        break;
      case ScriptStep::Select: break;
    }
  }
  atEnd = snapshotOf(dialog);
  return optionsEnd == kIdOk ? dialog.ok() : optionsEnd;
}

int ScriptedPresenter::runSampleSizeQuestion(SampleSizeQuestion& question) {
  ++questionRuns;
  question.open(this);
  questionCheckedAtOpen8 = question.checked(kId8Bits);
  questionCheckedAtOpen16 = question.checked(kId16Bits);
  for (const ScriptStep& step : questionScript)
    if (step.kind == ScriptStep::Select) question.select(step.id);
  if (questionEnd == kIdOk) return question.ok();
  if (questionEnd == kIdCancel) return question.cancel();
  return questionEnd;
}

void ScriptedPresenter::showSliderRange(int id, int low, int high, int tickEvery) {
  shown.push_back("range " + std::to_string(id) + " " + std::to_string(low) + " " +
                  std::to_string(high) + " " + std::to_string(tickEvery));
}
void ScriptedPresenter::showSliderPosition(int id, int position) {
  shown.push_back("position " + std::to_string(id) + " " + std::to_string(position));
}
void ScriptedPresenter::showText(int id, const char* text) {
  shown.push_back("text " + std::to_string(id) + " " + text);
}
void ScriptedPresenter::showCheck(int id, bool checked) {
  shown.push_back("check " + std::to_string(id) + " " + (checked ? "1" : "0"));
}
void ScriptedPresenter::openHelp(const char* path, int context) {
  shown.push_back("help " + std::string(path) + " " + std::to_string(context));
}

}  // namespace mpeg1::ui

#include "ui/export_options_dialog.h"

#include <cstring>
#include <initializer_list>

#include "common/report.h"
#include "platform/platform.h"

namespace mpeg1::ui {
namespace {

int clampToSlider(std::int32_t value) {
  if (value < kSliderLow) return kSliderLow;
  if (value > kSliderHigh) return kSliderHigh;
  return static_cast<int>(value);
}

// The export tests its choices by their low byte; the boxes show what the export will do.
bool choiceSet(std::int32_t value) { return (value & 0xFF) != 0; }

void copyText(char* out, int size, const char* text) {
  int n = 0;
  if (text)
    while (n < size - 1 && text[n]) {
      out[n] = text[n];
      ++n;
    }
  out[n] = 0;
}

// Appends the help file's name to the host's help directory, with a separator in the style the
// directory already uses, cut to the buffer.
void appendHelpFile(char* path, int size) {
  std::size_t n = std::strlen(path);
  if (n > 0 && path[n - 1] != '/' && path[n - 1] != '\\') {
#if defined(_WIN32)
    char separator = std::strchr(path, '/') && !std::strchr(path, '\\') ? '/' : '\\';
#else
    char separator = std::strchr(path, '\\') && !std::strchr(path, '/') ? '\\' : '/';
#endif
    if (n + 1 < static_cast<std::size_t>(size)) {
      path[n++] = separator;
      path[n] = 0;
    }
  }
  copyText(path + n, size - static_cast<int>(n), kHelpFileName);
}

}  // namespace

std::int32_t typedNumber(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::int64_t v = 0;
  while (*text >= '0' && *text <= '9') {
    if (v < 0x80000000LL) v = v * 10 + (*text - '0');
    ++text;
  }
  if (negative) v = -v;
  if (v > 0x7FFFFFFFLL) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFFLL - 1) return -0x7FFFFFFF - 1;
  return static_cast<std::int32_t>(v);
}

int optionsDialogResult(int endValue) {
  return (endValue == kEndFailed || endValue == kEndCancel || endValue == kEndAbort) ? 0 : 1;
}

ExportOptionsDialog::ExportOptionsDialog(HostRequest* request, SettingsAccess access)
    : request_(request), access_(access) {
  ExportSettings& s = settings();
  s.withAudio = 0;
  s.makeSystemStream = 0;
  s.keepVideoStream = 0;
  if (access_.load) access_.load(request_);
  platform::formatInt(qualityText_, kTextSize, "%d", s.quality);
  platform::formatInt(motionText_, kTextSize, "%d", s.motionMode);
}

ExportSettings& ExportOptionsDialog::settings() const {
  return *static_cast<ExportSettings*>(request_->settings);
}

int* ExportOptionsDialog::sliderFor(int id) {
  if (id == kIdMotionSlider) return &motionSlider_;
  if (id == kIdQualitySlider) return &qualitySlider_;
  return nullptr;
}

char* ExportOptionsDialog::textFor(int id) {
  if (id == kIdQualityText) return qualityText_;
  if (id == kIdMotionText) return motionText_;
  return nullptr;
}

bool* ExportOptionsDialog::checkFor(int id) {
  if (id == kIdWithAudio) return &withAudio_;
  if (id == kIdKeepVideo) return &keepVideo_;
  if (id == kIdSystemStream) return &systemStream_;
  return nullptr;
}

int ExportOptionsDialog::sliderPosition(int id) const {
  if (id == kIdMotionSlider) return motionSlider_;
  if (id == kIdQualitySlider) return qualitySlider_;
  return 0;
}

const char* ExportOptionsDialog::text(int id) const {
  if (id == kIdQualityText) return qualityText_;
  if (id == kIdMotionText) return motionText_;
  return "";
}

bool ExportOptionsDialog::checked(int id) const {
  if (id == kIdWithAudio) return withAudio_;
  if (id == kIdKeepVideo) return keepVideo_;
  if (id == kIdSystemStream) return systemStream_;
  return false;
}

void ExportOptionsDialog::setSlider(int id, int position) {
  int* slider = sliderFor(id);
  if (!slider) return;
  *slider = clampToSlider(position);
  if (view_) view_->showSliderPosition(id, *slider);
}

void ExportOptionsDialog::setText(int id, std::int32_t value) {
  char* t = textFor(id);
  if (!t) return;
  platform::formatInt(t, kTextSize, "%d", value);
  if (view_) view_->showText(id, t);
}

void ExportOptionsDialog::showPositions() {
  setText(kIdMotionText, motionSlider_);
  setText(kIdQualityText, qualitySlider_);
}

void ExportOptionsDialog::open(DialogView* view) {
  view_ = view;

  helpPath_[0] = 0;
  HostServices* services = request_->hostServices;
  if (services && services->helpDirectory) {
    services->helpDirectory(helpPath_, kHelpPathSize);
    helpPath_[kHelpPathSize - 1] = 0;
  }
  appendHelpFile(helpPath_, kHelpPathSize);

  const ExportSettings& s = settings();
  for (int id : {kIdMotionSlider, kIdQualitySlider})
    if (view_) view_->showSliderRange(id, kSliderLow, kSliderHigh, kSliderTickEvery);
  setSlider(kIdQualitySlider, s.quality);
  setSlider(kIdMotionSlider, s.motionMode);
  showPositions();

  withAudio_ = choiceSet(s.withAudio);
  keepVideo_ = choiceSet(s.keepVideoStream);
  systemStream_ = choiceSet(s.makeSystemStream);
  if (view_) {
    view_->showCheck(kIdWithAudio, withAudio_);
    view_->showCheck(kIdKeepVideo, keepVideo_);
    view_->showCheck(kIdSystemStream, systemStream_);
  }
}

void ExportOptionsDialog::sliderMoved(int id, int position) {
  if (!sliderFor(id)) return;
  setSlider(id, position);
  showPositions();
}

void ExportOptionsDialog::textChanged(int id, const char* text) {
  char* t = textFor(id);
  if (!t) return;
  copyText(t, kTextSize, text);
  setSlider(id == kIdQualityText ? kIdQualitySlider : kIdMotionSlider, typedNumber(text));
}

void ExportOptionsDialog::checkChanged(int id, bool isChecked) {
  bool* c = checkFor(id);
  if (!c) return;
  *c = isChecked;
  if (view_) view_->showCheck(id, isChecked);
}

int ExportOptionsDialog::ok() {
  ExportSettings& s = settings();
  s.quality = qualitySlider_;
  s.motionMode = motionSlider_;
  s.withAudio = withAudio_ ? 1 : 0;
  s.keepVideoStream = keepVideo_ ? 1 : 0;
  s.makeSystemStream = systemStream_ ? 1 : 0;
  if (access_.save) access_.save(request_);
  return kIdOk;
}

void ExportOptionsDialog::help() {
  if (view_) view_->openHelp(helpPath_, kHelpContext);
}

std::int32_t ExportOptionsDialog::contextHelp(std::uintptr_t wParam, std::intptr_t lParam) {
  HostServices* services = request_->hostServices;
  if (services && services->contextHelp)
    services->contextHelp(moduleInstance, helpPath_, wParam, lParam, kOptionsDialogTemplate);
  return 0;
}

std::int32_t ExportOptionsDialog::contextMenuHelp(std::uintptr_t wParam, std::intptr_t lParam) {
  HostServices* services = request_->hostServices;
  if (services && services->contextMenuHelp)
    services->contextMenuHelp(moduleInstance, helpPath_, wParam, lParam, kOptionsDialogTemplate);
  return 0;
}

}  // namespace mpeg1::ui

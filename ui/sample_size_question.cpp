#include "ui/sample_size_question.h"

#include "mpeg1plugin/plugin.h"
#include "platform/platform.h"

namespace mpeg1::ui {

void SampleSizeQuestion::open(DialogView* view) {
  view_ = view;
  checked_ = kId16Bits;
  if (view_) {
    view_->showCheck(kId8Bits, false);
    view_->showCheck(kId16Bits, true);
  }
}

void SampleSizeQuestion::select(int id) {
  if (id != kId8Bits && id != kId16Bits) return;
  checked_ = id;
  if (view_) {
    view_->showCheck(kId8Bits, id == kId8Bits);
    view_->showCheck(kId16Bits, id == kId16Bits);
  }
}

int sampleSizeAnswer(const char* profileName, Presenter& presenter) {
  if (profileName) {
    std::int32_t standing =
        platform::profileReadInt(profileName, kImportProfileSection, kSampleBitsKey, 0);
    if (standing == 8 || standing == 16) return standing;
  }
  SampleSizeQuestion question;
  int answer = presenter.runSampleSizeQuestion(question);
  if (answer == 0 || answer == 8 || answer == 16) return answer;
  return 16;
}

int askSampleSize(const char* profileName) { return sampleSizeAnswer(profileName, activePresenter()); }

int askSampleSizeForRequest(void* request) {
  return askSampleSize(request ? static_cast<HostRequest*>(request)->profileName : nullptr);
}

}  // namespace mpeg1::ui

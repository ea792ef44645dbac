// The question asked before an import reads its audio: deliver 8-bit or 16-bit samples? Two radio
// buttons, 1000 (8 bits) and 1001 (16 bits, checked when the question opens), OK and Cancel.
#pragma once

#include "ui/presenter.h"

namespace mpeg1::ui {

class SampleSizeQuestion {
 public:
  // The controls exist: checks 1001, the only button of the group 1000..1001 that is then
  // checked, and shows it through `view` (which may be none).
  void open(DialogView* view);
  // The user clicked radio button 1000 or 1001 (other identifiers are ignored).
  void select(int id);
  bool checked(int id) const { return id == checked_; }
  // The end values: OK gives 8 when 1000 is checked and 16 otherwise; Cancel gives 0.
  int ok() const { return checked_ == kId8Bits ? 8 : 16; }
  int cancel() const { return 0; }

 private:
  DialogView* view_ = nullptr;
  int checked_ = kId16Bits;
};

// Where a host keeps a standing answer: section [MPEG-1 Import], key SampleBits, 8 or 16, in the
// request's profile file.
inline constexpr const char* kImportProfileSection = "MPEG-1 Import";
inline constexpr const char* kSampleBitsKey = "SampleBits";

// The answer to the question for a request with this profile (none allowed): the profile's
// standing answer when it holds 8 or 16, without asking; otherwise what the user answers through
// `presenter`. 8, 16, or 0 when the user cancelled. A presenter that could not show the question
// gives the pre-checked 16.
int sampleSizeAnswer(const char* profileName, Presenter& presenter);
// The same through the active presenter: what the import installs as the reader's question.
int askSampleSize(const char* profileName);
// The same in the form of the reader's question hook (decoder::setSampleSizeQuestion), with the
// HostRequest of the import as its context (none: no profile).
int askSampleSizeForRequest(void* request);

}  // namespace mpeg1::ui

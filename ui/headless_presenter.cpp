// When nobody can be asked, each dialog ends as it stands, with OK: the options as loaded are
// kept (and written back to the profile), and the sample size is the pre-checked 16 bits.
#include "ui/export_options_dialog.h"
#include "ui/presenter.h"
#include "ui/sample_size_question.h"

namespace mpeg1::ui {
namespace {

class HeadlessPresenter final : public Presenter {
 public:
  int runOptionsDialog(ExportOptionsDialog& dialog, void*) override {
    dialog.open(nullptr);
    return dialog.ok();
  }
  int runSampleSizeQuestion(SampleSizeQuestion& question) override {
    question.open(nullptr);
    return question.ok();
  }
};

}  // namespace

Presenter& headlessPresenter() {
  static HeadlessPresenter presenter;
  return presenter;
}

}  // namespace mpeg1::ui

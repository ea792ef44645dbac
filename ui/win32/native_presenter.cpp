// The module's dialogs as real Windows dialogs, from the templates among the module's resources
// (3349, the export options, owned by the host's window; 3350, the sample-size question, owned by
// no window). The models decide everything; this file only turns window messages into the
// models' handlers and the models' view calls into control messages.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <commctrl.h>

#include "common/report.h"
#include "platform/platform.h"
#include "ui/export_options_dialog.h"
#include "ui/presenter.h"
#include "ui/sample_size_question.h"

namespace mpeg1::ui {
namespace {

HINSTANCE resourceModule() {
  // Inside the DLL every entry sets moduleInstance; a program that links the code itself carries
  // the templates in its own image.
  void* instance = moduleInstance ? moduleInstance : platform::moduleHandle();
  return static_cast<HINSTANCE>(instance);
}

void initCommonControls() {
  INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES};
  InitCommonControlsEx(&init);
}

// A model's view onto one dialog window.
class WindowView final : public DialogView {
 public:
  // The dialog window, once it exists.
  void attach(HWND dialog) { dialog_ = dialog; }
  bool attached() const { return dialog_ != nullptr; }

  void showSliderRange(int id, int low, int high, int tickEvery) override {
    SendDlgItemMessageA(dialog_, id, TBM_SETRANGE, FALSE, MAKELPARAM(low, high));
    SendDlgItemMessageA(dialog_, id, TBM_SETTICFREQ, static_cast<WPARAM>(tickEvery), 0);
  }
  void showSliderPosition(int id, int position) override {
    // Setting the position sends no scroll message back, so the model is not told twice.
    SendDlgItemMessageA(dialog_, id, TBM_SETPOS, TRUE, position);
  }
  void showText(int id, const char* text) override {
    // The field's change notice for this text is the model's own doing, not the user's.
    quiet_ = true;
    SetDlgItemTextA(dialog_, id, text ? text : "");
    quiet_ = false;
  }
  void showCheck(int id, bool checked) override {
    CheckDlgButton(dialog_, id, checked ? BST_CHECKED : BST_UNCHECKED);
  }
  void openHelp(const char* path, int context) override {
    WinHelpA(dialog_, path, HELP_CONTEXT, static_cast<ULONG_PTR>(context));
  }

  bool quiet() const { return quiet_; }

 private:
  HWND dialog_ = nullptr;
  bool quiet_ = false;
};

// ---- The export options (3349) --------------------------------------------------------------

struct OptionsWindow {
  ExportOptionsDialog* model;
  WindowView view;
};

INT_PTR answer(HWND dialog, LRESULT result) {
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, result);
  return TRUE;
}

INT_PTR CALLBACK optionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* w = reinterpret_cast<OptionsWindow*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      w = reinterpret_cast<OptionsWindow*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      // The title bar's help button, whatever the template says.
      SetWindowLongPtrA(dialog, GWL_EXSTYLE,
                        GetWindowLongPtrA(dialog, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
      w->view.attach(dialog);
      w->model->open(&w->view);
      return TRUE;
    }
    case WM_HSCROLL: {
      if (!w || !lParam) break;
      HWND slider = reinterpret_cast<HWND>(lParam);
      const int id = GetDlgCtrlID(slider);
      if (id != kIdMotionSlider && id != kIdQualitySlider) break;
      w->model->sliderMoved(id, static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0)));
      return TRUE;
    }
    case WM_COMMAND: {
      if (!w) break;
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if ((id == kIdQualityText || id == kIdMotionText) && code == EN_CHANGE) {
        if (w->view.quiet()) return TRUE;
        char text[ExportOptionsDialog::kTextSize] = {};
        GetDlgItemTextA(dialog, id, text, sizeof text);
        w->model->textChanged(id, text);
        return TRUE;
      }
      if ((id == kIdWithAudio || id == kIdKeepVideo || id == kIdSystemStream) &&
          code == BN_CLICKED) {
        w->model->checkChanged(id, IsDlgButtonChecked(dialog, id) == BST_CHECKED);
        return TRUE;
      }
      if (id == kIdOk) {
        EndDialog(dialog, w->model->ok());
        return TRUE;
      }
      if (id == kIdCancel) {
        EndDialog(dialog, kEndCancel);
        return TRUE;
      }
      if (id == kIdHelp && code == BN_CLICKED) {
        w->model->help();
        return TRUE;
      }
      break;
    }
    case WM_HELP:
      if (!w) break;
      return answer(dialog, w->model->contextHelp(wParam, lParam));
    case WM_CONTEXTMENU:
      if (!w) break;
      return answer(dialog, w->model->contextMenuHelp(wParam, lParam));
    default:
      break;
  }
  return FALSE;
}

// ---- The sample-size question (3350) --------------------------------------------------------

struct QuestionWindow {
  SampleSizeQuestion* model;
  WindowView view;
};

INT_PTR CALLBACK questionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* w = reinterpret_cast<QuestionWindow*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      w = reinterpret_cast<QuestionWindow*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      w->view.attach(dialog);
      w->model->open(&w->view);
      return TRUE;
    case WM_COMMAND: {
      if (!w) break;
      const int id = LOWORD(wParam);
      if ((id == kId8Bits || id == kId16Bits) && HIWORD(wParam) == BN_CLICKED) {
        w->model->select(id);
        return TRUE;
      }
      if (id == kIdOk) {
        EndDialog(dialog, w->model->ok());
        return TRUE;
      }
      if (id == kIdCancel) {
        EndDialog(dialog, w->model->cancel());
        return TRUE;
      }
      break;
    }
    default:
      break;
  }
  return FALSE;
}

class NativePresenter final : public Presenter {
 public:
  int runOptionsDialog(ExportOptionsDialog& dialog, void* owner) override {
    initCommonControls();
    // The model is destroyed with its view when this call returns; neither is used after the
    // window is gone.
    OptionsWindow w{&dialog, {}};
    // The host's window is only borrowed as the owner: it is neither kept nor destroyed.
    const INT_PTR r = DialogBoxParamA(resourceModule(), MAKEINTRESOURCEA(kOptionsDialogTemplate),
                                      static_cast<HWND>(owner), &optionsProc,
                                      reinterpret_cast<LPARAM>(&w));
    // A dialog that never opened was not shown, whatever the system answered (0 for a bad owner).
    if (!w.view.attached() || r == -1) return kEndFailed;
    return static_cast<int>(r);
  }

  int runSampleSizeQuestion(SampleSizeQuestion& question) override {
    QuestionWindow w{&question, {}};
    const INT_PTR r = DialogBoxParamA(resourceModule(), MAKEINTRESOURCEA(kSampleSizeTemplate),
                                      nullptr, &questionProc, reinterpret_cast<LPARAM>(&w));
    // -1: the question could not be shown; the caller takes the pre-checked answer.
    if (!w.view.attached()) return -1;
    return static_cast<int>(r);
  }
};

}  // namespace

Presenter& nativePresenter() {
  static NativePresenter presenter;
  return presenter;
}

}  // namespace mpeg1::ui

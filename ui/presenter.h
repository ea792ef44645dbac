// The module's two dialogs, the export options and the sample-size question, are models that
// know nothing of windows or terminals. A presenter shows a model to the user and hands the
// user's actions back to it:
//
//   - it calls the model's open() once the controls exist, passing a view through which the model
//     shows its values (slider ranges and positions, texts, check marks, the help viewer);
//   - it forwards each user action (a slider moved, a field edited, a box clicked, the help
//     button, a context-help message) to the model's handler;
//   - it ends the dialog with an end value: for the options, the value of the model's ok() after
//     OK, 2 after Cancel, -1 when the dialog could not be shown; for the sample-size question,
//     the value of the model's ok() or cancel().
//
// Presenters here: a scripted one for tests (ui/scripted_presenter.h), a text form on a terminal,
// the headless answer (the dialog as it stands, with OK) when nobody can be asked, and on Windows
// the real modal dialogs from the module's templates (defined by ui/win32/native_presenter.cpp as
// `Presenter& nativePresenter()`; when that file exists the build uses it as the platform's).
//
// A window-system presenter maps the dialog's messages onto the models like this:
//   options (template 3349, owned by the host's window, with the title bar's context-help
//   button; a dialog that cannot be created ends with -1):
//     creation of the controls    -> open(view); the view sets trackbar ranges, tick frequency
//                                    and positions, edit texts, check marks, and runs the help
//                                    viewer
//     a scroll message of 216/217 -> sliderMoved(id, the slider's position)
//     a change of 218/220's text  -> textChanged(id, the text)
//     a click on 221/222/191      -> checkChanged(id, the box's state)
//     OK                          -> end with ok()          Cancel -> end with kEndCancel
//     the help button (kIdHelp)   -> help()
//     the help message            -> answer contextHelp(wParam, lParam)
//     the context-menu message    -> answer contextMenuHelp(wParam, lParam)
//   sample-size question (template kSampleSizeTemplate, owned by no window):
//     creation -> open(view), which checks 1001 in the group 1000..1001
//     a click on 1000/1001 -> select(id);   OK -> end with ok();   Cancel -> end with cancel()
// Setting a field's text from the view may come back as a change of that text; the models take
// that as a no-op, so there is no loop.
#pragma once

#include <cstdint>

namespace mpeg1::ui {

class ExportOptionsDialog;
class SampleSizeQuestion;

// ---- The options dialog: template 3349 --------------------------------------------------------
inline constexpr int kOptionsDialogTemplate = 3349;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdMotionSlider = 216;   // motionMode
inline constexpr int kIdQualitySlider = 217;  // quality
inline constexpr int kIdQualityText = 218;    // shows and sets quality
inline constexpr int kIdMotionText = 220;     // shows and sets motionMode
inline constexpr int kIdWithAudio = 221;
inline constexpr int kIdKeepVideo = 222;
inline constexpr int kIdSystemStream = 191;
// The help button: any identifier that does not clash with the ones above.
inline constexpr int kIdHelp = 9;

inline constexpr int kSliderLow = 1;
inline constexpr int kSliderHigh = 100;
inline constexpr int kSliderTickEvery = 20;
inline constexpr int kHelpContext = 40750;
inline constexpr int kHelpPathSize = 260;
// The help file beside the host's help directory.
inline constexpr const char* kHelpFileName = "mpeg1plugin.hlp";

// End values of the options dialog that do not count as OK.
inline constexpr int kEndFailed = -1;
inline constexpr int kEndCancel = 2;
inline constexpr int kEndAbort = 3;

// ---- The sample-size question ----------------------------------------------------------------
inline constexpr int kSampleSizeTemplate = 3350;
inline constexpr int kId8Bits = 1000;
inline constexpr int kId16Bits = 1001;

// What a model asks of the window (or form) that shows it. Every call is the model telling the
// user something; none of them reports back. The defaults do nothing, for presenters that read
// the model's state instead.
class DialogView {
 public:
  virtual ~DialogView() = default;
  virtual void showSliderRange(int id, int low, int high, int tickEvery) {
    (void)id, (void)low, (void)high, (void)tickEvery;
  }
  virtual void showSliderPosition(int id, int position) { (void)id, (void)position; }
  virtual void showText(int id, const char* text) { (void)id, (void)text; }
  virtual void showCheck(int id, bool checked) { (void)id, (void)checked; }
  // The help viewer on `path` at topic `context`.
  virtual void openHelp(const char* path, int context) { (void)path, (void)context; }
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Shows the options dialog modally, owned by `owner` (the host's window, or none), and returns
  // its end value.
  virtual int runOptionsDialog(ExportOptionsDialog& dialog, void* owner) = 0;
  // Shows the sample-size question modally, owned by no window; returns 8, 16, or 0 for cancel.
  virtual int runSampleSizeQuestion(SampleSizeQuestion& question) = 0;
};

// The presenter the module uses: the one set by setPresenter, else the platform's.
Presenter& activePresenter();
// Replaces the platform's presenter for this process (none restores it). For hosts that link the
// module's code statically, and for tests.
void setPresenter(Presenter* presenter);

// The platform's presenter: the native dialogs where the build has them; otherwise the terminal
// form when standard input and standard error are terminals, and the headless answer when not.
Presenter& platformPresenter();
Presenter& terminalPresenter();
Presenter& headlessPresenter();

}  // namespace mpeg1::ui

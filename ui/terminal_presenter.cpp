// The dialogs as text forms on a terminal: the form goes to standard error, the answers come line
// by line from standard input. Each line is one action on the model, as a click or a keystroke
// would be in a window, and the form is shown again after it. The end of the input cancels.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/terminal.h"
#include "ui/export_options_dialog.h"
#include "ui/presenter.h"
#include "ui/sample_size_question.h"

namespace mpeg1::ui {
namespace {

constexpr int kLineSize = 256;

void say(const char* text) { platform::terminalWrite(text); }

// Lower case, without the blanks around it.
void tidy(char* line) {
  char* start = line;
  while (*start == ' ' || *start == '\t') ++start;
  std::size_t n = std::strlen(start);
  while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t')) --n;
  std::memmove(line, start, n);
  line[n] = 0;
  for (char* p = line; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

bool is(const char* line, const char* a, const char* b = nullptr, const char* c = nullptr) {
  return !std::strcmp(line, a) || (b && !std::strcmp(line, b)) || (c && !std::strcmp(line, c));
}

bool readAnswer(char* line) {
  say("> ");
  if (!platform::terminalReadLine(line, kLineSize)) {
    say("\n");
    return false;
  }
  tidy(line);
  return true;
}

// The help a terminal can show: the text itself. The host's help file is named only when it is
// there to be opened.
constexpr const char kFormHelp[] =
    "\nPicture quality (1 to 100): how closely the pictures follow the source; 100 is the best\n"
    "  and the largest stream.\n"
    "Motion search (1 to 100): how thoroughly motion between pictures is looked for; a higher\n"
    "  value is never worse for the bits, and 100 is the best. The same value sets the audio\n"
    "  quality: a higher motion search leaves the audio a higher bit rate.\n"
    "Encode the audio: the sequence's sound is encoded as MPEG-1 Layer II audio.\n"
    "Keep the video stream file: the video elementary stream (.m1v) stays beside the system\n"
    "  stream.\n"
    "Make a system stream: video and audio are joined into one MPEG-1 file (.mpg).\n";

class TerminalView final : public DialogView {
 public:
  void openHelp(const char* path, int context) override {
    say(kFormHelp);
    if (path && *path && platform::fileExists(path)) {
      char text[kHelpPathSize + 64];
      std::snprintf(text, sizeof text, "More in %s, topic %d.\n", path, context);
      say(text);
    }
  }
};

// A level as typed: a whole number of the level's range and nothing else.
bool levelValue(const char* text, int* value) {
  char line[kLineSize];
  std::snprintf(line, sizeof line, "%s", text);
  tidy(line);
  if (!line[0] || std::strlen(line) > 6) return false;
  for (const char* p = line; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  const int v = std::atoi(line);
  if (v < kSliderLow || v > kSliderHigh) return false;
  *value = v;
  return true;
}

// The form's rows: the two levels first, then the three choices, numbered as the user types them.
struct Level {
  int slider, field;
  const char* label;
};
constexpr Level kLevels[] = {
    {kIdQualitySlider, kIdQualityText, "Picture quality"},
    {kIdMotionSlider, kIdMotionText, "Motion search (and audio quality)"},
};
struct Choice {
  int box;
  const char* label;
};
constexpr Choice kChoices[] = {
    {kIdWithAudio, "Encode the audio"},
    {kIdKeepVideo, "Keep the video stream file"},
    {kIdSystemStream, "Make a system stream of video and audio"},
};
constexpr int kLevelCount = 2;
constexpr int kRowCount = kLevelCount + 3;

void showOptions(const ExportOptionsDialog& dialog) {
  char text[160];
  say("\nMPEG-1 export options\n");
  for (int i = 0; i < kLevelCount; ++i) {
    std::snprintf(text, sizeof text, "  %d  %-36s %3d  (%d to %d)\n", i + 1, kLevels[i].label,
                  dialog.sliderPosition(kLevels[i].slider), kSliderLow, kSliderHigh);
    say(text);
  }
  for (int i = 0; i < kRowCount - kLevelCount; ++i) {
    std::snprintf(text, sizeof text, "  %d  [%c] %s\n", kLevelCount + i + 1,
                  dialog.checked(kChoices[i].box) ? 'x' : ' ', kChoices[i].label);
    say(text);
  }
  say("Type \"1 VALUE\" or \"2 VALUE\" to set a level, 3, 4 or 5 to switch a choice,\n"
      "Enter or \"ok\" to save, \"c\" to cancel, \"h\" for help.\n");
}

// "N" or "N VALUE" (also "N=VALUE"): the row number, and where the value starts (none if absent).
int rowOf(const char* line, const char** value) {
  *value = nullptr;
  if (line[0] < '1' || line[0] > '0' + kRowCount) return 0;
  const char* rest = line + 1;
  if (*rest == 0) return line[0] - '0';
  if (*rest != ' ' && *rest != '\t' && *rest != '=') return 0;
  while (*rest == ' ' || *rest == '\t' || *rest == '=') ++rest;
  *value = rest;
  return line[0] - '0';
}

class TerminalPresenter final : public Presenter {
 public:
  int runOptionsDialog(ExportOptionsDialog& dialog, void*) override {
    TerminalView view;
    dialog.open(&view);
    char line[kLineSize];
    for (;;) {
      showOptions(dialog);
      if (!readAnswer(line)) return kEndCancel;
      if (is(line, "", "ok", "o")) return dialog.ok();
      if (is(line, "c", "cancel", "q")) return kEndCancel;
      if (is(line, "h", "help", "?")) {
        dialog.help();
        continue;
      }
      const char* value = nullptr;
      int row = rowOf(line, &value);
      if (row >= 1 && row <= kLevelCount) {
        const Level& level = kLevels[row - 1];
        char typed[kLineSize];
        int number = 0;
        // A value that is no whole number of the range is refused with a word, and asked for
        // again: a window's field would not take it either.
        while (!value || !levelValue(value, &number)) {
          char prompt[kLineSize + 128];
          if (value)
            std::snprintf(prompt, sizeof prompt,
                          "%s takes a whole number from %d to %d; \"%s\" is not one.\n", level.label,
                          kSliderLow, kSliderHigh, value);
          else
            std::snprintf(prompt, sizeof prompt, "%s (%d to %d):\n", level.label, kSliderLow,
                          kSliderHigh);
          say(prompt);
          if (!readAnswer(typed)) return kEndCancel;
          value = typed;
        }
        // The number goes into the level's field, which moves its slider.
        char field[16];
        std::snprintf(field, sizeof field, "%d", number);
        dialog.textChanged(level.field, field);
        continue;
      }
      if (row > kLevelCount && !value) {
        int box = kChoices[row - kLevelCount - 1].box;
        dialog.checkChanged(box, !dialog.checked(box));
        continue;
      }
      say("Not understood; the choices are listed above.\n");
    }
  }

  int runSampleSizeQuestion(SampleSizeQuestion& question) override {
    question.open(nullptr);
    char line[kLineSize];
    for (;;) {
      say("\nMPEG-1 import: sample size of the audio\n");
      say(question.checked(kId8Bits) ? "  1  (*) 8 bits\n" : "  1  ( ) 8 bits\n");
      say(question.checked(kId16Bits) ? "  2  (*) 16 bits\n" : "  2  ( ) 16 bits\n");
      say("Type 1 or 2 to choose, Enter or \"ok\" to accept, \"c\" to cancel.\n");
      if (!readAnswer(line)) return question.cancel();
      if (is(line, "", "ok", "o")) return question.ok();
      if (is(line, "c", "cancel", "q")) return question.cancel();
      if (is(line, "1", "8")) {
        question.select(kId8Bits);
        continue;
      }
      if (is(line, "2", "16")) {
        question.select(kId16Bits);
        continue;
      }
      say("Not understood; type 1 or 2.\n");
    }
  }
};

}  // namespace

Presenter& terminalPresenter() {
  static TerminalPresenter presenter;
  return presenter;
}

}  // namespace mpeg1::ui

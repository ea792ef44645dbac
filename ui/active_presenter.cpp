// Which presenter shows the module's dialogs.
#include "platform/terminal.h"
#include "ui/presenter.h"

namespace mpeg1::ui {

#if defined(M1_UI_NATIVE_PRESENTER)
Presenter& nativePresenter();
#endif

namespace {
Presenter* chosen = nullptr;
}  // namespace

Presenter& platformPresenter() {
#if defined(M1_UI_NATIVE_PRESENTER)
  return nativePresenter();
#else
  // Asked at every dialog: a host may hand its terminal over, or take it away, between calls.
  if (platform::interactiveTerminal()) return terminalPresenter();
  return headlessPresenter();
#endif
}

Presenter& activePresenter() { return chosen ? *chosen : platformPresenter(); }

void setPresenter(Presenter* presenter) { chosen = presenter; }

}  // namespace mpeg1::ui

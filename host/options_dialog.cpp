// The export-options dialog of op 9: the dialog's model on the request's settings block, shown
// by the module's presenter and owned by the host's window.
#include "host/operations.h"
#include "host/settings.h"
#include "ui/export_options_dialog.h"

namespace mpeg1::host {

int runOptionsDialog(HostRequest* request) {
  if (!request->settings) return 0;  // op 9 always makes the block first
  ui::ExportOptionsDialog dialog(request, ui::SettingsAccess{loadSettings, saveSettings});
  int end = ui::activePresenter().runOptionsDialog(dialog, request->parentWindow);
  return ui::optionsDialogResult(end);
}

}  // namespace mpeg1::host

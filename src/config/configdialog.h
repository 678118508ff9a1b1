// The configuration dialog as the backend shows it: one call that shows it for a record and
// says how it ended. On Linux the dialog's Qt view is a module of its own (libpxbl-dialog.so
// beside the provider), loaded on the first call: a process that never configures never maps
// Qt.
#pragma once

#include <string>

#include "config/ldapproviderdata.h"

enum class DialogEnd {
  Ok,           // OK was pressed and `data` holds the edits
  Cancelled,    // closed without OK; `data` as it was
  NoDisplay,    // this process cannot show a window; nothing was shown
  OutOfMemory,  // the dialog could not be made
  Missing,      // the dialog's module could not be loaded
};

// Shows the configuration dialog for `data` modally, titled `caption`.
DialogEnd ShowConfigDialog(const std::string& caption, CLDAPProfileData& data);

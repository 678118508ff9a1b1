// Dialog template 100, the details page of a user, as the provider's module carries it.
#pragma once

#include "mapidisp.h"
#include "windows.h"

#include "resources/detailsdialog_template.h"

constexpr ULONG IDD_USER_DETAILS = PX_DETAILS_DIALOG_ID;

// Control identifiers of dialog 100.
#define PX_DETAILS_CONTROL_ID(kind, name, id, ...) constexpr ULONG name = id;
PX_DETAILS_CONTROLS(PX_DETAILS_CONTROL_ID)
#undef PX_DETAILS_CONTROL_ID

// The template as the module's resources hold it.
const DialogTemplate& UserDetailsDialog();

// Makes the module's dialog templates known under the instance handle the platform gave the
// module, the way a loaded module's resources are found by its handle. Safe to call again and
// from several threads; the first call for a handle registers, later ones do nothing.
void RegisterModuleResources(HINSTANCE instance);
// Forgets them again, for a module about to unload.
void UnregisterModuleResources(HINSTANCE instance);

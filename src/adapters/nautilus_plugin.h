// The module's face to Nautilus: the three entry points, the registered type
// LKExtension with its menu and info providers, and the table of Nautilus
// calls that the shared provider code (ShellExtProvider) uses. The provider
// callbacks run on Nautilus's main thread.
#pragma once

#include "ShellExtProvider.h"

// Nautilus's calls for the shared provider code: file locations, emblems,
// invalidation through nautilus_file_info_lookup, menus and menu items.
// Attached by nautilus_module_initialize; tests attach it themselves.
const ShellExtHostCalls* nautilusHostCalls();

// The module's face to Caja: the three entry points, the registered type
// LKExtension with its menu and info providers, and the table of Caja calls that the shared
// provider code (ShellExtProvider) uses. The provider callbacks run on Caja's main thread.
#pragma once

#include "ShellExtProvider.h"

// Caja's calls for the shared provider code: file locations, emblems,
// invalidation through caja_file_info_lookup, menus and menu items.
// Attached by caja_module_initialize; tests attach it themselves.
const ShellExtHostCalls* cajaHostCalls();

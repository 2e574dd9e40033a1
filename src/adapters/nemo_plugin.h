// The module's face to Nemo: the three entry points, the registered type
// LKExtension with its menu, info and name-and-description providers, and the
// table of Nemo calls that the shared provider code (ShellExtProvider) uses.
// The provider callbacks run on Nemo's main thread.
#pragma once

#include "ShellExtProvider.h"

// Nemo's calls for the shared provider code: file locations, emblems,
// invalidation through nemo_file_info_lookup, menus and menu items.
// Attached by nemo_module_initialize; tests attach it themselves.
const ShellExtHostCalls* nemoHostCalls();

// The one entry of the name-and-description provider, as Nemo's plugin
// manager reads it: "Name:::Description".
extern const char kNemoNameAndDesc[];

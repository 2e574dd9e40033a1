// A file manager's own settings, read as it reads them (GSettings with the
// user's backend, dconf on a desktop): which extensions it was told not to
// load. Thread safety: GSettings objects are made and dropped within a call.
#pragma once

#include <string>
#include <vector>

// The string list `key` of the schema `schema` as the user's settings hold
// it. False with *why set when the schema is not installed (the file manager
// is not either, or not in the usual place), the key is missing or is not a
// list of strings.
bool readSettingsList(const std::string& schema, const std::string& key,
                      std::vector<std::string>* out, std::string* why);

// The name of the settings backend in use ("dconf", "keyfile", "memory"):
// with "memory" nothing the user set can be seen.
std::string settingsBackendName();

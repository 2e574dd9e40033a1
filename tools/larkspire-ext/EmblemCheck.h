// The emblem links of the doctor's chain: every state's emblem installed
// where the toolkit finds it (the hicolor theme), the SVG loader present,
// and one emblem drawn to pixels in its listed colour. The emblem names and
// colours are the module's table of states (src/overlay_states.def). Thread
// safety: no shared state.
#pragma once

#include <string>
#include <vector>

#include "Findings.h"

struct EmblemCheckContext {
    std::vector<std::string> bases;  // icon base folders (iconBaseDirs())
    std::string installDir;          // where the build installs the emblems (a hicolor folder)
    int size = 32;                   // pixels the emblem is drawn at
};

// Adds the section "emblems": links "emblems.theme", "emblems.installed",
// "emblems.svg-loader", "emblems.render".
void checkEmblems(const EmblemCheckContext& context, Findings* out);

// The emblem names of the states that have one, with their colours.
struct EmblemName {
    std::string name;
    std::string colour;
};
std::vector<EmblemName> stateEmblems();

// Drawing an emblem to pixels the way the file managers' toolkit does, with
// gdk-pixbuf and its image loaders (SVG through the SVG loader, which the
// GTK packages only recommend). Thread safety: gdk-pixbuf's loaders are
// initialised once per process; a call may come from any thread.
#pragma once

#include <cstddef>
#include <string>

// Whether gdk-pixbuf has a loader for SVG images; *description says what it
// knows of it ("svg: Scalable Vector Graphics"), (its name and description).
bool svgLoaderPresent(std::string* description);

struct Rendered {
    bool ok = false;
    std::string error;  // gdk-pixbuf's error when it could not be drawn
    int width = 0;
    int height = 0;
    size_t opaque = 0;    // pixels with alpha above half
    size_t coloured = 0;  // opaque pixels within a small distance of the colour
};

// Draws the image at `path` at `size` pixels square and counts its opaque
// pixels and those of `colour` ("#rrggbb"; "" counts none).
Rendered renderEmblem(const std::string& path, int size, const std::string& colour);

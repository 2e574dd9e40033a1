#include "EmblemRender.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>

namespace {

// Distance per channel within which a pixel counts as the emblem's colour:
// anti-aliasing and the renderer's rounding stay well inside it.
constexpr int kColourTolerance = 40;

bool parseColour(const std::string& text, int rgb[3]) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const std::string part = text.substr(1 + 2 * i, 2);
        rgb[i] = static_cast<int>(strtol(part.c_str(), &end, 16));
        if (*end != '\0') return false;
    }
    return true;
}

}  // namespace

bool svgLoaderPresent(std::string* description) {
    GSList* formats = gdk_pixbuf_get_formats();  // the list is ours, the formats are not
    bool found = false;
    for (GSList* item = formats; item != nullptr; item = item->next) {
        auto* format = static_cast<GdkPixbufFormat*>(item->data);
        g_autofree char* name = gdk_pixbuf_format_get_name(format);
        if (name != nullptr && g_strcmp0(name, "svg") == 0) {
            g_autofree char* text = gdk_pixbuf_format_get_description(format);
            *description = std::string(name) + ": " + (text ? text : "");
            found = true;
        }
    }
    g_slist_free(formats);
    return found;
}

Rendered renderEmblem(const std::string& path, int size, const std::string& colour) {
    Rendered result;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), size, size, &error);
    if (pixbuf == nullptr) {
        result.error = error ? error->message : "gdk-pixbuf gave no image";
        g_clear_error(&error);
        return result;
    }
    result.ok = true;
    result.width = gdk_pixbuf_get_width(pixbuf);
    result.height = gdk_pixbuf_get_height(pixbuf);
    int rgb[3] = {0, 0, 0};
    const bool wantColour = parseColour(colour, rgb);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && channels >= 3) {
        for (int y = 0; y < result.height; ++y) {
            for (int x = 0; x < result.width; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                if (alpha && p[3] <= 127) continue;
                ++result.opaque;
                if (wantColour && abs(p[0] - rgb[0]) <= kColourTolerance &&
                    abs(p[1] - rgb[1]) <= kColourTolerance &&
                    abs(p[2] - rgb[2]) <= kColourTolerance) {
                    ++result.coloured;
                }
            }
        }
    }
    g_object_unref(pixbuf);
    return result;
}

#!/usr/bin/env python3
"""Checks the emblem icons as the file manager will show them.

  icons_check.py render EMBLEM_DIR [--renderer rsvg-convert|convert]
      Each emblem must be small, plain SVG that parses, and, rendered at the
      list-view size (16 px) and a grid-view size (48 px), must show its colour
      from the table of states (src/overlay_states.def) as the dominant fill with a contrasting glyph on it.
      Exits 77 when no working SVG renderer is installed.
  icons_check.py install EMBLEM_DIR BUILD_DIR ICON_DIR [--cmake CMAKE]
      `cmake --install` of the emblems component puts every emblem into
      ICON_DIR/scalable/emblems and refreshes the icon cache only where the
      theme has an index.theme.

Standard library only; temporary files live in a directory made at run time.
"""

import argparse
import itertools
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

SKIP = 77

# The names the module attaches and their colours, from the module's table of
# states; each must have an image.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import overlay_states  # noqa: E402

EMBLEMS = tuple(overlay_states.emblem_colours())
SIZES = (16, 48)
MAX_FILE_BYTES = 2048
VIEWBOXES = ("0 0 16 16", "0 0 24 24")
SVG_NS = "{http://www.w3.org/2000/svg}"
ALLOWED_ELEMENTS = {"svg", "g", "path", "circle", "ellipse", "rect", "line", "polyline", "polygon"}

# Screenshots find an emblem by its colour: colours closer than this (RGB
# distance) are too easily confused after scaling and blending.
MIN_COLOUR_DISTANCE = 80
COLOUR_TOLERANCE = 16  # per channel, rendered fill against the listed colour
SATURATED = 48  # max - min channel: below this a pixel counts as white/grey/black
FILL_SPREAD = 40  # per channel, pixels still counted as the fill
MIN_FILL_SHARE = 0.20  # of the whole square, at each size
# Of the central square; at 16 px thin strokes fall partly between pixels.
MIN_GLYPH_SHARE = {16: 0.05, 48: 0.10}
MIN_GLYPH_CONTRAST = 3.0  # WCAG contrast ratio of glyph against fill

PROBE_SVG = (
    '<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="16" height="16"'
    ' viewBox="0 0 16 16"><rect x="0" y="0" width="8" height="16" fill="#ff0000"/></svg>'
)


class Failures:
    def __init__(self):
        self.items = []

    def add(self, text):
        self.items.append(text)
        print("FAIL: " + text)


# ---------------------------------------------------------------- images


def decode_png(data):
    """RGBA bytes and the size of an 8-bit, non-interlaced RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, [], None
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at : at + 8])
        body = data[at + 8 : at + 8 + size]
        at += size + 12
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("PNG without IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unsupported PNG layout depth=%d colour=%d" % (depth, colour))
    step = 4 if colour == 6 else 3
    stride = width * step
    raw = zlib.decompress(b"".join(idat))
    out = bytearray()
    prior = bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        kind, row = raw[base], bytearray(raw[base + 1 : base + 1 + stride])
        for i in range(stride):
            a = row[i - step] if i >= step else 0
            b = prior[i]
            c = prior[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise ValueError("unknown PNG filter %d" % kind)
        prior = row
        if step == 4:
            out += row
        else:
            for i in range(0, stride, 3):
                out += row[i : i + 3] + b"\xff"
    return width, height, bytes(out)


def sized_copy(svg, size, workdir):
    """A copy of the SVG whose root asks for size x size pixels.

    ImageMagick may hand SVG to a delegate that ignores -density and draws at
    the document's own size; a resized copy gets every renderer to draw at
    the size asked for instead of scaling up a small bitmap."""
    with open(svg, encoding="utf-8") as f:
        text = f.read()
    head = re.search(r"<svg\b[^>]*>", text)
    if head is None:
        raise ValueError("no <svg> element")
    tag = head.group(0)
    for attr in ("width", "height"):
        tag, n = re.subn(r'\b%s="[^"]*"' % attr, '%s="%d"' % (attr, size), tag)
        if n == 0:
            tag = tag.replace("<svg", '<svg %s="%d"' % (attr, size), 1)
    out = os.path.join(workdir, "sized.svg")
    with open(out, "w", encoding="utf-8") as f:
        f.write(text[: head.start()] + tag + text[head.end() :])
    return out


def render_rsvg(tool, svg, size, workdir):
    out = os.path.join(workdir, "out.png")
    subprocess.run(
        [tool, "-w", str(size), "-h", str(size), "-f", "png", "-o", out, svg],
        check=True,
        capture_output=True,
        timeout=60,
    )
    with open(out, "rb") as f:
        width, height, pixels = decode_png(f.read())
    if (width, height) != (size, size):
        raise ValueError("rendered %dx%d, asked for %d" % (width, height, size))
    return pixels


def render_convert(tool, svg, size, workdir):
    out = os.path.join(workdir, "out.rgba")
    subprocess.run(
        [tool, "-background", "none", sized_copy(svg, size, workdir),
         "-resize", "%dx%d!" % (size, size), "-depth", "8", "RGBA:" + out],
        check=True,
        capture_output=True,
        timeout=60,
    )
    with open(out, "rb") as f:
        pixels = f.read()
    if len(pixels) != size * size * 4:
        raise ValueError("rendered %d bytes, expected %d" % (len(pixels), size * size * 4))
    return pixels


RENDERERS = {"rsvg-convert": render_rsvg, "convert": render_convert}


def pixel(pixels, size, x, y):
    i = 4 * (y * size + x)
    return tuple(pixels[i : i + 4])


def working_renderer(names, workdir):
    """The first renderer that draws a known picture correctly, or None.

    Some machines carry a `convert` that only converts PNG files; it fails the
    probe and is passed over like an absent tool."""
    probe = os.path.join(workdir, "probe.svg")
    with open(probe, "w") as f:
        f.write(PROBE_SVG)
    for name in names:
        tool = shutil.which(name)
        if tool is None:
            continue
        try:
            small = RENDERERS[name](tool, probe, 16, workdir)
            large = RENDERERS[name](tool, probe, 48, workdir)
        except (OSError, subprocess.SubprocessError, ValueError, zlib.error) as e:
            print("renderer %s unusable: %s" % (tool, str(e).splitlines()[0] if str(e) else e))
            continue
        # The red half ends at the middle, sharply at both sizes.
        if (pixel(small, 16, 7, 8) == (255, 0, 0, 255) and pixel(small, 16, 8, 8)[3] == 0
                and pixel(large, 48, 23, 24) == (255, 0, 0, 255)
                and pixel(large, 48, 24, 24)[3] == 0):
            return name, tool
        print("renderer %s draws the probe wrongly" % tool)
    return None


def luminance(rgb):
    def lin(v):
        v /= 255.0
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4

    r, g, b = (lin(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def most_common(colours):
    counts = {}
    for c in colours:
        counts[c] = counts.get(c, 0) + 1
    if not counts:
        return None, 0
    return max(counts.items(), key=lambda kv: kv[1])


def analyse(pixels, size):
    """(fill colour, its share of the square, glyph colour, glyph share of the centre)."""
    opaque = []
    for i in range(0, len(pixels), 4):
        r, g, b, a = pixels[i : i + 4]
        if a == 255:
            opaque.append((r, g, b))
    fill, _ = most_common(c for c in opaque if max(c) - min(c) >= SATURATED)
    if fill is None:
        return None, 0.0, None, 0.0
    # Edge pixels blend the fill with the glyph; near enough still reads as the fill.
    count = sum(1 for c in opaque if max(abs(a - b) for a, b in zip(c, fill)) <= FILL_SPREAD)
    lo, hi = size // 4, size - size // 4
    centre = [pixel(pixels, size, x, y) for y in range(lo, hi) for x in range(lo, hi)]
    glyph, glyph_count = most_common(
        p[:3] for p in centre if p[3] == 255 and math.dist(p[:3], fill) > 100
    )
    return fill, count / (size * size), glyph, glyph_count / len(centre)


# ---------------------------------------------------------------- checks


def read_colours(fail):
    colours = overlay_states.emblem_colours()
    for (a, ca), (b, cb) in itertools.combinations(sorted(colours.items()), 2):
        if math.dist(ca, cb) < MIN_COLOUR_DISTANCE:
            fail.add("%s and %s are only %.0f apart in colour" % (a, b, math.dist(ca, cb)))
    return colours


def check_source(path, fail):
    """Plain, self-contained SVG 1.1 that parses; False when it cannot be rendered."""
    name = os.path.basename(path)
    if os.path.getsize(path) > MAX_FILE_BYTES:
        fail.add("%s is %d bytes, more than %d" % (name, os.path.getsize(path), MAX_FILE_BYTES))
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        fail.add("%s does not parse: %s" % (name, e))
        return False
    if root.tag != SVG_NS + "svg" or root.get("version") != "1.1":
        fail.add("%s: root is %s version %s, not SVG 1.1" % (name, root.tag, root.get("version")))
    if root.get("viewBox") not in VIEWBOXES:
        fail.add("%s: viewBox %r" % (name, root.get("viewBox")))
    for element in root.iter():
        tag = element.tag[len(SVG_NS) :] if element.tag.startswith(SVG_NS) else element.tag
        if tag not in ALLOWED_ELEMENTS:
            fail.add("%s: element <%s> is not allowed" % (name, tag))
        for key, value in element.attrib.items():
            if key.endswith("href") or "url(" in value or key == "style":
                fail.add("%s: <%s %s=%r> refers outside or styles" % (name, tag, key, value))
    return True


def run_render(args):
    fail = Failures()
    colours = read_colours(fail)
    present = sorted(f[:-4] for f in os.listdir(args.emblems) if f.endswith(".svg"))
    if present != sorted(EMBLEMS):
        fail.add("emblem images %s, expected %s" % (present, sorted(EMBLEMS)))
    with tempfile.TemporaryDirectory(prefix="lk-icons-") as workdir:
        names = [args.renderer] if args.renderer else list(RENDERERS)
        found = working_renderer(names, workdir)
        if found is None:
            print("SKIP: no working SVG renderer (%s)" % ", ".join(names))
            return SKIP
        kind, tool = found
        print("rendering with %s" % tool)
        render = RENDERERS[kind]
        for name in EMBLEMS:
            path = os.path.join(args.emblems, name + ".svg")
            if not os.path.exists(path) or not check_source(path, fail):
                continue
            expected = colours.get(name)
            for size in SIZES:
                try:
                    pixels = render(tool, path, size, workdir)
                except (OSError, subprocess.SubprocessError, ValueError, zlib.error) as e:
                    fail.add("%s at %d px does not render: %s" % (name, size, e))
                    continue
                fill, share, glyph, glyph_share = analyse(pixels, size)
                label = "%s %dpx" % (name, size)
                if fill is None:
                    fail.add("%s has no saturated colour" % label)
                    continue
                print("%s: fill #%02x%02x%02x covers %.0f%%, glyph %s covers %.0f%% of the centre"
                      % (label, *fill, 100 * share,
                         "#%02x%02x%02x" % glyph if glyph else "none", 100 * glyph_share))
                if expected and max(abs(a - b) for a, b in zip(fill, expected)) > COLOUR_TOLERANCE:
                    fail.add("%s: dominant colour #%02x%02x%02x, the table of states says #%02x%02x%02x"
                             % (label, *fill, *expected))
                if share < MIN_FILL_SHARE:
                    fail.add("%s: the fill covers only %.0f%%" % (label, 100 * share))
                if glyph is None or glyph_share < MIN_GLYPH_SHARE[size]:
                    fail.add("%s: no glyph stands out in the centre" % label)
                elif contrast(glyph, fill) < MIN_GLYPH_CONTRAST:
                    fail.add("%s: glyph contrast %.1f:1" % (label, contrast(glyph, fill)))
    print("%d failed" % len(fail.items) if fail.items else "all emblems pass")
    return 1 if fail.items else 0


def run_install(args):
    """Installs into two staging roots, one whose theme has an index.theme."""
    fail = Failures()
    icon_dir = args.icon_dir
    if not os.path.isabs(icon_dir):
        print("SKIP: LK_ICON_DIR %r is relative to the install prefix" % icon_dir)
        return SKIP
    cache_tool = shutil.which("gtk-update-icon-cache") or shutil.which("gtk4-update-icon-cache")
    source = args.emblems
    with tempfile.TemporaryDirectory(prefix="lk-icons-install-") as workdir:
        for with_index in (True, False):
            stage = os.path.join(workdir, "with-index" if with_index else "bare")
            theme = stage + icon_dir
            os.makedirs(theme)
            if with_index:
                with open(os.path.join(theme, "index.theme"), "w") as f:
                    f.write("[Icon Theme]\nName=Hicolor\nDirectories=scalable/emblems\n\n"
                            "[scalable/emblems]\nSize=16\nMinSize=8\nMaxSize=512\n"
                            "Type=Scalable\nContext=Emblems\n")
            env = dict(os.environ, DESTDIR=stage)
            done = subprocess.run(
                [args.cmake, "--install", args.build_dir, "--component", "emblems"],
                env=env, capture_output=True, text=True, timeout=120)
            if done.returncode != 0:
                fail.add("cmake --install failed: %s" % done.stderr.strip())
                continue
            for name in EMBLEMS:
                installed = os.path.join(theme, "scalable", "emblems", name + ".svg")
                if not os.path.exists(installed):
                    fail.add("%s not installed into %s" % (name, installed))
                    continue
                with open(installed, "rb") as a, open(os.path.join(source, name + ".svg"), "rb") as b:
                    if a.read() != b.read():
                        fail.add("%s installed differs from the source" % installed)
            cache = os.path.join(theme, "icon-theme.cache")
            if with_index and cache_tool:
                if not os.path.exists(cache):
                    fail.add("no icon-theme.cache after install, though %s is present" % cache_tool)
                else:
                    with open(cache, "rb") as f:
                        data = f.read()
                    missing = [n for n in EMBLEMS if n.encode() not in data]
                    if missing:
                        fail.add("icon-theme.cache lacks %s" % missing)
            elif os.path.exists(cache):
                fail.add("icon cache written for a theme without index.theme (or without a tool)")
            print("%s: installed%s" % (os.path.basename(stage),
                                       ", cache refreshed" if os.path.exists(cache) else ""))
    print("%d failed" % len(fail.items) if fail.items else "install passes")
    return 1 if fail.items else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    render = sub.add_parser("render")
    render.add_argument("emblems")
    render.add_argument("--renderer", choices=sorted(RENDERERS))
    install = sub.add_parser("install")
    install.add_argument("emblems")
    install.add_argument("build_dir")
    install.add_argument("icon_dir")
    install.add_argument("--cmake", default="cmake")
    args = parser.parse_args()
    return run_render(args) if args.command == "render" else run_install(args)


if __name__ == "__main__":
    sys.exit(main())

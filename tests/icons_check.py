#!/usr/bin/env python3
"""Checks the emblem icons as the file managers show them.

  icons_check.py render ICONS
      Each emblem has an image in each set of SETS (under ICONS, the
      source's icons/): small, plain SVG drawn on the set's pixel grid in
      two colours, its fill from the table of states
      (src/overlay_states.def) and its ink (black or white, whichever
      contrasts more with the fill) for the outer ring and the glyph.
      Drawn by GTK's own SVG loader (gdk-pixbuf and librsvg) at every size
      in SIZES from the image a host takes at that size, over the light and
      the dark view background of every host in VIEWS, opaque and at the
      dimmed opacity, its outline must keep 3:1 against the background and
      its glyph 3:1 against the fill; at 16 px every two emblems must differ
      in shape alone (ring, silhouette and glyph, colour set aside) and
      under each simulated dichromacy. Prints the contrast table.
  icons_check.py faults
      Shows that each of those checks fails an emblem made with its fault.
  icons_check.py sheet ICONS OUT.png
      Draws the contact sheet: every emblem at every size over every
      background, opaque and dimmed, and as each dichromacy sees it.
  icons_check.py install ICONS BUILD_DIR ICON_DIR [--cmake CMAKE]
      `cmake --install` of the emblems component puts every image of each
      set into its directory of ICON_DIR and refreshes the icon cache only
      where the theme has an index.theme.

Standard library only (gdk-pixbuf through ctypes); temporary files live in a
directory made at run time.
"""

import argparse
import base64
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import colour_vision  # noqa: E402
import emblem_legibility as legibility  # noqa: E402
import overlay_states  # noqa: E402  (the names the module attaches, and their colours)
import pixbuf  # noqa: E402

SKIP = 77
EMBLEMS = tuple(overlay_states.emblem_colours())

# The sets of images: the directory under icons/, the pixel grid it is drawn
# on, and the icon-theme directory it is installed into. GTK and Qt take an
# icon from hicolor's 24x24 directories for 22 to 26 px at scale 1 (they
# are of type Threshold, 2 px), from the scalable one for every other size.
SETS = (("emblems", 16, "scalable/emblems"), ("emblems-24", 24, "24x24/emblems"))


def image_for(icons, name, size):
    """The image of emblem `name` that a host draws at `size` px."""
    directory = SETS[1][0] if 22 <= size <= 26 else SETS[0][0]
    return os.path.join(icons, directory, name + ".svg")


# The sizes the emblems are drawn at in the hosts' views: 16 px (Nautilus),
# 22 px (Dolphin's icon view), 24 px (Caja's), 32 px (Nemo's, and 16 px at
# 2x scale) and 48 px (24 px at 2x).
SIZES = (16, 22, 24, 32, 48)
# The view backgrounds the hosts draw emblems over, light and dark, each as
# measured on its screen or read from its theme: (host, theme, (r, g, b)).
# Nautilus 47 and later draw the emblems dimmed (DIMMED); every background
# is checked at both opacities.
VIEWS = (
    ("Nautilus 43 (Adwaita)", "light", (255, 255, 255)),
    ("Nautilus 43 (Adwaita)", "dark", (30, 30, 30)),
    ("Nemo, Caja (GTK 3 Adwaita)", "light", (255, 255, 255)),
    ("Nemo, Caja (GTK 3 Adwaita)", "dark", (45, 45, 45)),
    ("Nautilus 48 (Adwaita)", "light", (255, 255, 255)),
    ("Nautilus 48 (Adwaita)", "dark", (29, 29, 32)),
    ("Dolphin 22 (Breeze, Plasma 5.27)", "light", (255, 255, 255)),
    ("Dolphin 22 (Breeze, Plasma 5.27)", "dark", (27, 30, 32)),
    ("Dolphin 25 (Breeze, Plasma 6.3)", "light", (255, 255, 255)),
    ("Dolphin 25 (Breeze, Plasma 6.3)", "dark", (20, 22, 24)),
)
DIMMED = 0.55
OPACITIES = (1.0, DIMMED)
MIN_CONTRAST = 3.0  # WCAG 2.x 1.4.11, graphical objects that carry meaning
# Solid glyph pixels at 16 px (and as many more as the size is larger): a
# glyph that is only the blur of its edges has no colour to measure.
MIN_GLYPH_PIXELS = 12
# Solid fill pixels at 16 px: the end-to-end tests find an emblem on screen
# by at least 25 pixels of its fill colour.
MIN_FILL_PIXELS = 50
# Pixels that tell two emblems apart at 16 px (of 256), by shape alone and
# under each simulated dichromacy.
MIN_DIFFERENT_PIXELS = 16
# The end-to-end tests match a fill within 40 per channel (22 at Nautilus
# 48's opacity): fills must differ by more than that in some channel, with
# room for the blended edges.
MIN_CHANNEL_GAP = 60
# ... and from the greys of the file icons and their names: a grey lies
# within that tolerance of a fill whose channels span less than twice it
# (dimmed, 0.55 of the span is left).
MIN_CHANNEL_SPAN = 100
MAX_FILE_BYTES = 2048
SVG_NS = "{http://www.w3.org/2000/svg}"
ALLOWED_ELEMENTS = {"svg", "g", "path", "rect", "circle"}


class Failures:
    def __init__(self, quiet=False):
        self.items = []
        self.quiet = quiet

    def add(self, text):
        self.items.append(text)
        if not self.quiet:
            print("FAIL: " + text)


def hex_colour(rgb):
    return "#%02x%02x%02x" % tuple(int(round(v)) for v in rgb)


def backgrounds():
    """{theme: [background, ...]}, each background once."""
    found = {}
    for _, theme, rgb in VIEWS:
        if rgb not in found.setdefault(theme, []):
            found[theme].append(rgb)
    return found


# ---------------------------------------------------------------- the source


NUMBER = re.compile(r"[MLHVAZ]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[a-zA-Z]")


def whole(v):
    return abs(v - round(v)) < 1e-6


def grid_faults(element, tag, stroke):
    """What of `element` falls between pixels at the image's own size: a
    rectangle's or a circle's bounds off the whole pixel; a path's
    horizontal or vertical edge (with half the stroke either side) or its
    ends off the whole pixel; any other path vertex off the half pixel (the
    tip where two slanted edges meet); a path command other than
    M L H V A Z (absolute)."""
    faults = []

    def number(key):
        try:
            return float(element.get(key, "0"))
        except ValueError:
            faults.append("%s=%r is not a number" % (key, element.get(key)))
            return 0.0
    if tag == "rect":
        x, y, w, h = (number(k) for k in ("x", "y", "width", "height"))
        if not all(whole(v) for v in (x, y, x + w, y + h)):
            faults.append("rect %g,%g %gx%g" % (x, y, w, h))
    elif tag == "circle":
        cx, cy, r = (number(k) for k in ("cx", "cy", "r"))
        if not all(whole(v) for v in (cx - r, cx + r, cy - r, cy + r)):
            faults.append("circle %g,%g r %g" % (cx, cy, r))
    elif tag == "path":
        tokens = NUMBER.findall(element.get("d", ""))
        half = stroke / 2
        at = start = (0.0, 0.0)
        i, command = 0, None
        while i < len(tokens):
            if tokens[i].isalpha():
                command = tokens[i]
                i += 1
                if command == "Z":
                    target = start
                elif command not in "MLHVA":
                    return faults + ["path command %r (only M L H V A Z)" % command]
                else:
                    continue
            else:
                count = {"M": 2, "L": 2, "H": 1, "V": 1, "A": 7}.get(command)
                if count is None:
                    return faults + ["path data before a command"]
                values = [float(t) for t in tokens[i:i + count]]
                i += count
                if len(values) < count:
                    return faults + ["path data cut short"]
                target = {"H": lambda: (values[0], at[1]), "V": lambda: (at[0], values[0])}.get(
                    command, lambda: (values[-2], values[-1]))()
            if not all(whole(2 * v) for v in target):
                faults.append("path vertex %g,%g" % target)
            if command in "LHVZ":
                for axis in (0, 1):
                    if target[axis] == at[axis] and target[1 - axis] != at[1 - axis]:
                        edges = (at[axis] - half, at[axis] + half) if half else (at[axis],)
                        ends = (at[1 - axis], target[1 - axis])
                        if not all(whole(v) for v in edges + ends):
                            faults.append("path edge %g,%g to %g,%g" % (at + target))
            if command == "M":
                start = target
                command = "L"
            at = target
    return faults


def check_source(path, fill, fail, grid=16):
    """Plain SVG 1.1 of `grid` x `grid` px on its pixel grid, in the fill and
    its ink; False when it cannot be rendered."""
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
    size = str(grid)
    if (root.get("viewBox"), root.get("width"), root.get("height")) != (
            "0 0 %s %s" % (size, size), size, size):
        fail.add("%s: not a %s x %s image on a %s x %s viewBox" % ((name,) + (size,) * 4))
    colours = set()
    for element in root.iter():
        tag = element.tag[len(SVG_NS):] if element.tag.startswith(SVG_NS) else element.tag
        if tag not in ALLOWED_ELEMENTS:
            fail.add("%s: element <%s> is not allowed" % (name, tag))
        for key, value in element.attrib.items():
            if (key.endswith("href") or "url(" in value or key in ("style", "transform")
                    or key.endswith("opacity")):
                fail.add("%s: <%s %s=%r> refers outside, styles or moves" % (name, tag, key, value))
        for key in ("fill", "stroke"):
            if element.get(key, "none") != "none":
                colours.add(element.get(key).lower())
        stroke = float(element.get("stroke-width", "1")) if element.get("stroke") else 0.0
        for fault in grid_faults(element, tag, stroke):
            fail.add("%s: off the pixel grid: %s" % (name, fault))
    wanted = {hex_colour(fill), hex_colour(legibility.ink_of(fill))}
    if colours != wanted:
        fail.add("%s draws in %s; its fill from the table of states and its ink are %s"
                 % (name, sorted(colours), sorted(wanted)))
    return True


# ---------------------------------------------------------------- the pixels


def render(path, size):
    return legibility.Emblem(size, pixbuf.load(path, size)[2])


def check_pixels(name, image_at, fill, fail):
    """Renders the emblem at every size, from the image `image_at(size)`,
    and checks it over every background at both opacities, failing once
    per check with its worst case. Returns
    ({(theme, opacity): (outline, glyph)}, the least over sizes and that
    theme's backgrounds; {size: softness})."""
    worst, soft, low = {}, {}, {}
    for size in SIZES:
        try:
            emblem = render(image_at(size), size)
        except ValueError as e:
            fail.add("%s at %d px does not render: %s" % (name, size, e))
            continue
        inks, fills, _ = legibility.parts(emblem, fill)
        soft[size] = legibility.softness(emblem, fill)
        if len(inks) < MIN_GLYPH_PIXELS * size / 16:
            fail.add("%s at %d px: the glyph has %d solid pixels" % (name, size, len(inks)))
        if size == 16 and len(fills) < MIN_FILL_PIXELS:
            fail.add("%s at 16 px: only %d solid pixels of its fill %s"
                     % (name, len(fills), hex_colour(fill)))
        for theme, colours in backgrounds().items():
            for background, opacity in itertools.product(colours, OPACITIES):
                outline = legibility.outline_contrast(emblem, background, opacity)
                glyph, _ = legibility.glyph_contrast(emblem, fill, background, opacity)
                where = "%d px over %s at opacity %.2f" % (size, hex_colour(background), opacity)
                for check, value in (("outline against the view", outline),
                                     ("glyph against the fill", glyph)):
                    if check not in low or value < low[check][0]:
                        low[check] = (value, where)
                key = (theme, opacity)
                old = worst.get(key, (outline, glyph))
                worst[key] = (min(old[0], outline), min(old[1], glyph))
    for check, (value, where) in sorted(low.items()):
        if value < MIN_CONTRAST:
            fail.add("%s: %s %.2f:1 at %s" % (name, check, value, where))
    return worst, soft


def views_at_16(emblems):
    """{name: Emblem} at 16 px, for the pairwise checks."""
    return {name: render(path, 16) for name, path in emblems.items()}


def check_distinct(drawn, fills, fail):
    """Every two emblems differ at 16 px in shape alone and as each
    dichromacy sees them, over every background at both opacities.
    Returns {kind: (fewest different pixels, pair)}."""
    fewest = {}

    def note(kind, count, pair):
        if kind not in fewest or count < fewest[kind][0]:
            fewest[kind] = (count, pair)
        if count < MIN_DIFFERENT_PIXELS:
            fail.add("%s and %s differ in only %d pixels (%s)" % (pair + (count, kind)))
    shapes = {name: legibility.shape(e, fills[name]) for name, e in drawn.items()}
    for a, b in itertools.combinations(sorted(drawn), 2):
        note("shape alone", sum(x != y for x, y in zip(shapes[a], shapes[b])), (a, b))
        for kind in (None,) + tuple(sorted(colour_vision.DICHROMACIES)):
            count = min(legibility.differing_pixels(drawn[a], drawn[b], background, opacity, kind)
                        for colours in backgrounds().values() for background in colours
                        for opacity in OPACITIES)
            note(kind or "normal vision", count, (a, b))
    return fewest


def check_colours(fills, fail):
    for name, colour in sorted(fills.items()):
        if max(colour) - min(colour) < MIN_CHANNEL_SPAN:
            fail.add("the fill of %s, %s, is too close to grey: its channels span %d"
                     % (name, hex_colour(colour), max(colour) - min(colour)))
    for (a, ca), (b, cb) in itertools.combinations(sorted(fills.items()), 2):
        gap = max(abs(x - y) for x, y in zip(ca, cb))
        if gap < MIN_CHANNEL_GAP:
            fail.add("the fills of %s and %s differ by only %d in every channel" % (a, b, gap))


def print_table(worst):
    themes = [(theme, opacity) for theme in backgrounds() for opacity in OPACITIES]
    print()
    print("Outline against the view / glyph against the fill (the least over sizes %s and"
          " the theme's backgrounds):" % ", ".join(str(s) for s in SIZES))
    print()
    print("| Emblem | " + " | ".join("%s, %s" % (theme, "full" if opacity == 1 else
                                                   "dimmed %.2f" % opacity)
                                       for theme, opacity in themes) + " |")
    print("|---" * (len(themes) + 1) + "|")
    for name, fill in overlay_states.emblem_colours().items():
        cells = []
        for key in themes:
            outline, glyph = worst[name].get(key, (0, 0))
            cells.append("%.1f / %.1f" % (outline, glyph))
        print("| %s %s | %s |" % (name, hex_colour(fill), " | ".join(cells)))
    print()


def run_render(args):
    fail = Failures()
    fills = overlay_states.emblem_colours()
    check_colours(fills, fail)
    for directory, _, _ in SETS:
        folder = os.path.join(args.icons, directory)
        present = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".svg"))
        if present != sorted(EMBLEMS):
            fail.add("%s holds %s, expected %s" % (directory, present, sorted(EMBLEMS)))
    try:
        if not pixbuf.has_svg_loader():
            fail.add("gdk-pixbuf has no SVG loader (Debian: librsvg2-common): every host "
                     "would show broken-image glyphs")
            return 1
    except pixbuf.LoaderMissing as e:
        print("SKIP: %s" % e)
        return SKIP
    paths, worst = {}, {}
    for name in EMBLEMS:
        sources = [(os.path.join(args.icons, directory, name + ".svg"), grid)
                   for directory, grid, _ in SETS]
        if not all(os.path.exists(path) and check_source(path, fills[name], fail, grid)
                   for path, grid in sources):
            continue
        paths[name] = image_for(args.icons, name, 16)
        worst[name], soft = check_pixels(
            name, lambda size, name=name: image_for(args.icons, name, size), fills[name], fail)
        print("%s: glyph pixels between pixels: %s" % (name, ", ".join(
            "%.0f%% at %d px" % (100 * soft[s], s) for s in sorted(soft))))
    if len(paths) == len(EMBLEMS):
        print_table(worst)
        fewest = check_distinct(views_at_16(paths), fills, fail)
        for kind, (count, pair) in sorted(fewest.items()):
            print("fewest pixels telling two emblems apart at 16 px, %s: %d (%s, %s)"
                  % ((kind, count) + pair))
    print("%d failed" % len(fail.items) if fail.items else "all emblems pass")
    return 1 if fail.items else 0


# ---------------------------------------------------------------- known faults

FIXTURE = ('<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg"'
           ' version="1.1" width="16" height="16" viewBox="0 0 16 16">%s</svg>\n')
CHECK_MARK = "M3 7L6 10L13 3V6L6 13L3 10Z"


def badge(fill, ring=None, glyph='<path d="%s" fill="{ink}"/>' % CHECK_MARK):
    """A fixture emblem: a rounded square of `fill` in a ring (its ink when
    None) with `glyph` (an SVG fragment; {ink} is its ink)."""
    ink = hex_colour(legibility.ink_of(fill))
    return FIXTURE % ('<rect width="16" height="16" rx="4" fill="%s"/>'
                      '<rect x="1" y="1" width="14" height="14" rx="3" fill="%s"/>%s'
                      % (ring or ink, hex_colour(fill), glyph.format(ink=ink)))


# (what is wrong, fill, SVG, what the checks must say)
EMBLEM_FAULTS = (
    ("a light fill in a white ring, lost on a light view", (255, 220, 0),
     badge((255, 220, 0), ring="#ffffff"), "outline"),
    ("a fill too light for its white glyph once dimmed", (28, 94, 224),
     badge((28, 94, 224)), "glyph"),
    ("a hairline glyph", (102, 199, 255),
     badge((102, 199, 255), glyph='<path d="M4 8L7 11L12 5" fill="none" stroke="{ink}"'
                                  ' stroke-width="0.5"/>'), "solid pixels"),
    ("a glyph half a pixel off the grid", (102, 199, 255),
     badge((102, 199, 255), glyph='<path d="M3 7.5L6 10.5L13 3.5V6.5L6 13.5L3 10.5Z"'
                                  ' fill="{ink}"/>'), "off the pixel grid"),
)
# Pairs that only colour tells apart, and that colour fails for one
# dichromacy: red and olive for deuteranopia, teal and green for tritanopia.
PAIR_FAULTS = (
    ("deuteranopia", (220, 60, 60), (112, 144, 48)),
    ("tritanopia", (40, 170, 170), (72, 184, 72)),
)


def run_faults(args):
    missed = []
    with tempfile.TemporaryDirectory(prefix="lk-icons-faults-") as workdir:
        def saved(name, text):
            path = os.path.join(workdir, name + ".svg")
            with open(path, "w") as f:
                f.write(text)
            return path
        for what, fill, text, expected in EMBLEM_FAULTS:
            fail = Failures(quiet=True)
            path = saved("fault", text)
            check_source(path, fill, fail)
            check_pixels("fault", lambda size: path, fill, fail)
            caught = [t for t in fail.items if expected in t]
            print("%s: %s" % (what, caught[0] if caught else "NOT CAUGHT"))
            if not caught:
                missed.append(what)
        for kind, a, b in PAIR_FAULTS:
            fail = Failures(quiet=True)
            drawn = {"a": render(saved("a", badge(a)), 16), "b": render(saved("b", badge(b)), 16)}
            check_distinct(drawn, {"a": a, "b": b}, fail)
            kinds = {t[t.rindex("(") + 1:-1] for t in fail.items}
            ok = "shape alone" in kinds and kind in kinds and "normal vision" not in kinds
            print("%s and %s, told apart by colour alone: failed %s" % (
                hex_colour(a), hex_colour(b), ", ".join(sorted(kinds)) or "nothing"))
            if not ok:
                missed.append("the pair for %s" % kind)
    if missed:
        print("FAIL: these faults pass the checks: %s" % "; ".join(missed))
        return 1
    print("every fault is caught")
    return 0


# ---------------------------------------------------------------- contact sheet

MAGNIFY = 4


def rgb_png(width, height, rgb):
    """An RGB image as PNG bytes."""
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        pixbuf.write_png(f.name, width, height, rgb)
        return f.read()


def picture(emblem, background, opacity, kind=None, magnify=1):
    """An <image> source (data URI) of `emblem` over `background`,
    seen with `kind`, each pixel `magnify` times wider and higher."""
    pixels = [colour_vision.simulate(p, kind)
              for p in legibility.composite(emblem, background, opacity)]
    size = emblem.size
    out = bytearray()
    for y in range(size):
        row = bytearray()
        for x in range(size):
            row += bytes(int(round(v)) for v in pixels[y * size + x]) * magnify
        out += bytes(row) * magnify
    data = rgb_png(size * magnify, size * magnify, out)
    return "data:image/png;base64," + base64.b64encode(data).decode()


def run_sheet(args):
    light = backgrounds()["light"][0]
    dark = VIEWS[[v[1] for v in VIEWS].index("dark")][2]
    names = list(EMBLEMS)
    drawn = {(name, size): render(image_for(args.icons, name, size), size)
             for name in names for size in SIZES}
    pad, label_w, head = 10, 150, 46
    row_h = 16 * MAGNIFY + pad
    group_w = 16 * MAGNIFY + sum(SIZES) + pad * (len(SIZES) + 2)
    groups = [(light, 1.0), (light, DIMMED), (dark, 1.0), (dark, DIMMED)]
    kinds = (None,) + tuple(sorted(colour_vision.DICHROMACIES))
    sim_w = 2 * (16 * MAGNIFY + pad) + pad
    width = label_w + len(groups) * group_w
    top2 = head + len(names) * row_h + 40
    height = top2 + head + len(names) * row_h + pad
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="%d" height="%d"'
             ' font-family="sans-serif" font-size="13">' % (width, height),
             '<rect width="%d" height="%d" fill="#f0f0f0"/>' % (width, height)]

    def text(x, y, value, colour="#000000"):
        parts.append('<text x="%d" y="%d" fill="%s">%s</text>' % (x, y, colour, value))

    def image(x, y, source, size):
        parts.append('<image x="%d" y="%d" width="%d" height="%d" href="%s"/>'
                     % (x, y, size, size, source))
    for g, (background, opacity) in enumerate(groups):
        x0 = label_w + g * group_w
        ink = hex_colour(legibility.ink_of(background))
        parts.append('<rect x="%d" y="0" width="%d" height="%d" fill="%s"/>'
                     % (x0, group_w, top2 - 30, hex_colour(background)))
        text(x0 + pad, 18, "%s, %s" % (hex_colour(background), "opaque" if opacity == 1
                                        else "dimmed to %.2f" % opacity), ink)
        x = x0 + pad
        text(x, 36, "16 px, x%d" % MAGNIFY, ink)
        x += 16 * MAGNIFY + pad
        for size in SIZES:
            text(x, 36, str(size), ink)
            x += size + pad
        for r, name in enumerate(names):
            y = head + r * row_h
            x = x0 + pad
            image(x, y, picture(drawn[name, 16], background, opacity, magnify=MAGNIFY),
                  16 * MAGNIFY)
            x += 16 * MAGNIFY + pad
            for size in SIZES:
                image(x, y, picture(drawn[name, size], background, opacity), size)
                x += size + pad
    for r, name in enumerate(names):
        text(pad, head + r * row_h + 36, name)
        text(pad, top2 + head + r * row_h + 36, name)
    text(pad, top2 - 8, "16 px as people with each dichromacy see it (simulated), over %s and %s,"
         " opaque:" % (hex_colour(light), hex_colour(dark)))
    for k, kind in enumerate(kinds):
        x0 = label_w + k * sim_w
        text(x0 + pad, top2 + 30, kind or "normal vision")
        for r, name in enumerate(names):
            y = top2 + head + r * row_h
            for c, background in enumerate((light, dark)):
                image(x0 + pad + c * (16 * MAGNIFY + pad), y,
                      picture(drawn[name, 16], background, 1.0, kind, MAGNIFY), 16 * MAGNIFY)
    parts.append("</svg>\n")
    with tempfile.TemporaryDirectory(prefix="lk-icons-sheet-") as workdir:
        source = os.path.join(workdir, "sheet.svg")
        with open(source, "w") as f:
            f.write("".join(parts))
        w, h, rgba = pixbuf.load(source)
    rgb = bytearray()
    for i in range(0, len(rgba), 4):
        rgb += bytes(int(round(v)) for v in colour_vision.over(rgba[i:i + 3], rgba[i + 3] / 255.0,
                                                               (240, 240, 240)))
    pixbuf.write_png(args.out, w, h, rgb)
    print("contact sheet: %s (%d x %d)" % (args.out, w, h))
    return 0


def run_install(args):
    """Installs into two staging roots, one whose theme has an index.theme."""
    fail = Failures()
    icon_dir = args.icon_dir
    if not os.path.isabs(icon_dir):
        print("SKIP: LK_ICON_DIR %r is relative to the install prefix" % icon_dir)
        return SKIP
    cache_tool = shutil.which("gtk-update-icon-cache") or shutil.which("gtk4-update-icon-cache")
    with tempfile.TemporaryDirectory(prefix="lk-icons-install-") as workdir:
        for with_index in (True, False):
            stage = os.path.join(workdir, "with-index" if with_index else "bare")
            theme = stage + icon_dir
            os.makedirs(theme)
            if with_index:
                with open(os.path.join(theme, "index.theme"), "w") as f:
                    f.write("[Icon Theme]\nName=Hicolor\nDirectories=scalable/emblems,"
                            "24x24/emblems\n\n[scalable/emblems]\nSize=16\nMinSize=8\n"
                            "MaxSize=512\nType=Scalable\nContext=Emblems\n\n[24x24/emblems]\n"
                            "Size=24\nType=Threshold\nContext=Emblems\n")
            env = dict(os.environ, DESTDIR=stage)
            done = subprocess.run(
                [args.cmake, "--install", args.build_dir, "--component", "emblems"],
                env=env, capture_output=True, text=True, timeout=120)
            if done.returncode != 0:
                fail.add("cmake --install failed: %s" % done.stderr.strip())
                continue
            for (directory, _, target), name in itertools.product(SETS, EMBLEMS):
                installed = os.path.join(theme, target, name + ".svg")
                if not os.path.exists(installed):
                    fail.add("%s not installed into %s" % (name, installed))
                    continue
                source = os.path.join(args.icons, directory, name + ".svg")
                with open(installed, "rb") as a, open(source, "rb") as b:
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
    render_args = sub.add_parser("render")
    render_args.add_argument("icons")
    sub.add_parser("faults")
    sheet = sub.add_parser("sheet")
    sheet.add_argument("icons")
    sheet.add_argument("out")
    install = sub.add_parser("install")
    install.add_argument("icons")
    install.add_argument("build_dir")
    install.add_argument("icon_dir")
    install.add_argument("--cmake", default="cmake")
    args = parser.parse_args()
    return {"render": run_render, "faults": run_faults, "sheet": run_sheet,
            "install": run_install}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())

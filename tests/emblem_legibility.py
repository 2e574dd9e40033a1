"""Measures how legible an emblem is as a file manager draws it: its rendered
pixels composited over a view's background at the host's opacity, then the
contrast of its outline against that background, the contrast of its glyph
against its fill, how much of it falls between pixels, and how many pixels
tell two emblems apart, also as people with a dichromacy see them.

An emblem is a fill colour and an ink (black or white): the ink draws the
outer ring and the glyph. Pure functions over rendered images; safe from
any thread."""

import collections

import colour_vision

BLACK, WHITE = (0, 0, 0), (255, 255, 255)

# A pixel counts as a solid fill or ink pixel within this per-channel
# distance of the colour (the renderer's rounding and nothing more).
SOLID = 8


def ink_of(fill):
    """The ink for a fill: black or white, whichever contrasts more."""
    if colour_vision.contrast(fill, BLACK) >= colour_vision.contrast(fill, WHITE):
        return BLACK
    return WHITE


def ring_reach(size):
    """How deep, in pixels from its edge, an emblem drawn at `size` pixels
    has to show its outline: the ring and the fill inside it, each one
    sixteenth of the emblem wide."""
    return -(-2 * size // 16)


Emblem = collections.namedtuple("Emblem", "size rgba")


def composite(emblem, background, opacity):
    """[(r, g, b)] of `emblem` drawn over `background` at `opacity`, row by
    row, as floats."""
    out = []
    data = emblem.rgba
    for i in range(0, len(data), 4):
        out.append(colour_vision.over(data[i:i + 3], opacity * data[i + 3] / 255.0, background))
    return out


def depths(emblem):
    """Per pixel, 0 outside the emblem's silhouette (less than half
    covered), else the distance in pixels (8 neighbours) to the nearest
    pixel outside it or the image's border: 1 on the edge."""
    size, data = emblem.size, emblem.rgba
    depth = [0 if data[4 * i + 3] < 128 else None for i in range(size * size)]

    def on_edge(i):
        x, y = i % size, i // size
        return (x in (0, size - 1) or y in (0, size - 1)
                or any(depth[j] == 0 for j in neighbours(i, size)))
    frontier = [i for i, d in enumerate(depth) if d is None and on_edge(i)]
    level = 1
    while frontier:
        for i in frontier:
            depth[i] = level
        level += 1
        frontier = sorted({j for i in frontier for j in neighbours(i, size) if depth[j] is None})
    return depth


def neighbours(i, size, reach=1):
    x, y = i % size, i // size
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            if (dx or dy) and 0 <= x + dx < size and 0 <= y + dy < size:
                yield (y + dy) * size + x + dx


def outline_contrast(emblem, background, opacity):
    """The contrast against `background` of the emblem's outline where it
    is weakest: for each pixel on the silhouette's edge, the best contrast
    among the pixels of the emblem within its ring reach (the ring, or the
    fill where the ring is the background's own colour, also where a
    rounded corner blends the two); the least of those over the whole
    edge."""
    size = emblem.size
    seen = [colour_vision.contrast(p, background)
            for p in composite(emblem, background, opacity)]
    depth = depths(emblem)
    reach = ring_reach(size)
    worst = None
    for i, d in enumerate(depth):
        if d != 1:
            continue
        best = max([seen[i]] + [seen[j] for j in neighbours(i, size, reach) if depth[j]])
        worst = best if worst is None else min(worst, best)
    return worst or 1.0


def solid(rgb, colour):
    return max(abs(a - b) for a, b in zip(rgb, colour)) <= SOLID


def parts(emblem, fill):
    """(ink pixels, fill pixels, soft pixels) inside the ring, as index
    lists: pixels solidly of the ink, solidly of the fill, and those in
    between (the glyph's edges that fall between pixels)."""
    ink = ink_of(fill)
    depth = depths(emblem)
    inner = ring_reach(emblem.size)
    data = emblem.rgba
    inks, fills, soft = [], [], []
    for i, d in enumerate(depth):
        if d is None or d <= inner:
            continue
        rgb, alpha = data[4 * i:4 * i + 3], data[4 * i + 3]
        if alpha == 255 and solid(rgb, ink):
            inks.append(i)
        elif alpha == 255 and solid(rgb, fill):
            fills.append(i)
        else:
            soft.append(i)
    return inks, fills, soft


def glyph_contrast(emblem, fill, background, opacity):
    """(contrast of the glyph's solid pixels against the fill's, drawn over
    `background` at `opacity`; the number of solid glyph pixels). The
    contrast is 1.0 when either part has no solid pixel."""
    inks, fills, _ = parts(emblem, fill)
    if not inks or not fills:
        return 1.0, len(inks)
    pixels = composite(emblem, background, opacity)

    def mean(indices):
        return tuple(sum(pixels[i][c] for i in indices) / len(indices) for c in range(3))
    return colour_vision.contrast(mean(inks), mean(fills)), len(inks)


def softness(emblem, fill):
    """The share of the glyph's pixels, inside the ring, that are not solid
    ink: 0 for a glyph drawn on the pixel grid, more the more of its edges
    fall between pixels."""
    inks, _, soft = parts(emblem, fill)
    return len(soft) / max(1, len(soft) + len(inks))


def shape(emblem, fill):
    """The emblem with its colours set aside: per pixel 0 outside its
    silhouette, 1 where it is nearer its ink than its fill (the ring and
    the glyph), 2 elsewhere."""
    ink = ink_of(fill)
    data = emblem.rgba
    out = []
    for i in range(0, len(data), 4):
        rgb = data[i:i + 3]
        if data[i + 3] < 128:
            out.append(0)
        else:
            near_ink = sum((a - b) ** 2 for a, b in zip(rgb, ink))
            near_fill = sum((a - b) ** 2 for a, b in zip(rgb, fill))
            out.append(1 if near_ink < near_fill else 2)
    return out


def differing_pixels(a, b, background, opacity, dichromacy=None, threshold=20.0):
    """How many pixels of two emblems of the same size, drawn over
    `background` at `opacity` and seen with `dichromacy` (None: normal
    vision), differ by at least `threshold` (CIE76 Delta E)."""
    pa, pb = composite(a, background, opacity), composite(b, background, opacity)
    seen = {}

    def view(rgb):
        key = tuple(int(round(v)) for v in rgb)
        if key not in seen:
            seen[key] = colour_vision.lab(colour_vision.simulate(key, dichromacy))
        return seen[key]
    count = 0
    for x, y in zip(pa, pb):
        la, lb = view(x), view(y)
        if sum((p - q) ** 2 for p, q in zip(la, lb)) >= threshold ** 2:
            count += 1
    return count

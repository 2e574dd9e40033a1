"""Colour as people see it, for the emblem checks: WCAG 2.x relative
luminance and contrast ratio, alpha blending as the file managers draw a
translucent emblem (per channel, in sRGB values), CIELAB colour difference,
and simulations of the three dichromacies (Machado, Oliveira and Fernandes
2009, full severity, applied to linear RGB).

Colours are (r, g, b) tuples of 0-255 numbers (floats allowed). Pure
functions, safe from any thread."""

import math


def linear(v):
    """An sRGB channel (0-255) as linear light (0-1)."""
    v /= 255.0
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def encoded(v):
    """Linear light (0-1, clipped) as an sRGB channel (0-255)."""
    v = min(1.0, max(0.0, v))
    v = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return 255.0 * v


def luminance(rgb):
    r, g, b = (linear(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """WCAG contrast ratio of two colours, 1 to 21."""
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def over(rgb, alpha, background):
    """`rgb` drawn with coverage `alpha` (0-1) over `background`, the way
    cairo and GTK blend: per channel, in sRGB values."""
    return tuple(alpha * c + (1 - alpha) * b for c, b in zip(rgb, background))


# Rows of the linear-RGB matrices; a simulated colour is M * (r, g, b).
DICHROMACIES = {
    "deuteranopia": ((0.367322, 0.860646, -0.227968),
                     (0.280085, 0.672501, 0.047413),
                     (-0.011820, 0.042940, 0.968881)),
    "protanopia": ((0.152286, 1.052583, -0.204868),
                   (0.114503, 0.786281, 0.099216),
                   (-0.003882, -0.048116, 1.051998)),
    "tritanopia": ((1.255528, -0.076749, -0.178779),
                   (-0.078411, 0.930809, 0.147602),
                   (0.004733, 0.691367, 0.303900)),
}


def simulate(rgb, kind):
    """How `rgb` looks to a person with the dichromacy `kind` (a key of
    DICHROMACIES; None: as it is)."""
    if kind is None:
        return tuple(rgb)
    lin = [linear(v) for v in rgb]
    return tuple(encoded(sum(m * v for m, v in zip(row, lin))) for row in DICHROMACIES[kind])


def lab(rgb):
    """CIELAB (D65) of an sRGB colour."""
    r, g, b = (linear(v) for v in rgb)
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883

    def f(t):
        return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116
    fx, fy, fz = f(x), f(y), f(z)
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def difference(a, b):
    """CIE76 colour difference (Delta E) of two sRGB colours: about 2.3 is
    just noticeable, 20 and more reads as another colour."""
    return math.dist(lab(a), lab(b))

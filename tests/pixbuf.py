"""Images as the file managers get them: an SVG drawn by gdk-pixbuf and its
SVG loader (librsvg), the code that GTK 3 and GTK 4 call for every scalable
icon, reached through ctypes; and a PNG writer for the images made from them.

Standard library only. Not thread-safe (gdk-pixbuf's loaders are loaded once
per process, on first use)."""

import ctypes
import ctypes.util
import struct
import zlib


class LoaderMissing(Exception):
    """gdk-pixbuf or its SVG loader is not installed."""


class _GError(ctypes.Structure):
    _fields_ = [("domain", ctypes.c_uint32), ("code", ctypes.c_int),
                ("message", ctypes.c_char_p)]


_lib = None


def _gdk_pixbuf():
    global _lib
    if _lib is not None:
        return _lib
    name = ctypes.util.find_library("gdk_pixbuf-2.0") or "libgdk_pixbuf-2.0.so.0"
    try:
        lib = ctypes.CDLL(name)
        glib = ctypes.CDLL(ctypes.util.find_library("glib-2.0") or "libglib-2.0.so.0")
        gobject = ctypes.CDLL(ctypes.util.find_library("gobject-2.0") or "libgobject-2.0.so.0")
    except OSError as e:
        raise LoaderMissing("gdk-pixbuf is not installed: %s" % e)
    lib.gdk_pixbuf_new_from_file_at_size.restype = ctypes.c_void_p
    lib.gdk_pixbuf_new_from_file_at_size.argtypes = [
        ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.POINTER(_GError))]
    lib.gdk_pixbuf_new_from_file.restype = ctypes.c_void_p
    lib.gdk_pixbuf_new_from_file.argtypes = [
        ctypes.c_char_p, ctypes.POINTER(ctypes.POINTER(_GError))]
    for fn in ("get_width", "get_height", "get_rowstride", "get_n_channels",
               "get_has_alpha", "get_bits_per_sample"):
        getattr(lib, "gdk_pixbuf_" + fn).restype = ctypes.c_int
        getattr(lib, "gdk_pixbuf_" + fn).argtypes = [ctypes.c_void_p]
    lib.gdk_pixbuf_read_pixels.restype = ctypes.c_void_p
    lib.gdk_pixbuf_read_pixels.argtypes = [ctypes.c_void_p]
    lib.gdk_pixbuf_get_formats.restype = ctypes.c_void_p
    lib.gdk_pixbuf_format_get_name.restype = ctypes.c_char_p
    lib.gdk_pixbuf_format_get_name.argtypes = [ctypes.c_void_p]
    glib.g_error_free.argtypes = [ctypes.POINTER(_GError)]
    glib.g_slist_free.argtypes = [ctypes.c_void_p]
    gobject.g_object_unref.argtypes = [ctypes.c_void_p]
    lib.glib, lib.gobject = glib, gobject
    _lib = lib
    return lib


class _GSList(ctypes.Structure):
    pass


_GSList._fields_ = [("data", ctypes.c_void_p), ("next", ctypes.POINTER(_GSList))]


def has_svg_loader():
    """True when gdk-pixbuf has a loader named "svg" (Debian: librsvg2-common)."""
    lib = _gdk_pixbuf()
    head = lib.gdk_pixbuf_get_formats()
    found = False
    node = ctypes.cast(head, ctypes.POINTER(_GSList))
    while node:
        if lib.gdk_pixbuf_format_get_name(node.contents.data) == b"svg":
            found = True
        node = node.contents.next
    lib.glib.g_slist_free(head)
    return found


def load(path, size=None):
    """(width, height, RGBA bytes, not premultiplied) of the image at `path`,
    drawn at `size` x `size` pixels (its own size when None) by gdk-pixbuf.
    Raises LoaderMissing without gdk-pixbuf, ValueError when it cannot load
    the file."""
    lib = _gdk_pixbuf()
    error = ctypes.POINTER(_GError)()
    name = path.encode()
    if size is None:
        pixbuf = lib.gdk_pixbuf_new_from_file(name, ctypes.byref(error))
    else:
        pixbuf = lib.gdk_pixbuf_new_from_file_at_size(name, size, size, ctypes.byref(error))
    if not pixbuf:
        text = error.contents.message.decode("utf-8", "replace") if error else "no pixbuf"
        if error:
            lib.glib.g_error_free(error)
        raise ValueError("%s: %s" % (path, text))
    try:
        width, height = lib.gdk_pixbuf_get_width(pixbuf), lib.gdk_pixbuf_get_height(pixbuf)
        stride, channels = lib.gdk_pixbuf_get_rowstride(pixbuf), lib.gdk_pixbuf_get_n_channels(pixbuf)
        if lib.gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 or channels not in (3, 4):
            raise ValueError("%s: unexpected pixel layout" % path)
        base = lib.gdk_pixbuf_read_pixels(pixbuf)
        out = bytearray()
        for y in range(height):
            row = ctypes.string_at(base + y * stride, width * channels)
            if channels == 4:
                out += row
            else:
                for x in range(width):
                    out += row[3 * x:3 * x + 3] + b"\xff"
        return width, height, bytes(out)
    finally:
        lib.gobject.g_object_unref(pixbuf)


def write_png(path, width, height, rgb):
    """Writes 8-bit RGB bytes (`width` x `height`) as a PNG."""
    stride = 3 * width
    raw = b"".join(b"\0" + bytes(rgb[y * stride:(y + 1) * stride]) for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))

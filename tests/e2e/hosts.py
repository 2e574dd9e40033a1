"""What the end-to-end harness needs to know about each file manager and
version it drives: one description per host, and nothing host-specific
anywhere else in the harness.

A description says how to run the program (start, select a file, quit,
its window's X class), where its settings live in the GSettings keyfile,
how a selected file and an emblem look on screen, which start-up warnings
it prints whatever the extensions do, and what it does differently when run
as root. `current()` picks the entry for the file manager installed here.
"""

import subprocess
from dataclasses import dataclass, field


@dataclass(frozen=True)
class Host:
    family: str  # the file manager, as in `find(family)`
    major: int  # the first major version this entry describes
    program: str  # the executable
    window_class: str  # X class of its windows (xdotool search --class)
    extension_pkg: str  # pkg-config module whose extensiondir it loads from
    settings: str  # GSettings path prefix of its schemas in the keyfile
    # Grid view zoom level names: the small one the tests use, the larger
    # one the default session uses.
    zoom: dict = field(default_factory=lambda: {"medium": "medium", "large": "large"})
    # Emblems are drawn with this opacity over the view's background: the
    # colour to look for is the emblem's blended over `background`.
    emblem_opacity: float = 1.0
    background: tuple = (255, 255, 255)
    # The selection highlight's fill, or None to learn it from the first
    # file located (the most common newly drawn colour).
    selection_fill: tuple = None
    # True when something else on screen is drawn in the selection's fill
    # colour shortly after a selection changes (a status bar): the file's
    # box is then the largest connected patch of the fill, not the bounding
    # box of every changed pixel of that colour.
    selection_has_company: bool = False
    # Lines of output with these words are warnings that the program prints
    # in the hermetic session whatever the extensions do.
    harmless: tuple = ()
    # As root every invocation of `program` (also a remote one such as
    # --select or -q) waits this long before doing anything.
    root_delay_s: float = 0.0

    def start_argv(self, *args):
        return [self.program, "--new-window"] + list(args)

    def select_argv(self, path):
        return [self.program, "--select", path]

    def quit_argv(self):
        return [self.program, "-q"]

    def keyfile(self, view, zoom, window=None):
        """The GSettings keyfile for a session: `view` the default folder
        view ("icon-view" or "list-view"), `zoom` "medium" or "large",
        `window` the initial (width, height) or None."""
        lines = ["[%s/preferences]" % self.settings,
                 "default-folder-viewer='%s'" % view,
                 "[%s/icon-view]" % self.settings,
                 "default-zoom-level='%s'" % self.zoom[zoom]]
        if window is not None:
            lines += ["[%s/window-state]" % self.settings,
                      "initial-size=(%d, %d)" % window]
        return "\n".join(lines) + "\n"

    def emblem_colour(self, colour):
        """How an emblem of `colour` ((r, g, b)) shows on the background."""
        a = self.emblem_opacity
        return tuple(int(round(a * c + (1 - a) * b)) for c, b in zip(colour, self.background))

    def emblem_tolerance(self, tolerance=40):
        """Per-channel tolerance when matching emblem colours: blending
        brings the colours closer together by the opacity."""
        return max(8, int(round(tolerance * self.emblem_opacity)))


NAUTILUS_43 = Host(
    family="nautilus", major=43, program="nautilus", window_class="nautilus",
    extension_pkg="libnautilus-extension-4", settings="org/gnome/nautilus",
    harmless=("Tracker", "bookmarks", "gtk_widget_is_ancestor"),
)

NAUTILUS_48 = Host(
    family="nautilus", major=48, program="nautilus", window_class="nautilus",
    extension_pkg="libnautilus-extension-4", settings="org/gnome/nautilus",
    emblem_opacity=0.55,
    selection_fill=(228, 228, 228),
    selection_has_company=True,
    harmless=("Tracker", "bookmarks", "gtk_widget_is_ancestor",
              # The banner that it should not run as root.
              "as root",
              # The "Network" sidebar entry without gvfs.
              "Could not mount 'network:///'"),
    root_delay_s=7.0,
)

HOSTS = [NAUTILUS_43, NAUTILUS_48]


def version_of(extension_pkg):
    """The installed version of `extension_pkg` as a tuple of ints."""
    out = subprocess.run(["pkg-config", "--modversion", extension_pkg],
                         check=True, capture_output=True, text=True)
    return tuple(int(part) for part in out.stdout.strip().split(".") if part.isdigit())


def find(family, version):
    """The entry for `family` at `version` (a tuple): the one with the
    highest `major` not above it (the oldest entry for older versions)."""
    entries = sorted((h for h in HOSTS if h.family == family), key=lambda h: h.major)
    if not entries:
        raise KeyError("no host entry for %r" % family)
    chosen = entries[0]
    for entry in entries:
        if version and version[0] >= entry.major:
            chosen = entry
    return chosen


_current = {}


def current(family="nautilus"):
    """The entry for the installed `family` (looked up once)."""
    if family not in _current:
        pkg = next(h.extension_pkg for h in HOSTS if h.family == family)
        _current[family] = find(family, version_of(pkg))
    return _current[family]

"""What the end-to-end harness needs to know about each file manager and
version it drives: one description per host, and nothing host-specific
anywhere else in the harness.

A description says how to run the program (start, select a file, quit,
its window's X class), where its settings live in the GSettings keyfile,
how a selected file and an emblem look on screen, which start-up warnings
it prints whatever the extensions do, and what it does differently when run
as root. `current()` picks the entry for the file manager installed here.
A host whose command lines or settings take another form than the methods
below build subclasses Host and overrides those methods.
"""

import dataclasses
import os
import pathlib
import re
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
    # That directory on Debian, for a machine without the development files.
    installed_extension_glob: str = "/usr/lib/*/nautilus/extensions-4"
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
    # Warnings (GLib's, with the lines of a message that starts on the line
    # after its header) with these words are what the program prints in
    # the hermetic session whatever the extensions do.
    harmless: tuple = ()
    # As `harmless`, printed when the program quits.
    harmless_at_quit: tuple = ()
    # As root every invocation of `program` (also a remote one such as
    # --select or -q) waits this long before doing anything.
    root_delay_s: float = 0.0
    # Options before the folder when starting the program.
    start_options: tuple = ("--new-window",)
    # The program selects a file with `program --select PATH`; without it
    # the harness selects by typing the name's beginning into the view
    # (type-ahead) and then presses `close_search_key`.
    has_select_option: bool = True
    close_search_key: str = "Return"
    # The keyfile group and key of the initial window size, and the format
    # of its value (given width and height).
    window_key: tuple = ("window-state", "initial-size", "(%d, %d)")
    # Further keyfile lines: {group suffix: [line, ...]}.
    extra_settings: dict = field(default_factory=dict)
    # How a session asks for the dark variant of the theme: keyfile lines
    # ({whole group path: [line, ...]}) and environment variables.
    dark_settings: dict = field(default_factory=dict)
    dark_env: dict = field(default_factory=dict)
    # The environment variable that adds extension directories, if any.
    extension_dirs_env: str = None
    # The program asks the menu provider on every selection change (and
    # not only when a menu opens).
    menu_query_on_select: bool = True
    # It asks again when a menu opens; without that, the module's items
    # that come late reach the next menu through the provider's
    # items-updated signal, after which it asks again.
    menu_query_on_open: bool = False
    # "pages": the context menu is a popover whose submenus are pages with a
    # back button at the top (Return on an entry opens its page); "menus":
    # GTK 3 menus, where Return on an entry opens its submenu with the first
    # item highlighted.
    menu_style: str = "pages"
    # The extension asks for the information of every file of a folder
    # (False: only for the first ones and those that come into view).
    asks_every_file: bool = True
    # The selection highlight covers the whole cell (icon, emblems and
    # name); when it covers only the name (and tints the icon), the cell is
    # the `cell_height` pixels above the highlight's bottom edge, widened by
    # by 16 pixels each way, at the "medium" zoom.
    highlight_covers_icon: bool = True
    cell_height: int = 0
    # When set, the cell is this many pixels each way of the highlight's
    # middle (a grid whose long names reach under the neighbours' icons).
    cell_half_width: int = 0
    # Rows from this one down (the status bar) are not searched for the
    # selection highlight; None: the whole screen.
    view_bottom: int = None
    # Fewest pixels of the selection fill that show a file selected.
    highlight_min_pixels: int = 1500
    # Per-channel tolerance when matching an emblem's colour: a selection
    # fill close to an emblem's colour needs a narrow one.
    colour_tolerance: int = 40
    # Ask the running instance over the session bus to select a file and to
    # quit, instead of running `program --select` and `program -q`: the
    # same requests reach the same instance, without a second process (and
    # its delay as root): GApplication's action interface activates "kill",
    # the action that -q activates; org.freedesktop.FileManager1 ShowItems
    # opens the folder with the file selected, as --select does.
    remote_over_bus: bool = False
    bus_name: str = "org.gnome.Nautilus"
    bus_path: str = "/org/gnome/Nautilus"
    # Qt plugins instead of an extension module: {plugin folder: file name}
    # under kf<kf_major>/ of a folder on QT_PLUGIN_PATH; the first is the
    # file the tests are given.
    qt_plugins: dict = None
    kf_major: int = 0
    # Per-channel tolerance of the selection fill (a gradient), 0: exact.
    fill_tolerance: int = 0
    # The key that opens the selection's context menu, and how many Up
    # presses from there reach the "Larkspire" entry (Up wraps to the
    # bottom; the last entry is "Properties").
    menu_key: str = "shift+F10"
    menu_entry_up: int = 2
    # Keys reach the window only once it has the input focus (no window
    # manager runs): the harness focuses it when it appears.
    needs_focus: bool = False
    # A selected file's emblem is tinted with the selection colour: before
    # emblems are read, the selection is cleared with this key.
    deselect_key: str = None
    # Further environment of the program.
    extra_env: dict = field(default_factory=dict)
    # The views whose emblems the emblem test reads, and what differs about
    # the screen in each ({view: {field: value}}).
    emblem_views: tuple = ("icon-view",)
    view_overrides: dict = field(default_factory=dict)
    # A D-Bus method without arguments that the program answers on its main
    # thread: (destination, object path, interface, member); "%(pid)d" in
    # the destination stands for the program's process id.
    main_thread_call: tuple = ("org.gnome.Nautilus", "/org/gnome/Nautilus", "org.gtk.Actions",
                               "List")

    def start_argv(self, *args, window=None):
        """The command line starting the program on `args`; `window` is the
        window's (width, height), which a host without a command-line option
        for it takes from its settings."""
        return [self.program] + list(self.start_options) + list(args)

    def select_argv(self, path):
        if self.remote_over_bus:
            uri = pathlib.Path(path).as_uri()
            return ["gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                    "--object-path", "/org/freedesktop/FileManager1",
                    "--method", "org.freedesktop.FileManager1.ShowItems",
                    "['%s']" % uri, "''"]
        return [self.program, "--select", path]

    def quit_argv(self):
        if self.remote_over_bus:
            return ["gdbus", "call", "--session", "--dest", self.bus_name,
                    "--object-path", self.bus_path, "--method", "org.gtk.Actions.Activate",
                    "kill", "[]", "{}"]
        return [self.program, "-q"]

    def settings_files(self, view, zoom, window=None, theme="light"):
        """{path under HOME: text} of the settings files of a session."""
        return {os.path.join(".config", "glib-2.0", "settings", "keyfile"):
                self.keyfile(view, zoom, window, theme)}

    def keyfile(self, view, zoom, window=None, theme="light"):
        """The GSettings keyfile for a session: `view` the default folder
        view ("icon-view" or "list-view"), `zoom` "medium" or "large",
        `window` the initial (width, height) or None, `theme` "light" or
        "dark"."""
        groups = {"preferences": ["default-folder-viewer='%s'" % view],
                  "icon-view": ["default-zoom-level='%s'" % self.zoom[zoom]]}
        if window is not None:
            group, key, value = self.window_key
            groups.setdefault(group, []).append("%s=%s" % (key, value % window))
        for group, extra in self.extra_settings.items():
            groups.setdefault(group, []).extend(extra)
        lines = []
        for group, entries in groups.items():
            lines += ["[%s/%s]" % (self.settings, group)] + entries
        if theme == "dark":
            for group, entries in self.dark_settings.items():
                lines += ["[%s]" % group] + entries
        return "\n".join(lines) + "\n"

    def emblem_colour(self, colour, background=None):
        """How an emblem of `colour` ((r, g, b)) shows on `background` (the
        light view's when None)."""
        a = self.emblem_opacity
        return tuple(int(round(a * c + (1 - a) * b))
                     for c, b in zip(colour, background or self.background))

    def emblem_tolerance(self):
        """Per-channel tolerance when matching emblem colours: blending
        brings the colours closer together by the opacity."""
        return max(8, int(round(self.colour_tolerance * self.emblem_opacity)))

    def cell_of(self, box):
        """The box of a file's cell from the box of its selection
        highlight."""
        if self.highlight_covers_icon:
            return box
        x0, y0, x1, y1 = box
        if self.cell_half_width:
            middle = (x0 + x1) // 2
            return (middle - self.cell_half_width, y1 - self.cell_height,
                    middle + self.cell_half_width, y1)
        return (x0 - 16, y1 - self.cell_height, x1 + 16, y1)


# libadwaita follows the desktop's colour scheme (read from GSettings when,
# as here, no settings portal runs).
ADWAITA_DARK = {"org/gnome/desktop/interface": ["color-scheme='prefer-dark'"]}
# GTK 3 takes the dark variant of its theme by name.
GTK3_DARK = {"GTK_THEME": "Adwaita:dark"}

NAUTILUS_43 = Host(
    family="nautilus", major=43, program="nautilus", window_class="nautilus",
    extension_pkg="libnautilus-extension-4", settings="org/gnome/nautilus",
    harmless=("Tracker", "bookmarks", "gtk_widget_is_ancestor"),
    dark_settings=ADWAITA_DARK,
)

NAUTILUS_48 = Host(
    family="nautilus", major=48, program="nautilus", window_class="nautilus",
    extension_pkg="libnautilus-extension-4", settings="org/gnome/nautilus",
    emblem_opacity=0.55,
    selection_fill=(228, 228, 228),
    selection_has_company=True,
    harmless=("Tracker", "bookmarks", "gtk_widget_is_ancestor",
              # The banner printed as root (then it waits, see root_delay_s).
              "This app cannot work correctly if run as root",
              # The "Network" sidebar entry without gvfs.
              "Could not mount 'network:///'"),
    root_delay_s=7.0,
    remote_over_bus=True,
    dark_settings=ADWAITA_DARK,
    # libadwaita 1.7 kept the light scheme with only the key above in the
    # keyfile (no settings portal here); its debug variable asks for dark.
    dark_env={"ADW_DEBUG_COLOR_SCHEME": "prefer-dark"},
)

NEMO_5 = Host(
    family="nemo", major=5, program="nemo", window_class="nemo",
    extension_pkg="libnemo-extension", settings="org/nemo",
    installed_extension_glob="/usr/lib/*/nemo/extensions-3.0",
    zoom={"medium": "standard", "large": "large"},
    start_options=(),
    has_select_option=False, close_search_key="Return",
    window_key=("window-state", "geometry", "'%dx%d+0+0'"),
    # Without it Nemo run as root shows a bar that moves the view down.
    extra_settings={"preferences": ["treat-root-as-normal=true"]},
    menu_query_on_select=False, menu_query_on_open=True,
    menu_style="menus",
    dark_env=GTK3_DARK,
    asks_every_file=False,
    # The name's selection fill (GTK 3 Adwaita), within 40 of
    # lk_synchronizing's colour. The icon is tinted in another blue, and the
    # icon a file leaves selected takes as many pixels of one grey.
    selection_fill=(53, 132, 228),
    highlight_covers_icon=False, cell_height=96, highlight_min_pixels=300,
    colour_tolerance=16,
    harmless=("nemo support", "ERROR SET META"),
    # Quitting after its type-ahead entry was used (the harness selects
    # with it), Nemo destroys a widget that is gone; seen with no extension
    # loaded too.
    harmless_at_quit=("gtk_widget_destroy: assertion 'GTK_IS_WIDGET (widget)' failed",),
    main_thread_call=("org.Nemo", "/org/Nemo", "org.gtk.Actions", "List"),
)

# Nemo 6 (Debian 13): as 5, and its own "new launcher" action warns at
# start-up that the Cinnamon desktop editor is missing.
NEMO_6 = dataclasses.replace(
    NEMO_5, major=6,
    harmless=NEMO_5.harmless + ("is missing dependency: cinnamon-desktop-editor",))

CAJA_1 = Host(
    family="caja", major=1, program="caja", window_class="caja",
    extension_pkg="libcaja-extension", settings="org/mate/caja",
    installed_extension_glob="/usr/lib/*/caja/extensions-2.0",
    zoom={"medium": "standard", "large": "large"},
    start_options=("--no-desktop",),
    # Typing, as for Nemo: `caja --select` selects too, but made the view
    # draw other files' icons in the selection fill for a while.
    has_select_option=False, close_search_key="Escape",
    # The type-ahead entry (below y 740 in the tests' window) shows the
    # typed name in the selection fill.
    view_bottom=740,
    window_key=("window-state", "geometry", "'%dx%d+0+0'"),
    extension_dirs_env="CAJA_EXTENSION_DIRS",
    menu_query_on_open=True,
    menu_style="menus",
    dark_env=GTK3_DARK,
    # The name's selection fill (GTK 3 Adwaita), within 40 of
    # lk_synchronizing's colour. The icon is tinted in another blue, and the
    # icon a file leaves selected takes as many pixels of one grey.
    selection_fill=(53, 132, 228),
    highlight_covers_icon=False, cell_height=96, highlight_min_pixels=300,
    colour_tolerance=16,
    main_thread_call=("org.mate.Caja", "/org/mate/Caja", "org.gtk.Actions", "List"),
)



@dataclass(frozen=True)
class QtHost(Host):
    """A KDE file manager: its settings are KConfig files, it is quit with
    Ctrl+Q to its focused window (it has no -q), and the window's size is
    given on its command line."""

    # Its other file-item-action plugins, turned off in the sessions.
    other_menu_plugins = ("kactivitymanagerd_fileitem_linking_plugin", "tagsfileitemaction",
                          "forgetfileitemaction", "sharefileitemaction",
                          "kdeconnectfileitemaction", "makefileactions",
                          "movetonewfolderitemaction")

    def start_argv(self, *args, window=None):
        argv = [self.program]
        if window is not None:
            argv += ["-qwindowgeometry", "%dx%d+0+0" % window]
        return argv + list(self.start_options) + list(args)

    def settings_files(self, view, zoom, window=None, theme="light"):
        # No dark variant here: Breeze's colour schemes come with Plasma.
        # The other file-item-action plugins off, so that the "Larkspire"
        # entry sits right above "Properties".
        shown = ["[Show]"] + ["%s=false" % plugin for plugin in self.other_menu_plugins]
        mode = {"icon-view": 0, "list-view": 1}[view]
        return {
            os.path.join(".config", "kservicemenurc"): "\n".join(shown) + "\n",
            # The icon theme, as a Plasma session sets it.
            os.path.join(".config", "kdeglobals"): "[Icons]\nTheme=breeze\n",
            os.path.join(".config", "dolphinrc"):
                "[General]\nGlobalViewProps=true\nShowFullPath=false\n"
                "[MainWindow]\nMenuBar=Disabled\n"
                # One zoom step above the details view's 16 px icons, over
                # which Dolphin draws emblems 8 px wide (a few pixels of
                # their colour): at 32 px they are 16 px.
                "[DetailsMode]\nIconSize=32\n",
            os.path.join(".local", "share", "dolphin", "view_properties", "global", ".directory"):
                "[Dolphin]\nViewMode=%d\nPreviewsShown=false\nVersion=4\n" % mode,
        }

    def quit_argv(self):
        # An open menu would take Ctrl+Q: Escape first.
        return ["xdotool", "search", "--onlyvisible", "--class", self.window_class,
                "windowfocus", "--sync", "key", "--clearmodifiers", "Escape", "ctrl+q"]


DOLPHIN_22 = QtHost(
    family="dolphin", major=22, program="dolphin", window_class="^dolphin$",
    extension_pkg="", settings="",
    qt_plugins={"overlayicon": "larkspire-dolphin-overlay.so",
                "kfileitemaction": "larkspire-dolphin-actions.so"},
    kf_major=5,
    start_options=("--new-window",),
    # Selected by typing the name's beginning into the view.
    has_select_option=False, close_search_key=None,
    menu_key="Menu", menu_style="menus", menu_query_on_select=False, menu_query_on_open=True,
    asks_every_file=False,
    needs_focus=True, deselect_key="Escape",
    # The emblems are drawn 22 px over the icon view's 48 px icons and 16 px
    # over the details view's 32 px icons, where the selection fills the
    # whole row.
    emblem_views=("icon-view", "list-view"),
    view_overrides={"list-view": {"highlight_covers_icon": True, "selection_has_company": False,
                                  "view_bottom": None}},
    main_thread_call=("org.kde.dolphin-%(pid)d", "/dolphin/Dolphin_1",
                      "org.kde.dolphin.MainWindow", "isActiveWindow"),
    # The selected name's fill: a vertical gradient around this blue; the
    # icon is tinted in paler blues, and the edges of emblems come near it
    # too: the name is the largest patch.
    selection_fill=(48, 141, 199), fill_tolerance=24, selection_has_company=True,
    highlight_covers_icon=False, cell_height=84, cell_half_width=40, highlight_min_pixels=150,
    view_bottom=745, colour_tolerance=16,
    extra_env={"QT_QPA_PLATFORM": "xcb",
               # Qt's warnings marked as GLib's are, for warnings_in.
               "QT_MESSAGE_PATTERN": "%{if-warning}WARNING %{endif}%{if-critical}CRITICAL "
                                     "%{endif}%{if-fatal}FATAL %{endif}%{if-category}"
                                     "%{category}: %{endif}%{message}"},
    # Without a system bus and with no thumbnailer installed, whatever the
    # plugins do.
    harmless=("Failed enumerating UDisks2 objects", "serviceType \"ThumbCreator\" not found",
              "Cannot read information about filesystem"),
)

# Dolphin 24 and later: KDE Frameworks 6, Qt 6; a lighter selection fill.
# Qt 6 reads the icon theme from kdeglobals only in a KDE session (its
# built-in KDE platform theme); elsewhere Dolphin draws no icons.
# Its icon view's icons are smaller: the cell reaches 56 px above the name's
# bottom, short of the root banner's orange border above the first row.
DOLPHIN_24 = dataclasses.replace(
    DOLPHIN_22, major=24, kf_major=6, selection_fill=(72, 179, 235), cell_height=56,
    extra_env=dict(DOLPHIN_22.extra_env, XDG_CURRENT_DESKTOP="KDE", KDE_SESSION_VERSION="6"),
    # No XDG menu in a session without a desktop.
    harmless=DOLPHIN_22.harmless + ('"applications.menu"  not found',))

HOSTS = [NAUTILUS_43, NAUTILUS_48, NEMO_5, NEMO_6, CAJA_1, DOLPHIN_22, DOLPHIN_24]

# The family the tests drive: the environment's LK_E2E_HOST (nautilus,
# nemo or caja), nautilus when unset.
FAMILY = os.environ.get("LK_E2E_HOST", "nautilus")


def for_view(host, view):
    """`host` as it shows `view`."""
    return dataclasses.replace(host, **host.view_overrides.get(view, {}))


def version_of(host):
    """The installed version of `host`'s family as a tuple of ints: that of
    its extension library's development files, or else of its Debian
    package, named as its program (not `program --version`: as root that
    can wait seconds)."""
    queries = [["dpkg-query", "-W", "-f=${Version}", host.program]]
    if host.extension_pkg:
        queries.insert(0, ["pkg-config", "--modversion", host.extension_pkg])
    for argv in queries:
        try:
            out = subprocess.run(argv, check=True, capture_output=True, text=True)
        except (OSError, subprocess.CalledProcessError):
            continue
        text = out.stdout.strip().split(":")[-1]  # a Debian epoch
        numbers = re.match(r"[0-9]+(\.[0-9]+)*", text)
        if numbers:
            return tuple(int(part) for part in numbers.group(0).split("."))
    return ()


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


def current(family=None):
    """The entry for the installed `family` (FAMILY when None; looked up
    once)."""
    family = family or FAMILY
    if family not in _current:
        entry = next(h for h in HOSTS if h.family == family)
        _current[family] = find(family, version_of(entry))
    return _current[family]

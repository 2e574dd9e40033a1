"""The module's table of overlay states (src/overlay_states.def), for the
emblem checks and the end-to-end tests."""
import os
import re

DEF_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "src",
                        "overlay_states.def")
ROW = re.compile(r'^LK_STATE\(\s*(\d+),\s*(\w+),\s*"([^"]*)",\s*"([^"]*)",\s*"([^"]*)"\)')


def rows():
    """[(value, enumerator, log name, emblem or None, (r, g, b) or None)]."""
    table = []
    with open(DEF_FILE, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if not m:
                continue
            value, enumerator, log_name, emblem, colour = m.groups()
            rgb = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5)) if colour else None
            table.append((int(value), enumerator, log_name, emblem or None, rgb))
    return table


def emblem_of(value):
    """The emblem icon name of a state number, or None."""
    for row in rows():
        if row[0] == value:
            return row[3]
    return None


def emblem_colours():
    """{emblem name: (r, g, b)} for every state with an emblem, in table order."""
    return {row[3]: row[4] for row in rows() if row[3]}

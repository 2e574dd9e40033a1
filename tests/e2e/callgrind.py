"""Reads one thread's profile that valgrind's callgrind wrote
(--separate-threads=yes gives one file per thread) into what the folder
benchmark prints: the thread's total of executed instructions (Ir), each
function's own and inclusive count, and the calls between one shared object
and the others.

Only the parts of callgrind's format that the benchmark's runs produce are
read (the "Ir" event, positions by line, compressed names): see valgrind's
"Callgrind Format Specification". A function is named "NAME [OBJECT]" with
OBJECT the file name of its shared object, so that a stripped program's
addresses stay apart from a library's functions of the same address."""

import collections
import os


class Profile:
    """One thread's counts. `total` is the thread's Ir; `self_ir` and
    `inclusive` map function names to counts; `calls` maps (caller,
    callee) to the inclusive count of those calls. A function that calls
    itself (through recursion) has the inner calls left out of its
    inclusive count, so that no instruction counts twice."""

    def __init__(self):
        self.total = 0
        self.self_ir = collections.Counter()
        self.calls = collections.Counter()
        self.objects = {}  # function name -> its shared object's file name

    @property
    def inclusive(self):
        result = collections.Counter(self.self_ir)
        for (caller, callee), ir in self.calls.items():
            if caller != callee:
                result[caller] += ir
        return result

    def add(self, other):
        """Adds `other` (a later dump of the same thread)."""
        self.total += other.total
        self.self_ir.update(other.self_ir)
        self.calls.update(other.calls)
        self.objects.update(other.objects)
        return self

    def entered(self, is_inside):
        """Ir spent inside the functions for which `is_inside(name)` holds,
        counted where control enters them from outside: the inclusive count
        of every call from a function outside into one inside."""
        return sum(ir for (caller, callee), ir in self.calls.items()
                   if is_inside(callee) and not is_inside(caller))

    def left(self, is_inside):
        """{callee: Ir} of the calls from the functions inside into those
        outside: what code inside asks of the rest, by function."""
        out = collections.Counter()
        for (caller, callee), ir in self.calls.items():
            if is_inside(caller) and not is_inside(callee):
                out[callee] += ir
        return out

    def in_object(self, suffix):
        """A predicate: the function's shared object's name ends with `suffix`."""
        return lambda name: self.objects.get(name, "").endswith(suffix)


def read(path):
    """The Profile in the callgrind file `path`."""
    profile = Profile()
    names = {"fn": {}, "ob": {}, "fl": {}}
    current = {"ob": "", "fn": None, "cob": None, "cfn": None}
    pending_call = False

    def name_of(kind, text):
        # "(id) name" defines an id, "(id)" refers to it, "name" is plain.
        text = text.strip()
        if text.startswith("("):
            end = text.index(")")
            key = text[1:end]
            rest = text[end + 1:].strip()
            if rest:
                names[kind][key] = rest
            return names[kind].get(key, rest)
        return text

    def function(fn, ob):
        name = "%s [%s]" % (fn, os.path.basename(ob))
        profile.objects.setdefault(name, os.path.basename(ob))
        return name

    with open(path, errors="replace") as f:
        for line in f:
            if not line or line[0] == "\n" or line[0] == "#":
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                words = line.split()
                if len(words) < 2:
                    continue
                cost = int(words[-1])
                caller = current["fn"]
                if pending_call:
                    callee = function(current["cfn"], current["cob"] or current["ob"])
                    profile.calls[(caller, callee)] += cost
                    pending_call = False
                    current["cob"] = None
                else:
                    profile.self_ir[caller] += cost
                continue
            if line.startswith(("summary:", "totals:")):
                profile.total = max(profile.total, int(line.split()[1]))
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                current["ob"] = name_of("ob", value)
            elif key == "fn":
                current["fn"] = function(name_of("fn", value), current["ob"])
            elif key == "cob":
                current["cob"] = name_of("ob", value)
            elif key == "cfn":
                current["cfn"] = name_of("fn", value)
            elif key == "calls":
                pending_call = True
            elif key in ("fl", "fi", "fe", "cfi", "cfl"):
                name_of("fl", value)
    if profile.total == 0:
        profile.total = sum(profile.self_ir.values())
    return profile


def main_thread_files(directory, pid):
    """The dumps of thread 1 (the main thread) of process `pid` in
    `directory`, in the order callgrind wrote them."""
    prefix = "callgrind.out.%d" % pid
    found = []
    for name in os.listdir(directory):
        if name.startswith(prefix) and name.endswith("-01"):
            found.append(os.path.join(directory, name))
    return sorted(found, key=lambda p: (os.path.getmtime(p), p))

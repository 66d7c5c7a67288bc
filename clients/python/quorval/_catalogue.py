"""Choosing a catalogue entry by id or by name."""

from ._errors import QuorvalError

FORMATS = ("VST3", "LV2")
# Where a name has builds of several formats, VST3: the host offers it on every
# system, and JUCE 7.0.5's LV2 hosting loses parameter changes its VST3 hosting keeps.
PREFERRED_FORMAT = "VST3"


def describe(entry):
    return "%s (%s, %s)" % (entry["id"], entry.get("format", "?"), entry.get("path", "?"))


def choose_plugin(entries, plugin, format=None):
    """The entry whose id is `plugin`, else the one whose name it is (case does
    not matter), of `format` when given; VST3 when the name has one VST3 build
    among others. Raises QuorvalError listing the candidates otherwise."""
    if format is not None:
        format = str(format).upper()
        if format not in FORMATS:
            raise ValueError("format is %s, not %r" % (" or ".join(FORMATS), format))
    for entry in entries:
        if entry["id"] == plugin:
            return entry
    wanted = str(plugin).lower()
    named = [e for e in entries if e["name"].lower() == wanted]
    candidates = [e for e in named if format is None or e.get("format") == format]
    if len(candidates) > 1 and format is None:
        preferred = [e for e in candidates if e.get("format") == PREFERRED_FORMAT]
        if len(preferred) == 1:
            return preferred[0]
    if len(candidates) == 1:
        return candidates[0]
    if candidates:
        text = "%d plug-ins are named %r; give an id%s:" % (
            len(candidates), plugin, "" if format is not None else " or a format")
        shown = candidates
    elif named:
        text = "no %s plug-in named %r; the catalogue has:" % (format, plugin)
        shown = named
    else:
        text = "no plug-in named %r in the catalogue (scan first?)" % plugin
        shown = []
    error = QuorvalError("\n  ".join([text] + [describe(e) for e in shown]))
    error.candidates = shown
    raise error

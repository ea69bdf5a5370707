#!/usr/bin/env python3
"""Checks the house rules of src/ that no compiler checks.

- A folder includes headers of its own folder or of folders below it in the layer order:
  support, config, shell, settings, the feature folders, app, main. Feature folders do not
  include one another.
- The platform places (src/shell/gtk, src/shell/linux) include only support, config, shell and
  platform headers, and only they include platform headers.
- No shared source tests for the operating system with the preprocessor.
- No source file is longer than 600 lines.
- The bridge host's interface, which every platform layer uses, names no transport frame.

Prints every breach and exits 1 when there is one.
"""
import pathlib
import re
import sys

LAYERS = {
    "support": 0,
    "config": 1,
    "shell": 2,
    "settings": 3,
    "callerid": 4,
    "printing": 4,
    "display": 4,
    "notify": 4,
    "updates": 4,
    "app": 5,
    "main.cpp": 6,
}
PLATFORM_PLACES = ("shell/gtk", "shell/linux")
MOST_LINES = 600
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
OS_TEST = re.compile(r"^\s*#\s*(?:if|ifdef|ifndef|elif)\b.*\b(__APPLE__|__linux__|__linux|linux)\b", re.M)


def place_of(relative: str):
    """The folder that rules a file or header under src/: a platform place or a top folder."""
    for place in PLATFORM_PLACES:
        if relative == place or relative.startswith(place + "/"):
            return place
    return relative.split("/", 1)[0]


def breaches(src: pathlib.Path):
    found = []
    if not (src / "main.cpp").is_file():
        return [f"{src}: no program sources here"]
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h", ".hpp", ".cc") or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        lines = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
        if lines > MOST_LINES:
            found.append(f"{relative}: {lines} lines, more than {MOST_LINES}")
        own = place_of(relative)
        platform = own in PLATFORM_PLACES
        if not platform:
            for match in OS_TEST.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{relative}:{line}: tests for the operating system ({match.group(1)})")
        for match in INCLUDE.finditer(text):
            header = match.group(1)
            if not (src / header).exists():
                continue  # generated or from a library
            target = place_of(header)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{relative}:{line}: includes {header}"
            if target == own:
                continue
            if target in PLATFORM_PLACES:
                if not platform:
                    found.append(f"{where}, a platform header, from shared code")
                continue
            if platform:
                if LAYERS.get(target, 99) > LAYERS["shell"]:
                    found.append(f"{where}, above the platform place's interfaces")
                continue
            if LAYERS.get(target, 99) >= LAYERS.get(own, -1):
                found.append(f"{where}, not below {own}")
    host = src / "shell" / "bridge_host.h"
    if host.exists():
        for number, line in enumerate(host.read_text(encoding="utf-8").splitlines(), 1):
            if re.search(r"frame", line, re.I):
                found.append(f"shell/bridge_host.h:{number}: names a frame: {line.strip()}")
    return found


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    found = breaches(src)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

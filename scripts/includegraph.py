#!/usr/bin/env python3
"""Which src/ folder includes which, and whether that keeps the floors.

    python3 scripts/includegraph.py            the arrows between the folders, with counts
    python3 scripts/includegraph.py --check    the same, and fails on an include that breaks a rule
        [--core FILE...]                       the core library's sources (CTest passes them)

The floors: `app` (the composition root) on top; `frontpanel`, `session`,
`recording` and `discovery` in the middle; `shell` on the ground. An include
may go down, never up. Between the middle folders only the arrows in
SIDEWAYS are taken; a new one is a choice to write down there, not a side
effect. With --core, no core source includes a header that is not in the
core, nor a Qt module of the GUI, so the core builds and tests without
widgets.
"""

import argparse
import collections
import pathlib
import re
import sys

FLOORS = {
    'app': 2,
    'frontpanel': 1,
    'session': 1,
    'recording': 1,
    'discovery': 1,
    'shell': 0,
}

# Arrows between folders of the middle floor, and why each is there.
SIDEWAYS = {
    ('frontpanel', 'session'): 'the front panel drives the communication window and reads the link quality',
    ('frontpanel', 'recording'): 'the front panel starts and stops the measurement and log files',
    ('frontpanel', 'discovery'): 'the front panel opens the discovery window',
    ('discovery', 'session'): 'the discovery window hands the chosen address to the communication window',
    ('session', 'discovery'): 'a typed host is read as an address the way the discovery window reads it',
    ('session', 'recording'): 'the communication window runs the monitoring endpoint',
    ('recording', 'session'): 'the monitoring figures include the link quality',
}

GUI_MODULES = ('QtGui/', 'QtWidgets/', 'QtCharts/', 'QtDBus/')

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = ('.h', '.cpp')


def folder_of(relative):
    """The top folder under src/ ('.' for a file at src/ itself)."""
    return relative.parts[0] if len(relative.parts) > 1 else '.'


def includes(src):
    """(file relative to src, line number, quoted?, included path) for every include."""
    for path in sorted(src.rglob('*')):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src)
        with path.open(encoding='utf-8') as text:
            for number, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if m:
                    yield relative, number, m.group(1) == '"', m.group(2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--src', default=pathlib.Path(__file__).resolve().parent.parent / 'src',
                        type=pathlib.Path, help='the src folder (default: the one beside scripts/)')
    parser.add_argument('--check', action='store_true', help='fail on an include that breaks a rule')
    parser.add_argument('--core', nargs='*', default=None, metavar='FILE',
                        help="the core library's sources, absolute or relative to --src")
    args = parser.parse_args()
    src = args.src.resolve()

    core = None
    if args.core is not None:
        core = set()
        for name in args.core:
            path = (src / name).resolve()
            if path.is_relative_to(src):
                core.add(path.relative_to(src))
        if not core:
            print('includegraph: no core source under', src, file=sys.stderr)
            return 2

    arrows = collections.Counter()
    broken = []
    for relative, number, quoted, target in includes(src):
        where = f'src/{relative}:{number}: {target}'
        if core is not None and relative in core:
            if not quoted and target.startswith(GUI_MODULES):
                broken.append(f'{where}: the core library includes a GUI module')
            elif quoted and '/' in target and pathlib.Path(target) not in core:
                broken.append(f'{where}: the core library includes a header of the GUI library')
            elif quoted and target.startswith('ui_'):
                broken.append(f'{where}: the core library includes a form')
        if not quoted or '/' not in target:
            continue
        source, dest = folder_of(relative), target.split('/', 1)[0]
        if source == dest:
            continue
        arrows[source, dest] += 1
        if source not in FLOORS or dest not in FLOORS:
            broken.append(f'{where}: {source} -> {dest}, a folder without a floor')
        elif FLOORS[dest] > FLOORS[source]:
            broken.append(f'{where}: {source} -> {dest} goes up a floor')
        elif FLOORS[dest] == FLOORS[source] and (source, dest) not in SIDEWAYS:
            broken.append(f'{where}: {source} -> {dest} is not among the arrows of the middle floor')

    width = max((len(f'{s} -> {d}') for s, d in arrows), default=0)
    for (source, dest), count in sorted(arrows.items(), key=lambda a: (-FLOORS.get(a[0][0], 9), a[0])):
        print(f'{source} -> {dest}'.ljust(width), f'{count:4}')
    if args.check and broken:
        print(file=sys.stderr)
        for line in broken:
            print(line, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())

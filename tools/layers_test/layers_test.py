#!/usr/bin/env python3
"""The layer check on a small tree (fixture/), clean and with one planted
fault per case.

Usage: layers_test.py CASE   (clean, cycle, whole_archive_cycle, include_path, private_header,
       wide_root)

Configures the fixture with the fault CASE plants, runs tools/layers on it,
and checks its exit status and that it names the fault.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))

# What the check must report for each planted fault (empty: nothing).
EXPECTED = {
    'clean': [],
    'cycle': ['cycle: base -> top -> middle -> base'],
    'whole_archive_cycle': ['cycle: base -> top -> middle -> base'],
    'include_path': ['side/reach_top.cpp (side) includes top/include/top/top.h of top, which side does not link'],
    'private_header': ['side/reach_private.cpp (side) includes base/private.h, private to base'],
    'wide_root': ['top publishes ., which holds the directories of base, middle, side'],
}


def run(case):
    with tempfile.TemporaryDirectory() as build:
        subprocess.run(['cmake', '-S', os.path.join(HERE, 'fixture'), '-B', build, '-G', 'Ninja',
                        '-DAPPLIANCE_TOP=' + TOP, '-DPLANT=' + ('' if case == 'clean' else case)],
                       check=True, stdout=subprocess.DEVNULL)
        check = subprocess.run([os.path.join(TOP, 'tools', 'layers'), build], capture_output=True, text=True)
    lines = [l[len('layers: '):] for l in check.stdout.splitlines()]
    expected = EXPECTED[case]
    failures = []
    if check.returncode != (1 if expected else 0):
        failures.append('exit status %d' % check.returncode)
    if lines != expected:
        failures.append('reported %r, expected %r' % (lines, expected))
    for f in failures:
        print('%s: %s' % (case, f), file=sys.stderr)
    if check.stderr:
        print(check.stderr, file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in EXPECTED:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(run(sys.argv[1]))

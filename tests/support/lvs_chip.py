"""A small chip and its schematic for end-to-end LVS tests.

    in - d1 - s_a - s_b - d2 - out

Devices d1 and d2 (1 um long, ports o1 west and o2 east) are joined by two
10 um straights; the chip's ports "in" and "out" sit on the outer ends. The
schematic names the devices only: the straights are routing pieces that the
comparison walks through. Each keyword of `write_chip` injects one fault.
"""

from __future__ import annotations

import pathlib

import gdswriter as gw

SCHEMATIC = """\
chip:
  instances:
    d1: {component: dev}
    d2: {component: dev}
  connections:
    d1,o2: d2,o1
  ports:
    in: d1,o1
    out: d2,o2
  placements:
    d1: {x: 0, y: 0}
    d2: {x: 21, y: 0}
"""


def _two_port(length, xs=None):
    return [gw.Port("o1", 0, 0, 180, cross_section=xs), gw.Port("o2", length, 0, 0,
                                                                cross_section=xs)]


def write_layout(path, open_route=False, d2_cell="dev", extra_coupler=False, out_port=True,
                 gap_nm=0, coupler_name="g1", widths=False, narrow_s_b=False, d2_dy_nm=0):
    """The chip's GDS. Faults: `open_route` leaves out s_b (the route ends
    open), `d2_cell` places another component as d2, `extra_coupler` adds an
    unconnected grating coupler (named `coupler_name`), `out_port=False` drops
    the chip's port "out", `gap_nm` moves s_b, d2 and "out" that far east (a
    gap after s_a), `d2_dy_nm` moves d2 alone that far north. With `widths`
    every port is 0.5 um wide; `narrow_s_b` then places a 0.45 um straight as
    s_b."""
    lib = gw.Library()
    cells = [("dev", 1000, "xs_500"), ("dev2", 1000, "xs_500"), ("straight_L10", 10000, "xs_500")]
    if narrow_s_b:
        cells.append(("straight_L10_n", 10000, "xs_450"))
    for name, length, xs in cells:
        cell = lib.new_cell(name)
        cell.add_rect(1, 0, 0, -250, length, 250)
        if widths:
            lib.describe(cell, ports=_two_port(length, xs), cross_sections={xs: int(xs[3:])})
        else:
            lib.describe(cell, ports=_two_port(length))
    gc = lib.new_cell("gc")
    gc.add_rect(1, 0, 0, -250, 1000, 250)
    lib.describe(gc, ports=[gw.Port("o1", 0, 0, 180)])
    top = lib.new_cell("chip")
    top.add_ref("dev", 0, 0, name="d1")
    top.add_ref("straight_L10", 1000, 0, name="s_a")
    if not open_route:
        top.add_ref("straight_L10_n" if narrow_s_b else "straight_L10", 11000 + gap_nm, 0,
                    name="s_b")
    top.add_ref(d2_cell, 21000 + gap_nm, d2_dy_nm, name="d2")
    if extra_coupler:
        top.add_ref("gc", 0, 50000, name=coupler_name)
    ports = [gw.Port("in", 0, 0, 180)]
    if out_port:
        ports.append(gw.Port("out", 22000 + gap_nm, 0, 0))
    lib.describe(top, ports=ports)
    lib.write(str(path))
    return pathlib.Path(path)


FAULTY = dict(open_route=True, d2_cell="dev2", extra_coupler=True, out_port=False)


def write_chip(directory, name="chip", schematic=SCHEMATIC, **faults):
    """`{name}.gds` and `{name}.pic.yml` in `directory`; returns both paths."""
    directory = pathlib.Path(directory)
    gds = write_layout(directory / f"{name}.gds", **faults)
    pic = directory / f"{name}.pic.yml"
    pic.write_text(schematic)
    return gds, pic

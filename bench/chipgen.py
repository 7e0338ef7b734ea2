#!/usr/bin/env python3
"""Synthetic photonic chip generator: a GDSII layout and its matching schematic.

The output is deterministic for a given seed, size, mode and fault list: the
same arguments give the same bytes.

What a chip holds
-----------------
Devices (leaf cells with port, pin and cross-section metadata, named the way a
layout library names generated cells, so that the component is the part before
the first "_" + capital letter):

    mmi1x2_W0p5_L5p5          1x2 splitter, optical ports o1 (in), o2, o3
    ring_single_G0p2_R10      ring with two bus waveguides, ports o1..o4
    grating_coupler_P0p6_N20  fibre coupler, port o1
    pad_S100x100              bond pad, electrical ports e1..e4 forming pin "e"

Routing pieces (two-port cells, placed end to end so that their ports coincide
and face each other, as a router places them): straight_L<length>_N2 (optical,
or electrical on metal with the suffix _CSxs_m2) and bend_euler_R10_A90 (a
right turn is the mirrored left bend).

Hierarchy: the sub-circuit ring_pair (a splitter feeding two rings, the lower
ring mirrored, each ring's drop port ending on a grating coupler) is placed
twice inside ring_bank (a splitter feeding two ring_pairs, the lower one
mirrored). The top cell places one ring_bank per unit, with each unit turned by
a multiple of 90 degrees and possibly mirrored, routes every bank port to a
grating coupler, and adds a 2x2 array reference of pads joined in pairs by
metal wires plus one more pad whose north port is a top-cell port.

In flat-devices mode every device sits in the top cell (instance names joined
by "_": b3_p0_r1 is ring r1 of pair p0 of bank 3); the schematic is then a
single component.

Schematic: a recursive .pic.yml with the top component first, then ring_bank
and ring_pair: instances with settings (and the pad array), connections for
ports that abut directly, routes whose links are the device-to-device
connections made by routing pieces, ports, and placements (micrometres).

Faults (layout side only; the schematic always holds the intended design):

    open             one straight missing from a top-level route
    swap             two grating couplers exchange their instance names
    missing          a grating coupler left out of the layout
    extra            an unconnected grating coupler that the schematic lacks
    wrong_component  a grating coupler replaced by grating_coupler_elliptical
    overlap          a pad moved so that its metal overlaps a pad of the array
                     (in one unit, or in --overlaps units)

Size: the number of leaf instances (devices and routing pieces, array elements
counted one by one, sub-circuits expanded); the chip has
max(1, round(size / 79)) units of 79 leaves.

Layers: WG 1/0 (waveguide core), GRATING 2/0, SLAB 3/0, M1 41/0, VIA 44/0,
M2 49/0 (pads and wires), LABEL 66/0, DEVREC 68/0 (device outlines),
FLOORPLAN 99/0 (one box in the top cell). One database unit is 1 nm.

Usage:
    chipgen.py --size 1000 --seed 1 --out DIR/chip          # DIR/chip.gds, DIR/chip.pic.yml
    chipgen.py --flat --fault open --fault swap --manifest m.json --out x
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import re
import sys
from dataclasses import dataclass, field

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(_HERE), "tests", "support"))

import gdswriter as gw  # noqa: E402

FAULT_KINDS = ("open", "swap", "missing", "extra", "wrong_component", "overlap")
LEAVES_PER_UNIT = 79

WG = (1, 0)
GRATING = (2, 0)
SLAB = (3, 0)
M1 = (41, 0)
VIA = (44, 0)
M2 = (49, 0)
LABEL = (66, 0)
DEVREC = (68, 0)
FLOORPLAN = (99, 0)

XS_WG = "xs_w500"
XS_M2 = "xs_m2"
XS_WIDTH = {XS_WG: 500, XS_M2: 10000}

BEND_RADIUS = 10000
WG_HALF = 250

# --- exact transformations (rotations are multiples of 90 degrees) -----------

_COS = {0: 1, 90: 0, 180: -1, 270: 0}
_SIN = {0: 0, 90: 1, 180: 0, 270: -1}


class Trans(tuple):
    """(x, y, rotation, mirrored): mirror about x first, then rotate, then move."""

    __slots__ = ()

    def __new__(cls, x=0, y=0, rot=0, mirror=False):
        return tuple.__new__(cls, (x, y, rot % 360, bool(mirror)))

    x = property(lambda self: self[0])
    y = property(lambda self: self[1])
    rot = property(lambda self: self[2])
    mirror = property(lambda self: self[3])

    def apply(self, px, py):
        x, y, rot, mirror = self
        if mirror:
            py = -py
        c, s = _COS[rot], _SIN[rot]
        return x + c * px - s * py, y + s * px + c * py

    def angle(self, r):
        return (self[2] - r if self[3] else self[2] + r) % 360

    def vector(self, vx, vy):
        """A displacement through the linear part only."""
        ox, oy = self.apply(vx, vy)
        return ox - self[0], oy - self[1]

    def __mul__(self, child):
        x, y = self.apply(child[0], child[1])
        return Trans(x, y, self.angle(child[2]), self[3] != child[3])

    def box(self, b):
        x0, y0, x1, y1 = b
        pts = [self.apply(px, py) for px, py in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        return min(xs), min(ys), max(xs), max(ys)


IDENT = Trans()


def trans_for_port(port, x, y, facing, mirror=False):
    """The placement that puts `port` (a cell-local gw.Port) at (x, y)
    pointing in direction `facing`."""
    if mirror:
        rot = (facing + port.rotation) % 360
        py = -port.y
    else:
        rot = (facing - port.rotation) % 360
        py = port.y
    c, s = _COS[rot], _SIN[rot]
    return Trans(x - (c * port.x - s * py), y - (s * port.x + c * py), rot, mirror)


def um(v):
    """Database units (nm) as micrometres, exact decimal text."""
    if v % 1000 == 0:
        return str(v // 1000)
    return repr(v / 1000)


def um_tag(v):
    """Micrometres for a cell name: 12.5 -> 12p5, -3 -> m3."""
    return um(v).replace(".", "p").replace("-", "m")


# --- device and routing cells --------------------------------------------------


@dataclass
class CellDef:
    name: str
    component: str
    ports: list
    draw: object  # callable(gw.Cell), None for sub-circuits
    pins: list = field(default_factory=list)
    settings: dict = field(default_factory=dict)
    _by_name: dict = field(default_factory=dict, repr=False)

    def port(self, name):
        if not self._by_name:
            self._by_name = {p.name: p for p in self.ports}
        return self._by_name[name]


def _arc(cx, cy, r, a0, a1, n):
    return [(round(cx + r * math.cos(math.radians(a0 + (a1 - a0) * k / n))),
             round(cy + r * math.sin(math.radians(a0 + (a1 - a0) * k / n)))) for k in range(n + 1)]


def _annulus(cell, layer, cx, cy, r, a0, a1, n=16):
    outer = _arc(cx, cy, r + WG_HALF, a0, a1, n)
    inner = _arc(cx, cy, r - WG_HALF, a1, a0, n)
    cell.add_boundary(*layer, outer + inner)


def straight_def(length, xs=XS_WG):
    if xs == XS_WG:
        name = f"straight_L{um_tag(length)}_N2"
        layer, half, ptype = WG, WG_HALF, "optical"
    else:
        name = f"straight_L{um_tag(length)}_N2_CS{xs}"
        layer, half, ptype = M2, XS_WIDTH[xs] // 2, "electrical"

    def draw(cell):
        cell.add_rect(*layer, 0, -half, length, half)

    return CellDef(name, "straight",
                   [gw.Port("o1", 0, 0, 180, ptype, xs), gw.Port("o2", length, 0, 0, ptype, xs)],
                   draw, settings={"length": float(um(length))})


def bend_def(radius=BEND_RADIUS):
    def draw(cell):
        _annulus(cell, WG, 0, radius, radius, -90, 0)

    return CellDef(f"bend_euler_R{um_tag(radius)}_A90", "bend_euler",
                   [gw.Port("o1", 0, 0, 180, "optical", XS_WG),
                    gw.Port("o2", radius, radius, 90, "optical", XS_WG)],
                   draw, settings={"radius": float(um(radius)), "angle": 90})


def mmi_def():
    def draw(cell):
        cell.add_boundary(*WG, [(0, -250), (5000, -500), (5000, 500), (0, 250)])
        cell.add_rect(*WG, 5000, -1250, 10500, 1250)
        for yc in (625, -625):
            cell.add_boundary(*WG, [(10500, yc - 500), (15500, yc - 250), (15500, yc + 250),
                                    (10500, yc + 500)])
        cell.add_rect(*DEVREC, 0, -1250, 15500, 1250)

    return CellDef("mmi1x2_W0p5_L5p5", "mmi1x2",
                   [gw.Port("o1", 0, 0, 180, "optical", XS_WG),
                    gw.Port("o2", 15500, 625, 0, "optical", XS_WG),
                    gw.Port("o3", 15500, -625, 0, "optical", XS_WG)],
                   draw, settings={"width": 0.5, "width_mmi": 2.5, "length_mmi": 5.5})


RING_BUS = 24000
RING_TOP = 21400  # y of the upper bus


def ring_def():
    cx, cy, r = RING_BUS // 2, 10700, 10000

    def draw(cell):
        cell.add_rect(*WG, 0, -WG_HALF, RING_BUS, WG_HALF)
        cell.add_rect(*WG, 0, RING_TOP - WG_HALF, RING_BUS, RING_TOP + WG_HALF)
        for q in range(4):
            _annulus(cell, WG, cx, cy, r, 90 * q, 90 * (q + 1), 12)
        cell.add_rect(*DEVREC, 0, -WG_HALF, RING_BUS, RING_TOP + WG_HALF)

    return CellDef("ring_single_G0p2_R10", "ring_single",
                   [gw.Port("o1", 0, 0, 180, "optical", XS_WG),
                    gw.Port("o2", RING_BUS, 0, 0, "optical", XS_WG),
                    gw.Port("o3", RING_BUS, RING_TOP, 0, "optical", XS_WG),
                    gw.Port("o4", 0, RING_TOP, 180, "optical", XS_WG)],
                   draw, settings={"gap": 0.2, "radius": 10.0})


GC_LENGTH = 27000


def gc_def(elliptical=False):
    period, teeth = (700, 17) if elliptical else (600, 20)
    end = 15000 + period * teeth

    def draw(cell):
        cell.add_boundary(*WG, [(0, -250), (15000, -5000), (15000, 5000), (0, 250)])
        for k in range(teeth):
            x = 15000 + k * period
            cell.add_rect(*GRATING, x + period // 2, -5000, x + period, 5000)
        cell.add_rect(*SLAB, 15000, -5000, end, 5000)
        cell.add_rect(*DEVREC, 0, -5000, GC_LENGTH, 5000)

    if elliptical:
        name, comp = "grating_coupler_elliptical_P0p7_N17", "grating_coupler_elliptical"
    else:
        name, comp = "grating_coupler_P0p6_N20", "grating_coupler"
    return CellDef(name, comp, [gw.Port("o1", 0, 0, 180, "optical", XS_WG)], draw,
                   settings={"period": period / 1000, "n_periods": teeth})


PAD_HALF = 50000


def pad_def():
    h = PAD_HALF

    def draw(cell):
        cell.add_rect(*M1, -h, -h, h, h)
        cell.add_rect(*VIA, -h + 5000, -h + 5000, h - 5000, h - 5000)
        cell.add_rect(*M2, -h, -h, h, h)

    ports = [gw.Port("e1", -h, 0, 180, "electrical", XS_M2),
             gw.Port("e2", 0, h, 90, "electrical", XS_M2),
             gw.Port("e3", h, 0, 0, "electrical", XS_M2),
             gw.Port("e4", 0, -h, 270, "electrical", XS_M2)]
    return CellDef("pad_S100x100", "pad", ports, draw,
                   pins=[gw.Pin("e", (0, 1, 2, 3), "DC")], settings={"size": [100, 100]})


# --- building cells: canvas, views, routes ------------------------------------


class PortRef:
    """A port in a canvas's frame: which instance port it is, where it is and
    where it points."""

    __slots__ = ("inst", "port", "x", "y", "rot", "ptype", "xs")

    def __init__(self, inst, port, x, y, rot, ptype, xs):
        self.inst, self.port, self.x, self.y, self.rot = inst, port, x, y, rot
        self.ptype, self.xs = ptype, xs

    @property
    def text(self):
        return f"{self.inst},{self.port}"


def _port_ref(inst, p, t):
    x, y = t.apply(p.x, p.y)
    return PortRef(inst, p.name, x, y, t.angle(p.rotation), p.port_type, p.cross_section)


class Canvas:
    """One cell under construction: its layout elements and its schematic."""

    def __init__(self, gen, cell_name):
        self.gen = gen
        self.cell = gw.Cell(cell_name)
        self.instances = {}  # name -> (component, settings, array dict or None)
        self.connections = []
        self.routes = {}  # name -> (settings, [(a, b)])
        self.ports = {}  # name -> "inst,port"
        self.port_meta = []  # gw.Port list of this cell
        self.placements = {}  # name -> Trans
        self.leaves = 0
        self.top_instances = 0

    def place(self, cdef, t, name=None, leaves=1):
        """One reference to a leaf or sub-circuit cell at placement `t`."""
        self.gen.use(cdef)
        self.cell.add_ref(cdef.name, t[0], t[1], t[2], t[3], name=name)
        self.leaves += leaves
        self.top_instances += 1

    def finish_cell(self, function_name):
        """The finished gw.Cell, its port metadata recorded in the library."""
        if self.port_meta:
            xs = {p.cross_section: XS_WIDTH[p.cross_section] for p in self.port_meta
                  if p.cross_section}
            self.gen.lib.describe(self.cell.name, ports=self.port_meta, cross_sections=xs,
                                  extra=[f"moldkit:function_name')='{function_name}'"])
        return self.cell


class View:
    """Places things into a canvas through a transformation and a name prefix.

    A sub-circuit is built through a view: hierarchically (its own canvas,
    identity transformation, no prefix; the parent places one reference) or
    flattened into its parent (the parent's canvas, the placement as
    transformation, the instance name + "_" as prefix). The view's `root`
    flag says whether exposed ports become ports of the canvas's cell.
    """

    def __init__(self, canvas, trans=IDENT, prefix="", root=True):
        self.c = canvas
        self.t = trans
        self.prefix = prefix
        self.root = root
        self.exposed = {}  # port name -> PortRef, in exposure order

    # Instances -------------------------------------------------------------

    def _schematic_instance(self, name, component, settings, t, array=None):
        self.c.instances[name] = (component, settings, array)
        self.c.placements[name] = t

    def device(self, local, cdef, local_t=IDENT, **faults):
        """A device; returns its ports as name -> PortRef."""
        return self.device_at(local, cdef, self.t * local_t, **faults)

    def device_at(self, local, cdef, t, layout_cdef=None, layout_name=None, in_layout=True):
        """A device at placement `t` of the canvas. The layout_* arguments and
        `in_layout` inject faults: the schematic keeps the intended device."""
        name = self.prefix + local
        self._schematic_instance(name, cdef.component, cdef.settings, t)
        if in_layout:
            self.c.place(layout_cdef or cdef, t, name=layout_name or name)
        return {p.name: _port_ref(name, p, t) for p in cdef.ports}

    def device_facing(self, local, cdef, port, target, mirror=False, **kw):
        """A device whose `port` sits on `target` (a PortRef or route end),
        facing it. `mirror` is in this view's frame."""
        t = trans_for_port(cdef.port(port), target.x, target.y, (target.rot + 180) % 360,
                           mirror != self.t.mirror)
        return self.device_at(local, cdef, t, **kw)

    def array(self, local, cdef, columns, rows, origin, col_step, row_step):
        """An array reference; returns (column, row) -> {port name: PortRef}."""
        name = self.prefix + local
        t0 = self.t * Trans(origin[0], origin[1])
        cv = self.t.vector(*col_step)
        rv = self.t.vector(*row_step)
        self.c.gen.use(cdef)
        self.c.cell.add_array(cdef.name, columns, rows, (t0.x, t0.y),
                              (t0.x + columns * cv[0], t0.y + columns * cv[1]),
                              (t0.x + rows * rv[0], t0.y + rows * rv[1]),
                              t0.rot, t0.mirror, name=name)
        arr = {"columns": columns, "rows": rows, "column_pitch": float(um(col_step[0])),
               "row_pitch": float(um(row_step[1]))}
        self._schematic_instance(name, cdef.component, cdef.settings, t0, arr)
        out = {}
        for ci in range(columns):
            for ri in range(rows):
                te = Trans(t0.x + ci * cv[0] + ri * rv[0], t0.y + ci * cv[1] + ri * rv[1],
                           t0.rot, t0.mirror)
                el = f"{name}<{ci}.{ri}>"
                out[(ci, ri)] = {p.name: _port_ref(el, p, te) for p in cdef.ports}
        self.c.leaves += columns * rows
        self.c.top_instances += columns * rows
        return out

    def sub(self, local, sub, local_t=IDENT, facing=None):
        """A sub-circuit; returns its exposed ports as name -> PortRef.

        With `facing=(port, target)` the placement puts the sub-circuit's port
        on the target instead of using `local_t`'s position (its mirror flag
        is kept)."""
        gen = self.c.gen
        proto = gen.prototype(sub)
        if facing is not None:
            port, target = facing
            t = trans_for_port(proto.port_meta_by_name[port], target.x, target.y,
                               (target.rot + 180) % 360, local_t.mirror != self.t.mirror)
        else:
            t = self.t * local_t
        name = self.prefix + local
        if gen.flat:
            inner = View(self.c, t, name + "_", root=False)
            sub.build(inner)
            return inner.exposed
        self._schematic_instance(name, sub.component, sub.settings, t)
        self.c.place(proto.cdef, t, name=name, leaves=proto.leaves)
        return {p.name: _port_ref(name, p, t) for p in proto.port_meta}

    # Connections -----------------------------------------------------------

    def expose(self, name, ref):
        self.exposed[name] = ref
        if self.root:
            self.c.ports[name] = ref.text
            self.c.port_meta.append(gw.Port(name, ref.x, ref.y, ref.rot, ref.ptype, ref.xs))
        return ref

    def connect(self, a, b):
        self.c.connections.append((a.text, b.text))

    def link(self, route, a, b):
        """Records a route link of the schematic (its pieces laid by `route`)."""
        key = self.prefix + route
        entry = self.c.routes.get(key)
        if entry is None:
            entry = self.c.routes[key] = ({"cross_section": a.xs}, [])
        entry[1].append((a.text, b.text))

    def route(self, start, moves, skip=()):
        """Lays routing pieces from `start` along `moves` (an int: a straight of
        that length; "L"/"R": a 90-degree bend, in this view's frame). Pieces
        whose index is in `skip` are left out of the layout. Returns the route
        end as a PortRef pointing onwards."""
        x, y, d = start.x, start.y, start.rot
        gen = self.c.gen
        flip = self.t.mirror
        for k, mv in enumerate(moves):
            if isinstance(mv, int):
                cdef = gen.straight(mv, start.xs)
                t = Trans(x, y, d, False)
            else:
                cdef = gen.bend()
                t = Trans(x, y, d, (mv == "R") != flip)
            out = cdef.ports[1]
            if k not in skip:
                self.c.place(cdef, t)
            x, y = t.apply(out.x, out.y)
            d = t.angle(out.rotation)
        return PortRef(None, None, x, y, d, start.ptype, start.xs)

    def route_to_device(self, route, start, moves, local, cdef, port="o1", mirror=False,
                        skip=(), **kw):
        """A route from `start` ending on a new device's `port`."""
        end = self.route(start, moves, skip)
        ports = self.device_facing(local, cdef, port, end, mirror, **kw)
        self.link(route, start, ports[port])
        return ports

    def route_between(self, route, a, moves, b, skip=()):
        """A route between two existing ports; its end must land on `b`."""
        end = self.route(a, moves, skip)
        if (end.x, end.y) != (b.x, b.y) or (end.rot + 180) % 360 != b.rot:
            raise RuntimeError(f"generator fault: route {route} ends at {end.x},{end.y},"
                               f"{end.rot}, not on {b.text} at {b.x},{b.y},{b.rot}")
        self.link(route, a, b)


# --- sub-circuits -----------------------------------------------------------------

RP_SPACING = 10000  # vertical run of the splitter-to-ring routes in ring_pair


class SubCircuit:
    """A reusable circuit: `build(view)` places its contents through a view
    and exposes its ports; the generator builds it once as its own cell, or
    once per placement when the chip is flat."""

    def __init__(self, component, cell_name, settings, build):
        self.component = component
        self.cell_name = cell_name
        self.settings = settings
        self.build = build


def build_ring_pair(v):
    """Splitter m0 at the origin; S-bend routes from o2 up to ring r0 and from
    o3 down to the mirrored ring r1 (inputs at x 45.5, y +-30.625 um); r0's
    drop port routed to coupler g0, r1's abutting coupler g1. Ports: o1 the
    splitter input (west), o2..o5 the rings' through and add ports (east, at
    x 69.5 um)."""
    gen = v.c.gen
    m = v.device("m0", gen.mmi)
    v.expose("o1", m["o1"])
    s = RP_SPACING
    r0 = v.route_to_device("splits", m["o2"], [5000, "L", s, "R", 5000], "r0", gen.ring)
    r1 = v.route_to_device("splits", m["o3"], [5000, "R", s, "L", 5000], "r1", gen.ring,
                           mirror=True)
    v.route_to_device("drops", r0["o4"], [2000], "g0", gen.gc)
    g1 = v.device_facing("g1", gen.gc, "o1", r1["o4"])
    v.connect(r1["o4"], g1["o1"])
    v.expose("o2", r0["o2"])
    v.expose("o3", r0["o3"])
    v.expose("o4", r1["o2"])
    v.expose("o5", r1["o3"])


def build_ring_bank(v):
    """Splitter s0 feeding ring pair p0 above and the mirrored pair p1 below.
    Ports: o1 the input (west), o2..o9 the pairs' ports (east, at x 115 um)."""
    gen = v.c.gen
    s = v.device("s0", gen.mmi)
    v.expose("o1", s["o1"])
    # The vertical run clears the pairs' outlines: their inputs sit 67.025 um
    # above and below the splitter.
    run = 46400
    e0 = v.route(s["o2"], [5000, "L", run, "R", 5000])
    p0 = v.sub("p0", RING_PAIR, facing=("o1", e0))
    v.link("splits", s["o2"], p0["o1"])
    e1 = v.route(s["o3"], [5000, "R", run, "L", 5000])
    p1 = v.sub("p1", RING_PAIR, Trans(0, 0, 0, True), facing=("o1", e1))
    v.link("splits", s["o3"], p1["o1"])
    for i, key in enumerate(("o2", "o3", "o4", "o5")):
        v.expose(f"o{2 + i}", p0[key])
    for i, key in enumerate(("o2", "o3", "o4", "o5")):
        v.expose(f"o{6 + i}", p1[key])


RING_PAIR = SubCircuit("ring_pair", "ring_pair_S10", {"spacing": 10.0}, build_ring_pair)
RING_BANK = SubCircuit("ring_bank", "ring_bank_S10", {"spacing": 10.0}, build_ring_bank)


@dataclass
class Prototype:
    cdef: CellDef
    port_meta: list
    port_meta_by_name: dict
    leaves: int


# --- the generator --------------------------------------------------------------


class Chip:
    """A generated chip: `gds` (bytes), `schematic` (.pic.yml text), `manifest`
    (sizes and injected faults) and `netlists`, the schematic as built:
    component name -> Canvas, whose `instances`, `connections`, `routes`,
    `ports` and `placements` are what the .pic.yml says."""

    def __init__(self, gds, schematic, manifest, netlists):
        self.gds = gds
        self.schematic = schematic
        self.manifest = manifest
        self.netlists = netlists

    def write(self, prefix):
        """Writes prefix.gds and prefix.pic.yml; returns their paths."""
        gds_path, sch_path = prefix + ".gds", prefix + ".pic.yml"
        _write_atomic(gds_path, self.gds)
        _write_atomic(sch_path, self.schematic.encode("utf-8"))
        return gds_path, sch_path


def _write_atomic(path, data):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Generator:
    def __init__(self, seed, flat):
        self.rng = random.Random(seed)
        self.seed = seed
        self.flat = flat  # how sub-circuits are placed right now
        self.flat_mode = flat  # what the chip is
        self.lib = gw.Library("moldkit")
        self._used = {}  # cell name -> CellDef, in first-use order
        self._straights = {}
        self._bend = None
        self._prototypes = {}
        self.sub_cells = []  # finished sub-circuit cells, children first
        self.sub_netlists = {}  # component -> Canvas
        self.mmi = mmi_def()
        self.ring = ring_def()
        self.gc = gc_def()
        self.gc_wrong = gc_def(elliptical=True)
        self.pad = pad_def()

    def use(self, cdef):
        if cdef.name not in self._used:
            self._used[cdef.name] = cdef

    def straight(self, length, xs):
        key = (length, xs)
        cdef = self._straights.get(key)
        if cdef is None:
            cdef = self._straights[key] = straight_def(length, xs)
        return cdef

    def bend(self):
        if self._bend is None:
            self._bend = bend_def()
        return self._bend

    def prototype(self, sub):
        """The sub-circuit built once in its own frame: its cell, exposed ports,
        leaf count. In flat mode it only serves its port geometry."""
        proto = self._prototypes.get(sub.component)
        if proto is None:
            canvas = Canvas(self, sub.cell_name)
            saved, self.flat = self.flat, False
            try:
                sub.build(View(canvas))
            finally:
                self.flat = saved
            cdef = CellDef(sub.cell_name, sub.component, canvas.port_meta, None)
            if not self.flat_mode:
                self.sub_cells.append(canvas.finish_cell(sub.component))
                self.sub_netlists[sub.component] = canvas
            proto = Prototype(cdef, canvas.port_meta, {p.name: p for p in canvas.port_meta},
                              canvas.leaves)
            self._prototypes[sub.component] = proto
        return proto

    def leaf_cells(self):
        for cdef in self._used.values():
            if cdef.draw is None:
                continue
            cell = gw.Cell(cdef.name)
            cdef.draw(cell)
            self.lib.add_cell(cell)
            xs = {p.cross_section: XS_WIDTH[p.cross_section] for p in cdef.ports
                  if p.cross_section}
            self.lib.describe(cdef.name, ports=cdef.ports, pins=cdef.pins, cross_sections=xs,
                              extra=[f"moldkit:function_name')='{cdef.component}'"])


UNIT_PITCH = 600000
PAD_Y0 = -204050
PAD_PITCH = 150000


def build_unit(v, u, rng, faults, fault_log):
    """One unit in its own frame: a ring bank, a grating coupler on each of its
    nine ports, a 2x2 pad array wired in pairs and one pad with a top port."""
    gen = v.c.gen
    bank = v.sub(f"b{u}", RING_BANK)
    for k in range(1, 10):
        start = bank[f"o{k}"]
        first = rng.choice((5000, 7500, 10000, 12500, 15000))
        gc_local = f"g{u}_{k - 1}"
        gc_name = v.prefix + gc_local
        kw = {}
        skip = ()
        if k == 2 and "open" in faults:
            skip = (1,)
            fault_log.append({"kind": "open", "route": f"optical_{u}",
                              "link": [start.text, f"{gc_name},o1"],
                              "detail": "second straight of the route left out"})
        if k in (3, 4) and "swap" in faults:
            other = v.prefix + f"g{u}_{6 - k}"
            kw["layout_name"] = other
            if k == 3:
                fault_log.append({"kind": "swap", "instances": [gc_name, other]})
        if k == 5 and "missing" in faults:
            kw["in_layout"] = False
            fault_log.append({"kind": "missing", "instance": gc_name,
                              "component": "grating_coupler"})
        if k == 6 and "wrong_component" in faults:
            kw["layout_cdef"] = gen.gc_wrong
            fault_log.append({"kind": "wrong_component", "instance": gc_name,
                              "schematic_component": "grating_coupler",
                              "layout_component": "grating_coupler_elliptical"})
        v.route_to_device(f"optical_{u}", start, [first, 20000 - first], gc_local, gen.gc,
                          skip=skip, **kw)

    pads = v.array(f"pads{u}", gen.pad, 2, 2, (PAD_PITCH // 2, PAD_Y0), (PAD_PITCH, 0),
                   (0, -PAD_PITCH))
    for row in (0, 1):
        half = rng.choice((20000, 25000, 30000))
        v.route_between(f"electrical_{u}", pads[(0, row)]["e3"], [half, 50000 - half],
                        pads[(1, row)]["e1"])

    pad_pos = (350000, PAD_Y0)
    if "overlap" in faults:
        pad_pos = (305000, PAD_Y0 + 80000)
        x0, y0 = v.t.apply(255000, PAD_Y0 + 30000)
        x1, y1 = v.t.apply(275000, PAD_Y0 + 50000)
        fault_log.append({"kind": "overlap", "instances": [v.prefix + f"pad{u}",
                                                           pads[(1, 0)]["e1"].inst],
                          "layers": [list(M1), list(VIA), list(M2)],
                          "region_um": [float(um(min(x0, x1))), float(um(min(y0, y1))),
                                        float(um(max(x0, x1))), float(um(max(y0, y1)))]})
    pad = v.device(f"pad{u}", gen.pad, Trans(*pad_pos))
    v.expose(f"e{u}", pad["e2"])


def generate(size=1000, seed=1, flat=False, faults=(), overlaps=1):
    """Builds a chip of about `size` leaf instances; see the module docstring.
    With the overlap fault, `overlaps` units (at most all of them) get one."""
    for f in faults:
        if f not in FAULT_KINDS:
            raise ValueError(f"unknown fault {f!r}; known: {', '.join(FAULT_KINDS)}")
    if overlaps < 1:
        raise ValueError("overlaps must be at least 1")
    gen = Generator(seed, flat)
    rng = gen.rng
    units = max(1, round(size / LEAVES_PER_UNIT))
    cols = math.ceil(math.sqrt(units))
    top_name = f"chip_U{units}_S{seed}" + ("_F" if flat else "")
    top = Canvas(gen, top_name)

    unit_faults = {}
    unit_kinds = [f for f in dict.fromkeys(faults) if f != "extra"]
    if unit_kinds:
        picks = rng.sample(range(units), len(unit_kinds)) if units >= len(unit_kinds) else \
            [rng.randrange(units) for _ in unit_kinds]
        for kind, u in zip(unit_kinds, picks):
            unit_faults.setdefault(u, set()).add(kind)
    if "overlap" in faults and overlaps > 1:
        # Further overlap units come from a generator of their own, so that
        # the chip is otherwise the one that a single overlap gives.
        taken = next(u for u, kinds in unit_faults.items() if "overlap" in kinds)
        rest = [u for u in range(units) if u != taken]
        more = random.Random(seed * 7919 + 17).sample(rest, min(overlaps - 1, len(rest)))
        for u in more:
            unit_faults.setdefault(u, set()).add("overlap")

    # The unit's outline in its own frame, for placing turned copies on a grid:
    # west couplers, pad array bottom, lone pad east, bank top (124.05 um).
    unit_box = (-20000 - GC_LENGTH, PAD_Y0 - PAD_PITCH - PAD_HALF, 350000 + PAD_HALF, 124050)
    fault_log = []
    for u in range(units):
        orient = Trans(0, 0, rng.choice((0, 90, 180, 270)), rng.random() < 0.5)
        bx0, by0, _, _ = orient.box(unit_box)
        gx, gy = (u % cols) * UNIT_PITCH, (u // cols) * UNIT_PITCH
        t = Trans(gx - bx0, gy - by0, orient.rot, orient.mirror)
        build_unit(View(top, t), u, rng, unit_faults.get(u, ()), fault_log)
        top.cell.add_text(*LABEL, f"U{u}", gx, gy)

    rows = math.ceil(units / cols)
    top.cell.add_rect(*FLOORPLAN, -100000, -100000, cols * UNIT_PITCH + 100000,
                      rows * UNIT_PITCH + 100000)
    if "extra" in faults:
        t = Trans(-60000, -60000)
        top.place(gen.gc, t, name="g_extra")
        fault_log.append({"kind": "extra", "instance": "g_extra", "component": "grating_coupler"})

    gen.leaf_cells()
    for cell in gen.sub_cells:
        gen.lib.add_cell(cell)
    gen.lib.add_cell(top.finish_cell("chip"))
    data = gen.lib.to_bytes()

    netlists = {"chip": top}
    if not flat:
        netlists["ring_bank"] = gen.sub_netlists["ring_bank"]
        netlists["ring_pair"] = gen.sub_netlists["ring_pair"]
    schematic = schematic_yaml(netlists, f"Generated by bench/chipgen.py: seed {seed}, {units} "
                               f"units, {'flat' if flat else 'hierarchical'}, faults: "
                               f"{', '.join(dict.fromkeys(faults)) or 'none'}.")
    manifest = {
        "seed": seed, "size": size, "mode": "flat" if flat else "hierarchical",
        "top_cell": top_name, "units": units, "leaf_instances": top.leaves,
        "top_instances": top.top_instances, "gds_bytes": len(data),
        "cells": len(gen.lib.cells), "faults": fault_log,
    }
    return Chip(data, schematic, manifest, netlists)


# --- schematic text ------------------------------------------------------------

_PLAIN = re.compile(r"[A-Za-z_][A-Za-z0-9_.,<>~-]*\Z")
_RESERVED = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"}


def _s(text):
    if _PLAIN.match(text) and text.lower() not in _RESERVED:
        return text
    return json.dumps(text)


def _v(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(_v(x) for x in value) + "]"
    return _s(str(value))


def _netlist_lines(c, ind):
    out = []
    a = ind
    b, cc, d = ind + "  ", ind + "    ", ind + "      "
    out.append(f"{a}instances:" if c.instances else f"{a}instances: {{}}")
    for name, (comp, settings, arr) in c.instances.items():
        out.append(f"{b}{_s(name)}:")
        out.append(f"{cc}component: {_s(comp)}")
        if settings:
            out.append(f"{cc}settings:")
            out.extend(f"{d}{k}: {_v(settings[k])}" for k in sorted(settings))
        else:
            out.append(f"{cc}settings: {{}}")
        if arr:
            out.append(f"{cc}array:")
            out.extend(f"{d}{k}: {_v(arr[k])}" for k in ("columns", "rows", "column_pitch",
                                                          "row_pitch"))
    if c.connections:
        out.append(f"{a}connections:")
        out.extend(f"{b}{_s(x)}: {_s(y)}" for x, y in c.connections)
    if c.routes:
        out.append(f"{a}routes:")
        for rname, (settings, links) in c.routes.items():
            out.append(f"{b}{_s(rname)}:")
            out.append(f"{cc}links:")
            out.extend(f"{d}{_s(x)}: {_s(y)}" for x, y in links)
            out.append(f"{cc}routing_strategy: route_bundle")
            out.append(f"{cc}settings:")
            out.extend(f"{d}{k}: {_v(v)}" for k, v in settings.items())
    out.append(f"{a}ports:" if c.ports else f"{a}ports: {{}}")
    out.extend(f"{b}{_s(k)}: {_s(v)}" for k, v in c.ports.items())
    if c.placements:
        out.append(f"{a}placements:")
        for name, t in c.placements.items():
            out.append(f"{b}{_s(name)}:")
            out.append(f"{cc}x: {um(t[0])}")
            out.append(f"{cc}y: {um(t[1])}")
            out.append(f"{cc}rotation: {t[2]}")
            out.append(f"{cc}mirror: {'true' if t[3] else 'false'}")
    return out


def schematic_yaml(netlists, comment):
    """A recursive .pic.yml: component name -> netlist, top component first."""
    lines = [f"# {comment}"]
    for comp, canvas in netlists.items():
        lines.append(f"{_s(comp)}:")
        lines.extend(_netlist_lines(canvas, "  "))
    return "\n".join(lines) + "\n"


# --- command line ---------------------------------------------------------------


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size", type=float, default=1000,
                    help="about this many leaf instances (default 1000)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--flat", action="store_true", help="all devices in the top cell")
    ap.add_argument("--fault", action="append", default=[], choices=FAULT_KINDS,
                    help="inject a fault into the layout (repeatable)")
    ap.add_argument("--overlaps", type=int, default=1,
                    help="with --fault overlap: the number of units that get one (default 1)")
    ap.add_argument("--out", required=True, help="output prefix: PREFIX.gds, PREFIX.pic.yml")
    ap.add_argument("--manifest", help="also write sizes and injected faults as JSON here")
    args = ap.parse_args(argv)
    chip = generate(int(args.size), args.seed, args.flat, args.fault, args.overlaps)
    gds_path, sch_path = chip.write(args.out)
    if args.manifest:
        _write_atomic(args.manifest, (json.dumps(chip.manifest, indent=2) + "\n").encode())
    m = chip.manifest
    print(f"wrote {gds_path} ({m['gds_bytes']} bytes, {m['leaf_instances']} leaf instances, "
          f"{m['units']} units) and {sch_path}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())

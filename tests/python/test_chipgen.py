"""The synthetic chip generator (bench/chipgen.py).

The layout is read back here with a reader of this file's own (record walk,
reference transformations, metadata text), so the checks do not trust the
generator's geometry: every port that meets another must face it, every
device connection the layout makes must be one the schematic makes and the
other way round, and no two leaf instances may overlap on a layer. The
end-to-end test runs `tessik extract` and `tessik simplify` on generated chips
and skips while those commands are not available in the build.
"""

from __future__ import annotations

import json
import math
import os
import re
import struct
import subprocess
import sys
from collections import defaultdict

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import chipgen  # noqa: E402
import gdswriter as gw  # noqa: E402

R = gw.RecordType
ROUTING = {"straight", "bend_euler"}
ALL_FAULTS = ("open", "swap", "missing", "extra", "wrong_component", "overlap")


# --- an independent reader of the generated layout ----------------------------


def real8(b):
    exponent = (b[0] & 0x7F) - 64
    value = int.from_bytes(b[1:8], "big") / (1 << 56) * 16.0 ** exponent
    return -value if b[0] & 0x80 else value


def component_of(cell_name):
    m = re.search(r"_[A-Z]", cell_name)
    return cell_name[: m.start()] if m else cell_name


def read_gds(data):
    """cells: name -> list of element dicts; meta: cell -> (ports, pins); units."""
    cells, units, cur, el = {}, None, None, None
    starts = {R.SREF, R.AREF, R.BOUNDARY, R.TEXT, R.PATH, R.BOX}
    for _, rtype, payload in gw.iter_records(data):
        if rtype == R.UNITS:
            units = (real8(payload[:8]), real8(payload[8:]))
        elif rtype == R.STRNAME:
            cur = cells.setdefault(payload.rstrip(b"\0").decode(), [])
        elif rtype in starts:
            el = {"type": rtype, "props": [], "angle": 0.0, "mirror": False}
        elif el is None:
            continue
        elif rtype == R.SNAME:
            el["sname"] = payload.rstrip(b"\0").decode()
        elif rtype == R.STRANS:
            el["mirror"] = bool(payload[0] & 0x80)
        elif rtype == R.ANGLE:
            el["angle"] = real8(payload)
        elif rtype == R.COLROW:
            el["colrow"] = struct.unpack(">hh", payload)
        elif rtype == R.XY:
            el["xy"] = struct.unpack(f">{len(payload) // 4}i", payload)
        elif rtype == R.LAYER:
            el["layer"] = struct.unpack(">h", payload)[0]
        elif rtype == R.PROPATTR:
            el["props"].append([struct.unpack(">h", payload)[0], None])
        elif rtype == R.PROPVALUE:
            el["props"][-1][1] = payload.rstrip(b"\0").decode()
        elif rtype == R.ENDEL:
            cur.append(el)
            el = None
    meta = {}
    for ref in cells.pop(gw.CONTEXT_INFO, []):
        values = [v for _, v in ref["props"]]
        ports, pins = [], []
        for v in values:
            if "moldkit:ports:" in v:
                t = re.search(r"'trans'=>\[trans:r(\d+) (-?\d+),(-?\d+)\]", v)
                ports.append((re.search(r"'name'=>'([^']+)'", v).group(1), int(t.group(2)),
                              int(t.group(3)), int(t.group(1)),
                              re.search(r"'port_type'=>'([^']+)'", v).group(1)))
            elif "moldkit:pins:" in v:
                refs = re.search(r"'ports'=>\(([^)]+)\)", v).group(1)
                pins.append((re.search(r"'name'=>'([^']+)'", v).group(1),
                             [int(i) for i in re.findall(r"#l(\d+)", refs)]))
        meta[ref["sname"]] = (ports, pins)
    return cells, meta, units


def references(elements):
    """(instance name, cell, x, y, angle, mirror) per reference and array
    element, named by property 0 or from cell and position when unnamed."""
    for e in elements:
        if e["type"] not in (R.SREF, R.AREF):
            continue
        name = next((v for a, v in e["props"] if a == 0), None)
        angle, mirror = e["angle"], e["mirror"]
        if e["type"] == R.SREF:
            x, y = e["xy"]
            if name is None:
                name = f"{e['sname']}_{x}_{y}" + (f"_r{int(angle)}" if angle else "") + \
                    ("_m" if mirror else "")
            yield name, e["sname"], x, y, angle, mirror
            continue
        cols, rows = e["colrow"]
        ox, oy, x2, y2, x3, y3 = e["xy"]
        cstep = (int((x2 - ox) / cols), int((y2 - oy) / cols))
        rstep = (int((x3 - ox) / rows), int((y3 - oy) / rows))
        for c in range(cols):
            for r in range(rows):
                yield (f"{name}<{c}.{r}>", e["sname"], ox + c * cstep[0] + r * rstep[0],
                       oy + c * cstep[1] + r * rstep[1], angle, mirror)


def place(t, px, py):
    """Point of a child frame in the parent frame: mirror, rotate, move."""
    x, y, angle, mirror = t
    if mirror:
        py = -py
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    return x + round(c * px - s * py), y + round(s * px + c * py)


def compose(parent, x, y, angle, mirror):
    px, py = place(parent, x, y)
    a = (parent[2] - angle) if parent[3] else (parent[2] + angle)
    return px, py, a % 360, parent[3] != mirror


class Layout:
    """The generated layout flattened down to its leaves (devices and routing
    pieces), opening the cells of the components in `open_components`."""

    def __init__(self, data, open_components=()):
        self.cells, self.meta, self.units = read_gds(data)
        referenced = {r[1] for els in self.cells.values() for r in references(els)}
        tops = [c for c in self.cells if c not in referenced]
        assert len(tops) == 1, tops
        self.top = tops[0]
        self.leaves = {}  # name -> (component, cell, transformation)
        self.placed = []  # (instance, port, x, y, angle, type)
        self.duplicate_names = []
        self._walk(self.top, "", (0, 0, 0.0, False), set(open_components))

    def _walk(self, cell, prefix, t, opened):
        for name, sname, x, y, angle, mirror in references(self.cells[cell]):
            full = prefix + name
            tt = compose(t, x, y, angle, mirror)
            if component_of(sname) in opened:
                self._walk(sname, full + "~", tt, opened)
                continue
            if full in self.leaves:
                self.duplicate_names.append(full)
            self.leaves[full] = (component_of(sname), sname, tt)
            for pname, px, py, prot, ptype in self.meta.get(sname, ([], []))[0]:
                gx, gy = place(tt, px, py)
                a = (tt[2] - prot) if tt[3] else (tt[2] + prot)
                self.placed.append((full, pname, gx, gy, round(a) % 360, ptype))

    def connectivity(self):
        """(device instances, device-to-device port pairs, top ports, faults
        found at port level). Routing pieces are walked through: a pair is two
        device ports joined directly or by a chain of pieces."""
        at = defaultdict(list)
        for p in self.placed:
            at[(p[2], p[3])].append(p)
        problems = []
        parent = {}

        def find(k):
            while parent.setdefault(k, k) != k:
                parent[k] = parent[parent[k]]
                k = parent[k]
            return k

        def union(a, b):
            parent[find(a)] = find(b)

        for ports in at.values():
            if len(ports) > 2:
                problems.append(("crowded", ports))
            elif len(ports) == 2:
                a, b = ports
                if a[0] == b[0] or (a[4] - b[4]) % 360 != 180 or a[5] != b[5]:
                    problems.append(("not facing", ports))
                union(a[:2], b[:2])
        by_inst = defaultdict(list)
        for p in self.placed:
            by_inst[p[0]].append(p[:2])
        for inst, (comp, _, _) in self.leaves.items():
            if comp in ROUTING:
                assert len(by_inst[inst]) == 2, inst
                union(*by_inst[inst])
        groups = defaultdict(list)
        for p in self.placed:
            if self.leaves[p[0]][0] not in ROUTING:
                groups[find(p[:2])].append(f"{p[0]},{p[1]}")
        pairs = set()
        for g in groups.values():
            if len(g) > 2:
                problems.append(("joined", g))
            elif len(g) == 2:
                pairs.add(frozenset(g))
        top_ports = {}
        for pname, px, py, _, _ in self.meta.get(self.top, ([], []))[0]:
            hits = [f"{p[0]},{p[1]}" for p in at.get((px, py), [])]
            top_ports[pname] = hits[0] if len(hits) == 1 else hits
        devices = {n: c for n, (c, _, _) in self.leaves.items() if c not in ROUTING}
        return devices, pairs, top_ports, problems

    def layer_boxes(self):
        """layer -> list of (bounding box, leaf): each leaf's shapes on a layer."""
        out = defaultdict(list)
        for name, (_, cell, t) in self.leaves.items():
            per_layer = {}
            for e in self.cells[cell]:
                if e["type"] != R.BOUNDARY:
                    continue
                pts = [place(t, e["xy"][i], e["xy"][i + 1]) for i in range(0, len(e["xy"]), 2)]
                xs, ys = [p[0] for p in pts], [p[1] for p in pts]
                b = per_layer.get(e["layer"])
                nb = (min(xs), min(ys), max(xs), max(ys))
                per_layer[e["layer"]] = nb if b is None else (
                    min(b[0], nb[0]), min(b[1], nb[1]), max(b[2], nb[2]), max(b[3], nb[3]))
            for layer, b in per_layer.items():
                out[layer].append((b, name))
        return out


def overlapping_leaves(layout):
    """(layer, leaf a, leaf b, intersection) for every two leaves whose shapes
    on one layer have overlapping bounding boxes (touching does not count)."""
    found = []
    for layer, boxes in layout.layer_boxes().items():
        boxes.sort()
        for i, (a, na) in enumerate(boxes):
            for b, nb in boxes[i + 1:]:
                if b[0] >= a[2]:
                    break
                ix = (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))
                if ix[0] < ix[2] and ix[1] < ix[3]:
                    found.append((layer, *sorted((na, nb)), ix))
    return found


# --- the schematic as the generator built it ----------------------------------


def model_netlist(chip, open_subcircuits=True):
    """The generator's own schematic flattened from the top: instances (arrays
    expanded), device-to-device pairs from connections and route links, and
    top ports. Sub-circuits become their contents under "~" names unless
    `open_subcircuits` is false."""
    nl = chip.netlists

    def flat(comp):
        c = nl[comp]
        inst, nets, exposed = {}, [], {}
        for name, (component, _, arr) in c.instances.items():
            if open_subcircuits and component in nl:
                si, sn, sp = flat(component)
                inst.update({f"{name}~{k}": v for k, v in si.items()})
                nets += [(f"{name}~{a}", f"{name}~{b}") for a, b in sn]
                exposed.update({f"{name},{k}": f"{name}~{v}" for k, v in sp.items()})
            elif arr:
                for col in range(arr["columns"]):
                    for row in range(arr["rows"]):
                        inst[f"{name}<{col}.{row}>"] = component
            else:
                inst[name] = component
        own = list(c.connections) + [ln for _, links in c.routes.values() for ln in links]
        nets += [(exposed.get(a, a), exposed.get(b, b)) for a, b in own]
        return inst, nets, {k: exposed.get(v, v) for k, v in c.ports.items()}

    inst, nets, ports = flat("chip")
    return inst, {frozenset(n) for n in nets}, ports


# --- fixtures -------------------------------------------------------------------


@pytest.fixture(scope="module")
def chips():
    """Three-unit chips of both kinds; seed 2 turns and mirrors the units."""
    return {flat: chipgen.generate(237, seed=2, flat=flat)
            for flat in (False, True)}


def open_components(chip):
    return [c for c in chip.netlists if c != "chip"]


# --- tests ------------------------------------------------------------------------


def test_same_seed_same_bytes_and_cli_writes_them(tmp_path):
    args = dict(size=300, seed=5, flat=True, faults=ALL_FAULTS)
    a, b = chipgen.generate(**args), chipgen.generate(**args)
    assert a.gds == b.gds and a.schematic == b.schematic and a.manifest == b.manifest
    other = chipgen.generate(**{**args, "seed": 6})
    assert other.gds != a.gds and other.schematic != a.schematic

    prefix = str(tmp_path / "chip")
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "chipgen.py"), "--size", "300",
                    "--seed", "5", "--flat", *[f"--fault={f}" for f in ALL_FAULTS],
                    "--out", prefix, "--manifest", prefix + ".json"],
                   check=True, capture_output=True, timeout=120)
    assert (tmp_path / "chip.gds").read_bytes() == a.gds
    assert (tmp_path / "chip.pic.yml").read_text() == a.schematic
    assert json.loads((tmp_path / "chip.json").read_text()) == a.manifest


@pytest.mark.parametrize("flat", [False, True], ids=["hierarchical", "flat"])
def test_stream_is_well_formed(chips, flat):
    data = chips[flat].gds
    records = list(gw.iter_records(data))  # raises on odd, short or overrunning records
    types = [r[1] for r in records]
    assert types[:4] == [R.HEADER, R.BGNLIB, R.LIBNAME, R.UNITS]
    assert types[-1] == R.ENDLIB and records[-1][0] + 4 == len(data)
    assert all(len(p) % 2 == 0 for _, _, p in records)
    depth, in_element = 0, False
    for t in types:
        if t == R.BGNSTR:
            assert depth == 0
            depth = 1
        elif t == R.ENDSTR:
            assert depth == 1 and not in_element
            depth = 0
        elif t in (R.SREF, R.AREF, R.BOUNDARY, R.TEXT, R.PATH, R.BOX):
            assert depth == 1 and not in_element
            in_element = True
        elif t == R.ENDEL:
            assert in_element
            in_element = False
    cells, meta, units = read_gds(data)
    assert units == (1e-3, 1e-9)
    # Every cell, the top included, is described once in the context
    # structure, and every described cell exists.
    assert set(meta) == set(cells)
    assert meta["pad_S100x100"][1] == [("e", [0, 1, 2, 3])]


@pytest.mark.parametrize("flat", [False, True], ids=["hierarchical", "flat"])
def test_layout_makes_exactly_the_schematic_connections(chips, flat):
    chip = chips[flat]
    layout = Layout(chip.gds, open_components(chip))
    devices, pairs, top_ports, problems = layout.connectivity()
    assert problems == []
    assert layout.duplicate_names == []
    inst, nets, ports = model_netlist(chip)
    assert devices == inst
    assert pairs == nets
    assert top_ports == ports
    assert len(layout.leaves) == chip.manifest["leaf_instances"]
    # The units are really turned and mirrored (the seed is chosen for it).
    orientations = {(t[2], t[3]) for c, _, t in layout.leaves.values()}
    assert any(m for _, m in orientations) and len({a for a, _ in orientations}) > 1


def test_top_level_of_hierarchical_chip_connects_bank_ports(chips):
    """One level deep, the banks are devices whose ports the top routes reach."""
    chip = chips[False]
    devices, pairs, top_ports, problems = Layout(chip.gds).connectivity()
    inst, nets, ports = model_netlist(chip, open_subcircuits=False)
    assert problems == []
    assert (devices, pairs, top_ports) == (inst, nets, ports)
    assert set(devices.values()) == {"ring_bank", "grating_coupler", "pad"}


@pytest.mark.parametrize("flat", [False, True], ids=["hierarchical", "flat"])
def test_leaves_do_not_overlap_except_the_overlap_fault(flat):
    clean = chipgen.generate(237, seed=2, flat=flat)
    assert overlapping_leaves(Layout(clean.gds, open_components(clean))) == []

    faulty = chipgen.generate(237, seed=2, flat=flat, faults=["overlap"])
    fault = faulty.manifest["faults"][0]
    found = overlapping_leaves(Layout(faulty.gds, open_components(faulty)))
    assert {f[0] for f in found} == {layer for layer, _ in fault["layers"]}
    assert {tuple(f[1:3]) for f in found} == {tuple(sorted(fault["instances"]))}
    metal = next(f[3] for f in found if f[0] == chipgen.M2[0])
    assert [v / 1000 for v in metal] == fault["region_um"]


def test_each_fault_changes_the_layout_as_reported():
    chip = chipgen.generate(474, seed=4, flat=True, faults=ALL_FAULTS)
    faults = {f["kind"]: f for f in chip.manifest["faults"]}
    assert set(faults) == set(ALL_FAULTS)
    devices, pairs, _, problems = Layout(chip.gds).connectivity()
    inst, nets, _ = model_netlist(chip)
    assert problems == []

    expected_inst = dict(inst)
    expected_nets = set(nets)
    # open: the route's device ports stay unconnected.
    expected_nets.discard(frozenset(faults["open"]["link"]))
    # swap: the two couplers' names trade places in every connection.
    a, b = faults["swap"]["instances"]
    swap = {a: b, b: a}
    expected_nets = {frozenset(f"{swap.get(p.split(',')[0], p.split(',')[0])},{p.split(',')[1]}"
                               for p in n) for n in expected_nets}
    # missing: the coupler and its connection are gone.
    gone = faults["missing"]["instance"]
    del expected_inst[gone]
    expected_nets = {n for n in expected_nets if not any(p.startswith(gone + ",") for p in n)}
    # extra: one more, unconnected coupler.
    expected_inst[faults["extra"]["instance"]] = "grating_coupler"
    # wrong_component: same place and connection, another component.
    expected_inst[faults["wrong_component"]["instance"]] = "grating_coupler_elliptical"

    assert devices == expected_inst
    assert pairs == expected_nets


def _run(tessik, *args):
    r = tessik(*args)
    assert r.returncode == 0, r.stderr
    return r


def _pairs(nets):
    return {frozenset((n["p1"], n["p2"])) for n in nets}


@pytest.mark.parametrize("flat", [True, False], ids=["flat", "hierarchical"])
def test_extract_and_simplify_find_the_schematic_connections(tessik, tmp_path, flat):
    """Extraction of the layout, with routing pieces removed, is the
    schematic's device netlist: flat-devices chips give every device; for a
    hierarchical chip the top cell's banks, couplers and pads."""
    chip = chipgen.generate(395, seed=3, flat=flat)
    gds, _ = chip.write(str(tmp_path / "chip"))
    _run(tessik, "extract", gds, "-o", str(tmp_path / "net.yml"))
    r = _run(tessik, "simplify", str(tmp_path / "net.yml"), "--remove-twoports", "all",
             "-f", "json")
    got = json.loads(r.stdout)
    inst, nets, ports = model_netlist(chip, open_subcircuits=False)
    assert got["instances"] == inst
    assert _pairs(got["nets"]) == nets
    assert len(got["nets"]) == len(nets)
    assert got["ports"] == ports


@pytest.mark.parametrize("flat", [True, False], ids=["flat", "hierarchical"])
def test_schematic_text_reads_back_as_the_generated_netlist(tessik, tmp_path, flat):
    """`tessik convert` of the written .pic.yml flattens to the model."""
    chip = chipgen.generate(237, seed=2, flat=flat, faults=ALL_FAULTS)
    _, pic = chip.write(str(tmp_path / "chip"))
    got = json.loads(_run(tessik, "convert", pic, "-f", "json").stdout)
    inst, nets, ports = model_netlist(chip)
    assert got["instances"] == inst
    assert _pairs(got["nets"]) == nets and len(got["nets"]) == len(nets)
    assert got["ports"] == ports

"""The benchmark schematic generator (bench/netgen.py): its schematics are
read back through `tessik convert` and `tessik simplify`, so that the sizes
the netlist benchmark reports are the sizes it measured."""

from __future__ import annotations

import json
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))

import netgen  # noqa: E402


def read_back(tessik, path, *args):
    res = tessik(*args, path, "-f", "json")
    assert res.returncode == 0, res.stderr
    netlist = json.loads(res.stdout)
    # Every net and port names an instance of the netlist: a generator edge
    # to a missing instance would go unnoticed by the benchmark.
    names = set(netlist["instances"])
    ends = [end for net in netlist.get("nets", []) for end in (net["p1"], net["p2"])]
    ends += list(netlist.get("ports", {}).values())
    assert all(end.split(",")[0] in names for end in ends)
    return netlist


@pytest.mark.parametrize("instances", [1, 10, 23])
def test_flat_schematic_has_the_asked_instance_count(tessik, tmp_path, instances):
    path = tmp_path / "flat.pic.yml"
    path.write_text(netgen.flat_schematic(instances, seed=3))
    netlist = read_back(tessik, path, "convert")
    assert len(netlist["instances"]) == instances
    stages = -(-instances // netgen.STAGE_SIZE)
    # Whole stages: nine edges each and one bus link to the next stage.
    if instances % netgen.STAGE_SIZE == 0:
        assert len(netlist.get("nets", [])) == 9 * stages + (stages - 1)
    assert netgen.flat_schematic(instances, seed=3) == path.read_text()


def test_hierarchical_schematic_flattens_to_its_leaves(tessik, tmp_path):
    path = tmp_path / "hier.pic.yml"
    path.write_text(netgen.hierarchical_schematic(2000, seed=3))
    flat = read_back(tessik, path, "convert")
    assert len(flat["instances"]) == 2000
    assert "b1~l9~t9~g" in flat["instances"]
    simple = read_back(tessik, path, "simplify", "--remove-twoports", "straight,bend_euler")
    # Seven routing pieces in ten leave; the rest is one chain of stages.
    assert sorted(set(simple["instances"].values())) == ["grating_coupler", "mmi1x2",
                                                         "ring_single"]
    assert len(simple["instances"]) == 600
    assert {"in": "b0~l0~t0~m,o1", "out": "b1~l9~t9~r,o2"} == simple["ports"]
    with pytest.raises(ValueError):
        netgen.hierarchical_schematic(1500)

"""`--check-widths` and `--explain` end to end: the verdict line, the report
fields that appear only with the options, the golden YAML of a chip with
every kind of explanation, the lyrdb comment and edge, the project file
keys and the Python arguments."""

import json
import pathlib
import xml.etree.ElementTree as ET

import pytest

import _tessik
import gdswriter as gw
import lvs_chip
import tessik

GOLDEN = pathlib.Path(__file__).parent / "golden"


def _every_kind(directory):
    """One layout with each reason a port stays open: b1 moved 2 um north,
    b2 turned by 90 degrees, b3 with an electrical o1, l4 holding two facing
    ports of its own on one spot, and g5 alone."""
    lib = gw.Library()
    two = [gw.Port("o1", 0, 0, 180), gw.Port("o2", 1000, 0, 0)]
    for name, ports in (
            ("dev", two),
            ("dev_e", [gw.Port("o1", 0, 0, 180, port_type="electrical"), two[1]]),
            ("loop", [gw.Port("o1", 0, 0, 180), gw.Port("o2", 0, 0, 0)]),
            ("gc", [gw.Port("o1", 0, 0, 180)])):
        cell = lib.new_cell(name)
        cell.add_rect(1, 0, 0, -250, 1000, 250)
        lib.describe(cell, ports=ports)
    top = lib.new_cell("kinds")
    top.add_ref("dev", 0, 0, name="a1")
    top.add_ref("dev", 1000, 2000, name="b1")
    top.add_ref("dev", 0, 100000, name="a2")
    top.add_ref("dev", 1000, 100000, rotation=90, name="b2")
    top.add_ref("dev", 0, 200000, name="a3")
    top.add_ref("dev_e", 1000, 200000, name="b3")
    top.add_ref("loop", 0, 300000, name="l4")
    top.add_ref("gc", 0, 400000, name="g5")
    lib.describe(top)
    gds = directory / "kinds.gds"
    lib.write(str(gds))
    pic = directory / "kinds.pic.yml"
    pic.write_text("""\
kinds:
  instances:
    a1: {component: dev}
    b1: {component: dev}
    a2: {component: dev}
    b2: {component: dev}
    a3: {component: dev}
    b3: {component: dev_e}
    l4: {component: loop}
    g5: {component: gc}
  connections:
    a1,o2: b1,o1
    a2,o2: b2,o1
    a3,o2: b3,o1
""")
    return gds, pic


def test_golden_yaml_with_every_explanation_kind(tessik, tmp_path):
    gds, pic = _every_kind(tmp_path)
    r = tessik("lvs", gds, pic, "--explain", "-f", "yaml")
    assert r.returncode == 1, r.stderr
    assert r.stdout == (GOLDEN / "lvs_explain.yaml").read_text()
    # Explaining changes no verdict.
    plain = tessik("lvs", gds, pic, "-f", "yaml")
    assert plain.stderr == r.stderr
    assert "near" not in plain.stdout and "explanation" not in plain.stdout


def test_moved_component_says_how_far(tessik, tmp_path):
    gds, pic = lvs_chip.write_chip(tmp_path, "moved", d2_dy_nm=2000)
    r = tessik("lvs", gds, pic, "--explain", "-f", "json")
    assert r.returncode == 1
    report = json.loads(r.stdout)
    # d1 reaches d2 through the two straights: the pair's own facts.
    (net,) = report["net_errors"]
    assert net["ports"] == ["d1,o2", "d2,o1"]
    assert net["explanation"] == {"dx_nm": 20000, "dy_nm": 2000, "rotation_difference": 180.0,
                                  "types": ["optical", "optical"], "reasons": ["distance"]}
    # Where the route ends: the straight's end 2 um below, facing; d2's own
    # far port is nearer still.
    near = {e["instance_ports"][0]: e["near"] for e in report["open_errors"]}
    assert near["d2,o1"] == [
        {"port": "d2,o2", "dx_nm": 1000, "dy_nm": 0, "rotation_difference": 180.0,
         "types": ["optical", "optical"], "reasons": ["distance", "same instance"]},
        {"port": "s_b,o2", "dx_nm": 0, "dy_nm": -2000, "rotation_difference": 180.0,
         "types": ["optical", "optical"], "reasons": ["distance"]},
    ]

    # In the report database: the same facts as comments, and an edge from
    # the open port to its nearest port.
    r = tessik("lvs", gds, pic, "--explain")
    root = ET.fromstring(r.stdout)
    items = {i.findtext("values/value"): i for i in root.findall("items/item")}
    net_item = items["text: 'Net d1,o2 <-> d2,o1 in schematic but not in layout'"]
    assert net_item.findtext("comment") == (
        "d1,o2 and d2,o1: dx 20000 nm, dy 2000 nm, facing, types optical/optical; "
        "fails: distance")
    open_item = items["text: 'Open port: d2,o1 is not connected'"]
    assert open_item.findtext("comment") == (
        "Near ports:\n"
        "  d2,o1 and d2,o2: dx 1000 nm, dy 0 nm, facing, types optical/optical; "
        "fails: distance, same instance\n"
        "  d2,o1 and s_b,o2: dx 0 nm, dy -2000 nm, facing, types optical/optical; "
        "fails: distance")
    assert [v.text for v in open_item.findall("values/value")][1:] == [
        "box: (20.5,1.5;21.5,2.5)", "edge: (21,2;22,2)"]


def test_narrow_straight_fails_only_with_the_width_check(tessik, tmp_path):
    gds, pic = lvs_chip.write_chip(tmp_path, "narrow", widths=True, narrow_s_b=True)
    plain = tessik("lvs", gds, pic, "-f", "yaml")
    assert (plain.returncode, plain.stdout, plain.stderr) == (
        0, "ok: true\nerror_count: 0\n", "LVS PASSED\n")
    r = tessik("lvs", gds, pic, "--check-widths", "-f", "yaml")
    assert r.returncode == 1
    assert r.stderr == "LVS FAILED: 2 error(s) (0 instance, 0 net, 0 port, 0 open, 0 short, 2 width)\n"
    assert r.stdout == """\
ok: false
error_count: 2
width_errors:
- ports:
  - s_a,o2
  - s_b,o1
  widths:
  - 0.5
  - 0.45
- ports:
  - s_b,o2
  - d2,o1
  widths:
  - 0.45
  - 0.5
"""
    r = tessik("lvs", gds, pic, "--check-widths")
    root = ET.fromstring(r.stdout)
    (lvs,) = root.findall("categories/category")
    width = lvs.findall("categories/category")[-1]
    assert (width.findtext("name"), width.findtext("description")) == (
        "width", "Width mismatches at connections")
    values = [[v.text for v in i.findall("values/value")] for i in root.findall("items/item")]
    assert values[0] == ["text: 'Width mismatch: s_a,o2 (0.5 um) <-> s_b,o1 (0.45 um)'",
                         "box: (10.75,-0.25;11.25,0.25)"]


def test_verdict_counts_widths_only_when_checked(tessik, tmp_path):
    gds, pic = lvs_chip.write_chip(tmp_path, "faulty", **lvs_chip.FAULTY)
    r = tessik("lvs", gds, pic, "-f", "yaml")
    assert r.stderr == "LVS FAILED: 8 error(s) (2 instance, 1 net, 1 port, 4 open, 0 short)\n"
    checked = tessik("lvs", gds, pic, "-f", "yaml", "--check-widths")
    assert checked.stderr == (
        "LVS FAILED: 8 error(s) (2 instance, 1 net, 1 port, 4 open, 0 short, 0 width)\n")
    # No width in the layout: the same report.
    assert checked.stdout == r.stdout


def test_project_file_and_python_arguments(tessik_at, tmp_path, monkeypatch):
    gds, pic = lvs_chip.write_chip(tmp_path, "narrow", widths=True, narrow_s_b=True, d2_dy_nm=0)
    schematic = tessik.load_schematics([str(pic)])
    assert _tessik.lvs_ok(gds, schematic) is True
    assert _tessik.lvs_ok(gds, schematic, check_widths=True) is False
    report = _tessik.lvs(gds, schematic, "json", check_widths=True, explain=True)
    assert len(json.loads(report)["width_errors"]) == 2
    with pytest.raises(TypeError):
        _tessik.lvs(gds, schematic, check_widths=1)

    (tmp_path / "tessik.toml").write_text("check-widths = true\nexplain = true\n")
    r = tessik_at(tmp_path)("lvs", gds, pic, "-f", "yaml")
    assert r.returncode == 1 and r.stderr.endswith(", 2 width)\n")
    monkeypatch.chdir(tmp_path)
    assert _tessik.lvs_ok(gds, schematic) is False
    # The caller's False wins over the file.
    assert _tessik.lvs_ok(gds, schematic, check_widths=False) is True
    moved, moved_pic = lvs_chip.write_chip(tmp_path, "moved", d2_dy_nm=2000)
    assert "near:" in _tessik.lvs(moved, tessik.load_schematics([str(moved_pic)]))

"""`tessik lvs` end to end on the small chip of tests/support/lvs_chip.py:
verdicts and exit statuses, the report formats, warnings, errors and the
project file."""

import json
import pathlib
import xml.etree.ElementTree as ET

import pytest

import lvs_chip
import _tessik

GOLDEN = pathlib.Path(__file__).parent / "golden"
FAILED = "LVS FAILED: 8 error(s) (2 instance, 1 net, 1 port, 4 open, 0 short)\n"

FAULTY_YAML = """\
ok: false
error_count: 8
instance_errors:
- error_type: component_mismatch
  name: d2
  schematic_component: dev
  layout_component: dev2
- error_type: missing_in_schematic
  name: g1
  component: gc
net_errors:
- error_type: missing_in_layout
  ports:
  - d1,o2
  - d2,o1
port_errors:
- error_type: missing_in_layout
  name: out
  instance_port: d2,o2
open_errors:
- instance_ports:
  - s_a,o2
- instance_ports:
  - d2,o1
- instance_ports:
  - d2,o2
- instance_ports:
  - g1,o1
"""


@pytest.fixture
def clean(tmp_path):
    return lvs_chip.write_chip(tmp_path, "chip")


@pytest.fixture
def faulty(tmp_path):
    return lvs_chip.write_chip(tmp_path, "faulty", **lvs_chip.FAULTY)


def test_passing_chip(tessik, clean):
    r = tessik("lvs", *clean)
    assert (r.returncode, r.stderr) == (0, "LVS PASSED\n")
    assert r.stdout.startswith('<?xml version="1.0" encoding="utf-8"?>\n<report-database>')
    assert "<item>" not in r.stdout
    r = tessik("lvs", *clean, "-f", "yaml")
    assert (r.returncode, r.stdout, r.stderr) == (0, "ok: true\nerror_count: 0\n", "LVS PASSED\n")


def test_failing_chip_writes_the_report_before_the_verdict(tessik, tmp_path, faulty):
    golden = (GOLDEN / "lvs_faulty.lyrdb").read_text()
    r = tessik("lvs", *faulty)
    assert (r.returncode, r.stdout, r.stderr) == (1, golden, FAILED)

    out = tmp_path / "report.lyrdb"
    r = tessik("lvs", *faulty, "-o", out)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == f"Wrote LVS report to {out}\n" + FAILED
    assert out.read_text() == golden


def test_written_lyrdb_reads_back_as_xml(tessik, tmp_path, faulty):
    out = tmp_path / "report.lyrdb"
    assert tessik("lvs", *faulty, "-o", out).returncode == 1
    root = ET.parse(out).getroot()
    assert root.tag == "report-database"
    # Filed under the layout's top cell, not the file's stem, so that the
    # viewer finds the markers' cell in the layout.
    assert root.findtext("top-cell") == "chip"
    assert [c.findtext("name") for c in root.findall("cells/cell")] == ["chip"]

    def paths(category, prefix=""):
        path = prefix + category.findtext("name")
        yield path
        for sub in category.findall("categories/category"):
            yield from paths(sub, path + ".")

    (lvs,) = root.findall("categories/category")
    assert list(paths(lvs)) == [
        "LVS",
        "LVS.instance", "LVS.instance.missing_in_layout", "LVS.instance.missing_in_schematic",
        "LVS.instance.component_mismatch",
        "LVS.net", "LVS.net.missing_in_layout", "LVS.net.missing_in_schematic",
        "LVS.port", "LVS.port.missing_in_layout", "LVS.port.missing_in_schematic",
        "LVS.port.mismatch",
        "LVS.open",
    ]  # no short detection ran: no "LVS.short" category that would read as passed
    items = [(i.findtext("category"), i.findtext("cell"), [v.text for v in i.findall("values/value")])
             for i in root.findall("items/item")]
    assert items == [
        ("LVS.instance.component_mismatch", "chip",
         ["text: 'Instance \\'d2\\': schematic has \\'dev\\', layout has \\'dev2\\''",
          "box: (21,-1;22,1)"]),
        ("LVS.instance.missing_in_schematic", "chip",
         ["text: 'Instance \\'g1\\' (gc) in layout but not in schematic'", "box: (-1,49;1,51)"]),
        ("LVS.net.missing_in_layout", "chip",
         ["text: 'Net d1,o2 <-> d2,o1 in schematic but not in layout'", "edge: (1,0;21,0)"]),
        ("LVS.port.missing_in_layout", "chip",
         ["text: 'Port \\'out\\' (d2,o2) in schematic but not in layout'",
          "polygon: (21.999,-0.001;21.999,0.001;22.001,0.001;22.001,-0.001)"]),
        ("LVS.open", "chip", ["text: 'Open port: s_a,o2 is not connected'",
                                "box: (10.5,-0.5;11.5,0.5)"]),
        ("LVS.open", "chip", ["text: 'Open port: d2,o1 is not connected'",
                                "box: (20.5,-0.5;21.5,0.5)"]),
        ("LVS.open", "chip", ["text: 'Open port: d2,o2 is not connected'",
                                "box: (21.5,-0.5;22.5,0.5)"]),
        ("LVS.open", "chip", ["text: 'Open port: g1,o1 is not connected'",
                                "box: (-0.5,49.5;0.5,50.5)"]),
    ]


def test_yaml_and_json_reports(tessik, faulty):
    r = tessik("lvs", *faulty, "-f", "yaml")
    assert (r.returncode, r.stdout, r.stderr) == (1, FAULTY_YAML, FAILED)
    r = tessik("lvs", *faulty, "--format", "json")
    assert (r.returncode, r.stderr) == (1, FAILED)
    assert r.stdout.startswith('{\n  "ok": false,\n  "error_count": 8,\n  "instance_errors": [\n')
    report = json.loads(r.stdout)
    assert report["port_errors"] == [
        {"error_type": "missing_in_layout", "name": "out", "instance_port": "d2,o2"}]
    assert [e["instance_ports"] for e in report["open_errors"]] == [
        ["s_a,o2"], ["d2,o1"], ["d2,o2"], ["g1,o1"]]
    assert list(report) == ["ok", "error_count", "instance_errors", "net_errors", "port_errors",
                            "open_errors"]


def test_rejected_values_are_named_and_the_run_goes_on(tessik, clean):
    r = tessik("lvs", *clean, "-f", "yaml",
               "--short-layer", "1", "--short-layer", "1,0,0", "--short-layer", "x,0",
               "--short-layer", "4294967296,0",
               "--connected-layers", "1,0", "--connected-layers", "1,0:2",
               "--equivalent-ports", "AUTO", "--equivalent-ports", "dev:o1",
               "--top-cell", "nope")
    assert r.returncode == 0
    assert r.stdout == "ok: true\nerror_count: 0\n"
    assert r.stderr.splitlines() == [
        "Warning: Invalid equivalent-ports value 'AUTO', expected 'auto' or "
        "'component:port1,port2'",
        "Warning: Equivalent port group 'dev:o1' needs at least 2 ports",
        "Warning: Invalid layer format '1', expected 'layer,datatype'",
        "Warning: Invalid layer format '1,0,0', expected 'layer,datatype'",
        "Warning: Invalid layer format 'x,0', expected 'layer,datatype'",
        "Warning: Invalid layer format '4294967296,0', expected 'layer,datatype'",
        "Warning: Invalid connected-layers format '1,0', expected 'l1,d1:l2,d2'",
        "Warning: Invalid connected-layers format '1,0:2', expected 'l1,d1:l2,d2'",
        "Warning: top cell 'nope' is not a schematic component; comparing 'chip'",
        "LVS PASSED",
    ]


@pytest.mark.parametrize("args, message", [
    (["--equivalent-ports", "auto", "--equivalent-ports", "dev:o1,o2"],
     "--equivalent-ports auto cannot be combined with explicit groups"),
    (["--equivalent-ports", "auto", "--equivalent-ports", " auto "],
     "--equivalent-ports auto cannot be combined with explicit groups"),
])
def test_auto_with_other_groups_fails(tessik, tmp_path, clean, args, message):
    out = tmp_path / "report.lyrdb"
    r = tessik("lvs", *clean, "-o", out, *args)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"Error: {message}\n")
    assert not out.exists()


def test_failures_write_nothing(tessik, tmp_path, clean):
    gds, pic = clean
    out = tmp_path / "report.lyrdb"
    broken = tmp_path / "broken.pic.yml"
    broken.write_text("chip:\n  instances: [\n")
    cases = [
        ([tmp_path / "missing.gds", pic], "GDS file error: "),
        ([gds, tmp_path / "missing.pic.yml"], "IO error: "),
        ([gds, broken], "Parse error: "),
    ]
    for args, prefix in cases:
        r = tessik("lvs", *args, "-o", out)
        assert (r.returncode, r.stdout) == (1, ""), args
        assert r.stderr.startswith("Error: " + prefix), r.stderr
        assert "LVS" not in r.stderr
        assert not out.exists()
    r = tessik("lvs", gds, pic, "-o", tmp_path / "no" / "such" / "dir.lyrdb")
    assert r.returncode == 1 and r.stderr.startswith("Error: ") and "LVS" not in r.stderr


def test_explicit_tolerance_wins_over_the_project_file(tessik, tmp_path):
    # s_b sits 5 nm off: the route joins only with a tolerance of 5 or more.
    gds, pic = lvs_chip.write_chip(tmp_path, "gap", gap_nm=5)
    assert tessik("lvs", gds, pic).returncode == 1
    assert tessik("lvs", gds, pic, "-t", "5").returncode == 0
    (tmp_path / "tessik.toml").write_text("tolerance = 5\n")
    assert tessik("lvs", gds, pic).returncode == 0
    r = tessik("lvs", gds, pic, "-t", "1", "-f", "yaml")
    assert r.returncode == 1 and "net_errors" in r.stdout
    assert tessik("lvs", gds, pic, "--tolerance=1").returncode == 1


TOP = "[tool.tessik]\ntop-cell = \"{}\"\n"

# Which project file a run takes, told by the top cell it names: each file
# names its own, and the run warns about the one it used. Files are given as
# (path below the run's directory tree, text); the run starts in a/b.
DISCOVERY = {
    "nearest directory wins": (
        [("a/b/pyproject.toml", TOP.format("near")), ("a/tessik.toml", 'top-cell = "far"\n')],
        "near", []),
    "tessik.toml before pyproject.toml": (
        [("a/b/pyproject.toml", TOP.format("py")), ("a/b/tessik.toml", 'top-cell = "tk"\n')],
        "tk", []),
    "pyproject.toml without the table is passed over": (
        [("a/b/pyproject.toml", "[tool.other]\nx = 1\n"), ("a/tessik.toml", 'top-cell = "far"\n')],
        "far", []),
    "malformed tessik.toml is passed over with a warning": (
        [("a/b/tessik.toml", "top-cell = [\n"), ("a/b/pyproject.toml", TOP.format("py"))],
        "py", ["a/b/tessik.toml"]),
    "wrong value type is passed over with a warning": (
        [("a/b/tessik.toml", "tolerance = 1.5\n"), ("a/tessik.toml", 'top-cell = "far"\n')],
        "far", ["a/b/tessik.toml"]),
    "bad equivalent-ports is passed over with a warning": (
        [("a/b/pyproject.toml", TOP.format("x") + 'equivalent-ports = "Auto"\n'),
         ("a/tessik.toml", 'top-cell = "far"\n')],
        "far", ["a/b/pyproject.toml"]),
    "an empty file ends the search": (
        [("a/b/tessik.toml", ""), ("a/tessik.toml", 'top-cell = "far"\n')], None, []),
}


@pytest.mark.parametrize("case", DISCOVERY, ids=list(DISCOVERY))
def test_project_file_discovery(tessik_at, tmp_path, clean, case):
    files, used, ignored = DISCOVERY[case]
    for name, text in files:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    r = tessik_at(tmp_path / "a" / "b")("lvs", *clean, "-f", "yaml")
    assert r.returncode == 0, r.stderr
    lines = r.stderr.splitlines()
    assert lines[-1] == "LVS PASSED"
    warnings = lines[:-1]
    for name, line in zip(ignored, warnings):
        assert line.startswith(f"Warning: ignoring {tmp_path / name}: ") and len(line) > len(
            f"Warning: ignoring {tmp_path / name}: "), line
    expected_top = ([f"Warning: top cell '{used}' is not a schematic component; comparing 'chip'"]
                    if used else [])
    assert warnings[len(ignored):] == expected_top
    assert len(warnings) == len(ignored) + len(expected_top)


def test_directory_named_tessik_toml_is_passed_over(tessik_at, tmp_path, clean):
    (tmp_path / "run" / "tessik.toml").mkdir(parents=True)
    (tmp_path / "tessik.toml").write_text("use-pins = false\n")
    r = tessik_at(tmp_path / "run")("lvs", *clean, "-f", "yaml")
    assert r.returncode == 0
    (warning, verdict) = r.stderr.splitlines()
    assert warning.startswith(f"Warning: ignoring {tmp_path / 'run' / 'tessik.toml'}: ")
    assert verdict == "LVS PASSED"


def test_allow_schematic_opens_from_each_front_end(tessik, tmp_path, monkeypatch):
    # d2,o2 is open in the layout and in the schematic (no "out" port).
    schematic = lvs_chip.SCHEMATIC.replace("    out: d2,o2\n", "")
    gds, pic = lvs_chip.write_chip(tmp_path, "spare", schematic=schematic, out_port=False)
    r = tessik("lvs", gds, pic, "-f", "yaml")
    assert r.returncode == 1 and "- d2,o2\n" in r.stdout
    assert r.stderr.endswith("(0 instance, 0 net, 0 port, 1 open, 0 short)\n")
    r = tessik("lvs", gds, pic, "-f", "yaml", "--allow-schematic-opens")
    assert (r.returncode, r.stdout, r.stderr) == (0, "ok: true\nerror_count: 0\n", "LVS PASSED\n")
    assert "--allow-schematic-opens" in tessik("lvs", "--help").stdout

    (tmp_path / "tessik.toml").write_text("allow-schematic-opens = true\n")
    assert tessik("lvs", gds, pic).returncode == 0
    (tmp_path / "tessik.toml").write_text("allow-schematic-opens = 1\n")
    r = tessik("lvs", gds, pic)
    assert r.returncode == 1
    assert '"allow-schematic-opens": expected a boolean' in r.stderr

    (tmp_path / "tessik.toml").unlink()
    monkeypatch.chdir(tmp_path)
    text = _tessik.load_schematics([str(pic)])
    assert _tessik.lvs_ok(str(gds), text) is False
    assert _tessik.lvs_ok(str(gds), text, allow_schematic_opens=True) is True
    assert _tessik.lvs(str(gds), text, allow_schematic_opens=True) == "ok: true\nerror_count: 0\n"
    assert _tessik.assert_lvs(gds, pic, allow_schematic_opens=True) is None
    with pytest.raises(AssertionError, match="1 open"):
        _tessik.assert_lvs(gds, pic)

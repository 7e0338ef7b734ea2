"""What designers hold as a schematic (JSON text, a path, a dict) gives the
same check; `assert_lvs` for their own test suites."""

import json
import os
from xml.etree import ElementTree

import pytest

import _tessik
import lvs_chip
import tessik


class Held(os.PathLike):
    """A path-like object that is not a pathlib path."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.fixture
def faulty(tmp_path):
    return lvs_chip.write_chip(tmp_path, "faulty", **lvs_chip.FAULTY)


def test_every_kind_of_schematic_gives_the_same_report(faulty):
    gds, pic = faulty
    text = _tessik.load_schematics([str(pic)])
    recursive = json.loads(text)
    (flat,) = recursive.values()
    kinds = {
        "str JSON": text,
        "str JSON after white space": "\n  " + text,
        "str path": str(pic),
        "pathlib": pic,
        "PathLike": Held(str(pic)),
        "bytes PathLike": Held(os.fsencode(pic)),
        "recursive dict": recursive,
        "flat dict": flat,
    }
    expected = _tessik.lvs(gds, text, format="json")
    assert json.loads(expected)["ok"] is False
    for name, schematic in kinds.items():
        assert _tessik.lvs(gds, schematic, format="json") == expected, name
        assert _tessik.lvs_ok(gds, schematic) is False, name
    # The layout may be path-like as well.
    assert _tessik.lvs(Held(str(gds)), pic, format="json") == expected
    assert tessik.lvs is _tessik.lvs


def test_a_json_text_is_never_taken_for_a_path(tmp_path, monkeypatch):
    gds, pic = lvs_chip.write_chip(tmp_path, "chip")
    monkeypatch.chdir(tmp_path)
    # A file whose name is JSON text: the text is still read as JSON.
    name = '{"chip": {}}.json'
    (tmp_path / name).write_text(pic.read_text())
    with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
        _tessik.lvs(gds, name)
    # Other text is JSON text unless it ends like a schematic file name.
    with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
        _tessik.lvs(gds, "chip.pic")
    assert _tessik.lvs_ok(gds, "chip.pic.yml") is True


@pytest.mark.parametrize("schematic,error,message", [
    (42, TypeError, "argument 'schematic_json' must be JSON text, a path or a dict, got 42"),
    (["chip.pic.yml"], TypeError, None),
    (b"chip.pic.yml", TypeError, None),
    (None, TypeError, None),
    ({"chip": {"instances": {1, 2}}}, TypeError, "not JSON serializable"),
    ({"instances": {"d1": {"component": 7}}}, ValueError,
     "^Failed to parse schematic dict: "),
    ({"chip": []}, ValueError, "^Failed to parse schematic dict: "),
])
def test_schematics_of_the_wrong_kind(faulty, schematic, error, message):
    gds, _ = faulty
    with pytest.raises(error, match=message):
        _tessik.lvs(gds, schematic)
    with pytest.raises(error, match=message):
        _tessik.lvs_ok(gds, schematic)


def test_assert_lvs_passes_quietly(tmp_path):
    gds, pic = lvs_chip.write_chip(tmp_path, "chip")
    assert _tessik.assert_lvs(gds, pic) is None
    assert tessik.assert_lvs(gds, str(pic), tolerance_nm=1, use_pins=False) is None


def test_assert_lvs_fails_with_the_verdict_and_the_errors(faulty):
    gds, pic = faulty
    with pytest.raises(AssertionError) as e:
        _tessik.assert_lvs(gds, pic)
    verdict, *errors = str(e.value).split("\n")
    assert verdict == "LVS FAILED: 8 error(s) (2 instance, 1 net, 1 port, 4 open, 0 short)"
    assert errors == [
        "Instance 'd2': schematic has 'dev', layout has 'dev2'",
        "Instance 'g1' (gc) in layout but not in schematic",
        "Net d1,o2 <-> d2,o1 in schematic but not in layout",
        "Port 'out' (d2,o2) in schematic but not in layout",
        "Open port: s_a,o2 is not connected",
        "Open port: d2,o1 is not connected",
        "Open port: d2,o2 is not connected",
        "Open port: g1,o1 is not connected",
    ]
    # One line per error, as the report database's items read.
    lyrdb = ElementTree.fromstring(_tessik.lvs(gds, pic, format="lyrdb"))
    texts = [v.text for v in lyrdb.iter("value") if v.text.startswith("text: ")]
    assert [t[len("text: '"):-1].replace("\\'", "'") for t in texts] == errors


def test_assert_lvs_shows_the_first_20_errors(tmp_path):
    # 30 devices the layout does not have: 30 instance errors.
    extra = "".join(f"    x{i}: {{component: dev}}\n" for i in range(30))
    schematic = lvs_chip.SCHEMATIC.replace("  connections:", extra + "  connections:")
    gds, pic = lvs_chip.write_chip(tmp_path, "chip", schematic=schematic)
    with pytest.raises(AssertionError) as e:
        tessik.assert_lvs(gds, pic, tolerance_nm=1)
    verdict, *errors = str(e.value).split("\n")
    assert verdict.startswith("LVS FAILED: 30 error(s) (30 instance,")
    assert errors == [f"Instance 'x{i}' (dev) in schematic but not in layout" for i in range(20)]


def test_assert_lvs_raises_value_errors_as_lvs_does(tmp_path):
    _, pic = lvs_chip.write_chip(tmp_path, "chip")
    with pytest.raises(ValueError, match="^GDS file error: cannot read "):
        _tessik.assert_lvs(tmp_path / "missing.gds", pic)
    with pytest.raises(ValueError, match="^equivalent_ports must be"):
        _tessik.assert_lvs(tmp_path / "chip.gds", pic, equivalent_ports="Auto")

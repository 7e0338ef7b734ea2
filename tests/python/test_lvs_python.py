"""Python `lvs` and `lvs_ok`: the same check as `tessik lvs`, argument
conversions, errors and warnings."""

import concurrent.futures
import inspect
import json
import pathlib
import warnings

import pytest

import _tessik
import lvs_chip
import tessik


@pytest.fixture
def clean(tmp_path):
    gds, pic = lvs_chip.write_chip(tmp_path, "chip")
    return gds, tessik.load_schematics([str(pic)])


@pytest.fixture
def faulty(tmp_path):
    gds, pic = lvs_chip.write_chip(tmp_path, "faulty", **lvs_chip.FAULTY)
    return gds, tessik.load_schematics([str(pic)])


@pytest.mark.parametrize("fmt", ["lyrdb", "yaml", "json"])
def test_same_report_as_the_command(tessik_at, tmp_path, fmt):
    gds, pic = lvs_chip.write_chip(tmp_path, "faulty", **lvs_chip.FAULTY)
    r = tessik_at(tmp_path)("lvs", gds, pic, "-f", fmt)
    assert r.returncode == 1
    text = tessik.lvs(gds, tessik.load_schematics([str(pic)]), format=fmt)
    # The command ends its output with exactly one line feed.
    assert r.stdout == (text if text.endswith("\n") else text + "\n")
    assert "<item>" in text or "error_count" in text


def test_html_page_as_the_command_writes_it(tessik_at, tmp_path):
    gds, pic = lvs_chip.write_chip(tmp_path, "faulty", **lvs_chip.FAULTY)
    r = tessik_at(tmp_path)("lvs", gds, pic, "-f", "html")
    assert r.returncode == 1
    page = tessik.lvs(gds, tessik.load_schematics([str(pic)]), format="html")

    def data(html):
        return json.loads(html.split('id="tessik-data">')[1].split("</script>")[0])

    # Only the schematic's description differs: a file there, text here.
    assert data(page) == data(r.stdout) and len(data(page)["errors"]) == 8
    assert "JSON text, 1 component(s), first &#39;chip&#39;" in page
    assert str(pic) in r.stdout


def test_lvs_ok_and_default_format(clean, faulty):
    assert _tessik.lvs_ok(*clean) is True
    assert _tessik.lvs_ok(*faulty) is False
    assert _tessik.lvs(*clean) == "ok: true\nerror_count: 0\n"
    assert _tessik.lvs(pathlib.Path(clean[0]), clean[1], "json").startswith('{\n  "ok": true')


def test_signatures_and_member_order():
    names = [n for n in vars(_tessik) if not n.startswith("__")]
    assert names == ["extract_netlist", "extract_ports", "lvs", "lvs_ok", "convert", "simplify",
                     "load_schematics", "include_from_rdb", "exclude_from_rdb", "filter_rdb",
                     "cli", "DEFAULT_TOLERANCE_NM", "assert_lvs"]
    assert _tessik.lvs.__text_signature__ == (
        '(layout_path, schematic_json, format="yaml", tolerance_nm=None, short_layers=None, '
        'connected_layers=None, equivalent_ports=None, use_pins=None, top_cell=None, '
        'allow_schematic_opens=None, check_widths=None, explain=None)')
    assert str(inspect.signature(_tessik.lvs_ok)) == (
        "(layout_path, schematic_json, tolerance_nm=None, allow_schematic_opens=None, "
        "check_widths=None)")
    assert _tessik.lvs.__doc__.splitlines()[0] == (
        "Run LVS comparison between a schematic and layout.")


def test_settings_are_accepted(clean):
    # Layers 98/99 hold no shapes: the geometric checks run and find nothing.
    gds, schematic = clean
    report = _tessik.lvs(gds, schematic, "yaml", 1, [(99, 0)], [((98, 0), (99, 0))], "auto",
                         False, "chip")
    assert report == "ok: true\nerror_count: 0\n"
    assert _tessik.lvs(gds, schematic, short_layers=(), connected_layers=[],
                       equivalent_ports={"dev": ["o1", "o2"]}, use_pins=True) == report


@pytest.mark.parametrize("kwargs", [
    dict(short_layers=[[1, 0]]),          # items must be tuples
    dict(short_layers="1,0"),
    dict(short_layers=[(1, 0, 0)]),
    dict(short_layers=[(1, 2 ** 31)]),    # beyond 32 bits
    dict(short_layers=[(1.0, 0)]),
    dict(connected_layers=[(1, 0), (2, 0)]),
    dict(connected_layers=[([1, 0], [2, 0])]),
    dict(equivalent_ports=["auto"]),
    dict(equivalent_ports={"dev": "o1"}),
    dict(use_pins=1),
    dict(tolerance_nm="1"),
    dict(tolerance_nm=1.0),
    dict(top_cell=b"chip"),
    dict(format=None),
], ids=lambda kw: "-".join(f"{k}={v!r}" for k, v in kw.items()))
def test_wrong_types_raise_type_error(clean, kwargs):
    with pytest.raises((TypeError, OverflowError)):
        _tessik.lvs(*clean, **kwargs)


def test_tolerance_overflow_and_schematic_type(clean):
    gds, schematic = clean
    with pytest.raises((TypeError, OverflowError)):
        _tessik.lvs_ok(gds, schematic, 2 ** 63)
    with pytest.raises(TypeError):
        _tessik.lvs_ok(gds, schematic.encode())
    with pytest.raises(TypeError):
        _tessik.lvs(42, schematic)


def test_value_errors(tmp_path, clean):
    gds, schematic = clean
    with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
        _tessik.lvs(gds, "{")
    with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
        _tessik.lvs_ok(gds, "[1]")
    for text, shown in [("Auto", '"Auto"'), ('a"b\\', '"a\\"b\\\\"')]:
        with pytest.raises(ValueError) as e:
            _tessik.lvs(gds, schematic, equivalent_ports=text)
        assert e.value.args == (f'equivalent_ports must be a dict or the string "auto", got {shown}',)
    with pytest.raises(ValueError) as e:
        _tessik.lvs(gds, schematic, format="xml")
    assert e.value.args == ("format must be 'yaml', 'json', 'lyrdb', or 'html'",)
    # The format is looked at after the check: a layout error comes first.
    with pytest.raises(ValueError, match="^GDS file error: "):
        _tessik.lvs(tmp_path / "missing.gds", schematic, format="xml")
    with pytest.raises(ValueError, match="^GDS file error: "):
        _tessik.lvs_ok(tmp_path / "missing.gds", schematic)
    bad = pathlib.Path(bytes(tmp_path / "caf").decode() + "\udce9.gds")
    with pytest.raises(ValueError, match="^path contains invalid UTF-8$"):
        _tessik.lvs(bad, schematic)


def test_tolerance_from_caller_file_or_default(tmp_path, monkeypatch):
    gds, pic = lvs_chip.write_chip(tmp_path, "gap", gap_nm=5)
    schematic = tessik.load_schematics([str(pic)])
    monkeypatch.chdir(tmp_path)
    assert _tessik.lvs_ok(gds, schematic) is False
    assert _tessik.lvs_ok(gds, schematic, 5) is True
    (tmp_path / "tessik.toml").write_text("tolerance = 5\n")
    assert _tessik.lvs_ok(gds, schematic, None) is True
    assert _tessik.lvs_ok(gds, schematic, tolerance_nm=1) is False
    assert _tessik.lvs(gds, schematic, tolerance_nm=1) != _tessik.lvs(gds, schematic)


def test_warnings_are_user_warnings(tmp_path, monkeypatch, clean):
    gds, schematic = clean
    monkeypatch.chdir(tmp_path)
    toml = tmp_path / "tessik.toml"
    toml.write_text("use-pins = 'yes'\n")
    with pytest.warns(UserWarning) as caught:
        assert _tessik.lvs_ok(gds, schematic) is True
    (ignored,) = [str(w.message) for w in caught]
    assert ignored.startswith(f"ignoring {toml}: ") and "use-pins" in ignored

    toml.unlink()
    with pytest.warns(UserWarning) as caught:
        _tessik.lvs(gds, schematic, top_cell="nope")
    assert [str(w.message) for w in caught] == [
        "top cell 'nope' is not a schematic component; comparing 'chip'"]
    # Warnings turned into errors surface as that error.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            _tessik.lvs(gds, schematic, top_cell="nope")
    # A failing run still issues its warnings before the error.
    with pytest.warns(UserWarning, match="^top cell 'nope'"):
        with pytest.raises(ValueError, match="^GDS file error: "):
            _tessik.lvs(tmp_path / "missing.gds", schematic, top_cell="nope")


def test_concurrent_checks_agree(clean, faulty):
    # The check runs without the interpreter lock; concurrent calls finish and
    # agree with a lone call.
    def work(_):
        return _tessik.lvs(*faulty, "lyrdb"), _tessik.lvs_ok(*clean)

    expected = work(None)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        assert list(pool.map(work, range(8))) == [expected] * 8

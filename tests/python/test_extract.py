"""`tessik extract`, `tessik extract-ports` and their Python functions, end to end."""

import concurrent.futures
import json
import pathlib

import pytest

import _tessik
import gdswriter as gw

STRAIGHT_PORTS = [gw.Port("o1", 0, 0, 180, cross_section="xs_w500"),
                  gw.Port("o2", 10000, 0, 0, cross_section="xs_w500")]


def chain_gds(path, gap_nm=0, top_ports=True):
    """Two straights end to end (optionally `gap_nm` apart) and a pad without ports."""
    lib = gw.Library()
    wg = lib.new_cell("straight_L10_N2")
    wg.add_rect(1, 0, 0, -250, 10000, 250)
    lib.describe(wg, ports=STRAIGHT_PORTS, cross_sections={"xs_w500": 500})
    mmi = lib.new_cell("mmi1x2_W0p5")
    mmi.add_rect(1, 0, 0, -1000, 5000, 1000)
    lib.describe(mmi, ports=[gw.Port("o1", 0, 0, 180), gw.Port("o2", 5000, 500, 0),
                             gw.Port("o3", 5000, -500, 0)])
    top = lib.new_cell("chip")
    top.add_ref(wg, 0, 0, name="w1")
    top.add_ref(wg, 10000 + gap_nm, 0, name="w2")
    top.add_ref("logo", 0, 50000, name="logo1")
    if top_ports:
        lib.describe(top, ports=[gw.Port("in", 0, 0, 0)])
    lib.write(path)
    return path


def test_extract_yaml_on_stdout(tessik, tmp_path):
    gds = chain_gds(tmp_path / "chain.gds")
    r = tessik("extract", gds)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    assert r.stdout == (
        "instances:\n"
        "  w1: straight\n"
        "  w2: straight\n"
        "  logo1: logo\n"
        "nets:\n"
        "- p1: w1,o2\n"
        "  p2: w2,o1\n"
        "ports:\n"
        "  in: w1,o1\n"
    )


def test_extract_json_to_file_and_tolerance(tessik, tmp_path):
    gds = chain_gds(tmp_path / "gap.gds", gap_nm=5)
    out = tmp_path / "net.json"
    r = tessik("extract", gds, "-f", "json", "-o", out, "-t", "5")
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""
    assert r.stderr == f"Wrote netlist to {out}\n"
    doc = json.loads(out.read_text())
    assert doc["nets"] == [{"p1": "w1,o2", "p2": "w2,o1"}]
    assert out.read_text().startswith('{\n  "instances": {\n    "w1": "straight"')

    r = tessik("extract", gds, "-f", "json", "-t", "4")
    assert "nets" not in json.loads(r.stdout)
    r = tessik("extract", gds, "--tolerance=-5", "-f", "json")
    assert r.returncode == 0
    doc = json.loads(r.stdout)
    assert "nets" not in doc and "ports" not in doc


@pytest.mark.parametrize("schema", [[], ["--output-format", "tessik"]])
def test_simplify_reads_extract_output_in_either_format(tessik, tmp_path, schema):
    # The JSON netlist is the same record as the YAML one, and simplifies the same.
    gds = chain_gds(tmp_path / "chain.gds")
    for fmt in ("yaml", "json"):
        r = tessik("extract", gds, "-f", fmt, "-o", tmp_path / f"net.{fmt}")
        assert r.returncode == 0, r.stderr
    for twoports, expected in [
        ("mmi", "instances:\n  w1: straight\n  w2: straight\n  logo1: logo\n"
                "nets:\n- p1: w1,o2\n  p2: w2,o1\nports:\n  in: w1,o1\n"),
        ("all", "instances:\n  w2: straight\n  logo1: logo\nports:\n  in: w2,o1\n"),
    ]:
        for fmt in ("yaml", "json"):
            r = tessik("simplify", tmp_path / f"net.{fmt}", "--remove-twoports", twoports, *schema)
            assert (r.returncode, r.stderr) == (0, ""), r.stderr
            assert r.stdout == expected


def test_extract_empty_top_cell_prints_empty_mapping(tessik, tmp_path):
    lib = gw.Library()
    lib.new_cell("lonely")
    lib.write(tmp_path / "empty.gds")
    r = tessik("extract", tmp_path / "empty.gds")
    assert (r.returncode, r.stdout) == (0, "{}\n")
    r = tessik("extract", tmp_path / "empty.gds", "-f", "json")
    assert (r.returncode, r.stdout) == (0, "{}\n")


@pytest.mark.parametrize("sub", ["extract", "extract-ports"])
def test_layout_errors_exit_1(tessik, tmp_path, sub):
    r = tessik(sub, tmp_path / "missing.gds")
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr.startswith("Error: GDS file error: ")

    (tmp_path / "junk.gds").write_bytes(b"this is not a layout at all")
    r = tessik(sub, tmp_path / "junk.gds")
    assert r.returncode == 1
    assert r.stderr.startswith("Error: GDS file error: ")

    lib = gw.Library()
    lib.write(tmp_path / "nocells.gds")
    r = tessik(sub, tmp_path / "nocells.gds")
    if sub == "extract":
        assert r.returncode == 1
        assert r.stderr == "Error: Cell not found: No cells found in GDS\n"
    else:
        assert (r.returncode, r.stdout) == (0, "{}\n")


def test_output_into_missing_directory_is_an_error(tessik, tmp_path):
    gds = chain_gds(tmp_path / "chain.gds")
    r = tessik("extract-ports", gds, "-o", tmp_path / "no" / "such" / "dir.yml")
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr.startswith("Error: ") and "No such file or directory" in r.stderr


def test_extract_ports_yaml_and_json(tessik, tmp_path):
    gds = chain_gds(tmp_path / "chain.gds")
    r = tessik("extract-ports", gds)
    assert r.returncode == 0, r.stderr
    assert r.stdout == (
        "chip:\n- in\n"
        "mmi1x2:\n- o1\n- o2\n- o3\n"
        "straight:\n- o1\n- o2\n"
    )
    out = tmp_path / "ports.json"
    r = tessik("extract-ports", gds, "-f", "json", "-o", out)
    assert (r.returncode, r.stdout) == (0, "")
    assert r.stderr == f"Wrote component ports to {out}\n"
    assert json.loads(out.read_text()) == {"chip": ["in"], "mmi1x2": ["o1", "o2", "o3"],
                                           "straight": ["o1", "o2"]}


def test_python_extract_netlist(tmp_path):
    gds = chain_gds(tmp_path / "chain.gds", gap_nm=3)
    assert "nets" not in json.loads(_tessik.extract_netlist(str(gds), "json"))
    doc = json.loads(_tessik.extract_netlist(pathlib.Path(gds), format="json", tolerance_nm=3))
    assert doc["nets"] == [{"p1": "w1,o2", "p2": "w2,o1"}]
    assert _tessik.extract_netlist(gds).startswith("instances:\n")

    with pytest.raises(TypeError):
        _tessik.extract_netlist(gds, "json", None)
    with pytest.raises(ValueError, match="^format must be 'yaml' or 'json'$"):
        _tessik.extract_netlist(gds, "YAML")
    with pytest.raises(ValueError) as err:
        _tessik.extract_netlist(tmp_path / "missing.gds", "xml")
    # The layout is read before the format is looked at.
    assert str(err.value).startswith("GDS file error: ")
    assert len(err.value.args) == 1


def test_python_extract_ports(tmp_path):
    gds = chain_gds(tmp_path / "chain.gds", top_ports=False)
    assert json.loads(_tessik.extract_ports(gds, "json")) == {"mmi1x2": ["o1", "o2", "o3"],
                                                              "straight": ["o1", "o2"]}
    with pytest.raises(ValueError, match="^format must be 'yaml' or 'json'$"):
        _tessik.extract_ports(gds, "toml")
    with pytest.raises(TypeError):
        _tessik.extract_ports(42)


def test_python_extraction_from_several_threads(tmp_path):
    # The layout work runs without the interpreter lock; concurrent calls,
    # failing ones included, finish and agree with a lone call.
    gds = chain_gds(tmp_path / "chain.gds")
    missing = tmp_path / "missing.gds"

    def work(_):
        with pytest.raises(ValueError, match="^GDS file error: "):
            _tessik.extract_netlist(missing)
        return _tessik.extract_netlist(gds, "json"), _tessik.extract_ports(gds)

    expected = work(None)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        assert list(pool.map(work, range(16))) == [expected] * 16


def test_python_paths_must_be_utf8(tmp_path):
    bad = pathlib.Path(bytes(tmp_path / "caf") .decode() + "\udce9.gds")
    for fn in (_tessik.extract_ports, _tessik.extract_netlist):
        with pytest.raises(ValueError, match="^path contains invalid UTF-8$"):
            fn(bad)


def test_signatures_and_member_order():
    names = [n for n in vars(_tessik) if not n.startswith("__")]
    expected = ["extract_netlist", "extract_ports", "convert", "simplify", "load_schematics",
                "include_from_rdb", "exclude_from_rdb", "filter_rdb", "cli", "DEFAULT_TOLERANCE_NM"]
    assert [n for n in names if n in expected] == expected
    assert _tessik.extract_netlist.__text_signature__ == '(gds_path, format="yaml", tolerance_nm=...)'
    assert _tessik.extract_ports.__text_signature__ == '(gds_path, format="yaml")'

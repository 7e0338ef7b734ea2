"""`tessik convert`, `tessik simplify` and the Python functions convert,
simplify and load_schematics, end to end."""

import inspect
import json
import os
import pathlib

import pytest

import _tessik

RING = """\
# a flat schematic
instances:
  A: {component: mmi, settings: {width: 0.5}}
  w1: {component: straight, settings: {length: 10}}
  w2: bend_euler
  B: mmi
connections:
  A,o1: w1,o1
  w1,o2: w2,o1
nets:
  - {p1: "w2,o2", p2: "B,o1"}
  - {p1: "A,o2", p2: "B,o2"}
  - {p1: "A,o3", p2: "B,o3"}
ports:
  in: A,o4
placements:
  A: {x: 0, y: 0}
  w1: {x: 10, y: 0}
  B: {x: 30, y: 5.5}
"""

RECURSIVE = """\
top:
  instances:
    s1: sub
    m: {component: mmi, settings: {gap: 0.2}}
    w: {component: straight, settings: {length: 10}}
  connections:
    s1,out: w,o1
    w,o2: m,o1
sub:
  instances:
    a: {component: straight, settings: {length: 3}}
    b: {component: mmi, settings: {gap: 0.3}}
  nets:
    - {p1: "a,o2", p2: "b,o1"}
  ports:
    in: a,o1
    out: b,o2
"""

TESSIK = """\
instances:
  A: mmi
  w: straight
  B: mmi
nets:
- p1: A,o1
  p2: w,o1
- p1: w,o2
  p2: B,o1
"""


@pytest.fixture
def files(tmp_path):
    (tmp_path / "ring.pic.yml").write_text(RING)
    (tmp_path / "rec.pic.yml").write_text(RECURSIVE)
    (tmp_path / "en.yml").write_text(TESSIK)
    return tmp_path


# --- tessik convert ---------------------------------------------------------


def test_convert_flat_file_converts_directly(tessik, files):
    r = tessik("convert", "ring.pic.yml")
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    assert r.stdout == (
        "instances:\n  A: mmi\n  w1: straight\n  w2: bend_euler\n  B: mmi\n"
        "nets:\n- p1: A,o1\n  p2: w1,o1\n- p1: w1,o2\n  p2: w2,o1\n- p1: w2,o2\n  p2: B,o1\n"
        "- p1: A,o2\n  p2: B,o2\n- p1: A,o3\n  p2: B,o3\n"
        "ports:\n  in: A,o4\n"
    )


def test_convert_recursive_file_flattens_from_first_component_to_a_file(tessik, files):
    r = tessik("convert", "rec.pic.yml", "-f", "json", "-o", "out.json")
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""
    assert r.stderr == "Wrote converted netlist to out.json\n"
    text = (files / "out.json").read_text()
    assert text.startswith('{\n  "instances": {\n    "s1~a": "straight",')
    data = json.loads(text)
    assert list(data["instances"]) == ["s1~a", "s1~b", "m", "w"]
    assert data["nets"] == [
        {"p1": "s1~a,o2", "p2": "s1~b,o1"},
        {"p1": "s1~b,o2", "p2": "w,o1"},
        {"p1": "w,o2", "p2": "m,o1"},
    ]
    assert "ports" not in data


@pytest.mark.parametrize(
    "content, message",
    [
        (None, "Error: IO error: cannot read 'in.pic.yml': No such file or directory (os error 2)\n"),
        ("instances: {a: {settings: {}}}\n",
         "Error: Parse error: 'in.pic.yml': missing field `component` at line 1 column 16\n"),
        ("a:\n  instances: {x: b}\nb:\n  instances: {y: a}\n",
         "Error: Parse error: 'in.pic.yml': Cyclic schematic hierarchy: component 'a' contains "
         "itself (a -> b -> a)\n"),
        ("a: &x {}\nb: *x\n",
         "Error: Parse error: 'in.pic.yml': YAML aliases are not supported at line 2 column 4\n"),
    ],
)
def test_convert_failures(tessik, tmp_path, content, message):
    if content is not None:
        (tmp_path / "in.pic.yml").write_text(content)
    r = tessik("convert", "in.pic.yml")
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr == message


def test_output_in_missing_directory_fails_without_output(tessik, files):
    r = tessik("convert", "ring.pic.yml", "-o", "no/such/dir/out.yml")
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr.startswith("Error: cannot write 'no/such/dir/out.yml': No such file")


# --- tessik simplify --------------------------------------------------------


def simplify_yaml(tessik, *args):
    r = tessik("simplify", *args)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_simplify_flat_file_keeps_parlet_settings_and_placements(tessik, files):
    out = simplify_yaml(tessik, "ring.pic.yml", "--remove-twoports", "All")
    assert out == (
        "instances:\n  A:\n    component: mmi\n    settings:\n      width: 0.5\n"
        "  B:\n    component: mmi\n    settings: {}\n"
        "nets:\n- p1: A,o1\n  p2: B,o1\n- p1: A,o2\n  p2: B,o2\n- p1: A,o3\n  p2: B,o3\n"
        "ports:\n  in: A,o4\n"
        "placements:\n  A:\n    x: 0\n    'y': 0\n  B:\n    x: 30\n    'y': 5.5\n"
    )


@pytest.mark.parametrize(
    "filter_text, kept",
    [
        ("all", ["A", "B"]),
        ("straight, bend_euler", ["A", "B"]),
        ("straight", ["A", "w2", "B"]),
        ("all,straight", ["A", "w2", "B"]),
        ("bend", ["A", "w1", "w2", "B"]),
    ],
)
def test_simplify_filters(tessik, files, filter_text, kept):
    r = tessik("simplify", "ring.pic.yml", "--remove-twoports", filter_text, "-f", "json")
    assert r.returncode == 0, r.stderr
    assert list(json.loads(r.stdout)["instances"]) == kept


def test_simplify_recursive_parlet_with_and_without_flatten(tessik, files):
    flat = json.loads(simplify_yaml(
        tessik, "rec.pic.yml", "--remove-twoports", "straight", "--output-format", "parlet",
        "--flatten", "-f", "json"))
    assert flat["instances"] == {
        "s1~a": {"component": "straight", "settings": {"length": 3}},
        "s1~b": {"component": "mmi", "settings": {"gap": 0.3}},
        "m": {"component": "mmi", "settings": {"gap": 0.2}},
    }
    assert flat["nets"] == [{"p1": "s1~a,o2", "p2": "s1~b,o1"}, {"p1": "s1~b,o2", "p2": "m,o1"}]
    each = json.loads(simplify_yaml(
        tessik, "rec.pic.yml", "--remove-twoports", "straight", "--output-format", "parlet",
        "-f", "json"))
    assert list(each) == ["top", "sub"]
    assert list(each["top"]["instances"]) == ["s1", "m"]
    assert each["top"]["nets"] == [{"p1": "s1,out", "p2": "m,o1"}]
    # In sub, a is used through two ports (one exposed): removed, and the
    # exposed port moves across it.
    assert list(each["sub"]["instances"]) == ["b"]
    assert each["sub"]["ports"] == {"in": "b,o1", "out": "b,o2"}


def test_simplify_pl_alias_selects_parlet(tessik, files):
    out = simplify_yaml(tessik, "en.yml", "--remove-twoports", "all", "--output-format", "pl")
    assert "component: mmi" in out


def test_simplify_keep_reads_recursive_and_tessik_files_as_tessik(tessik, files):
    rec = simplify_yaml(tessik, "rec.pic.yml", "--remove-twoports", "all")
    assert rec == ("instances:\n  s1~a: straight\n  m: mmi\n"
                   "nets:\n- p1: s1~a,o2\n  p2: m,o1\n")
    en = simplify_yaml(tessik, "en.yml", "--remove-twoports", "straight")
    assert en == "instances:\n  A: mmi\n  B: mmi\nnets:\n- p1: A,o1\n  p2: B,o1\n"
    forced = simplify_yaml(tessik, "ring.pic.yml", "--remove-twoports", "all",
                           "--output-format", "tessik")
    assert forced.startswith("instances:\n  A: mmi\n  B: mmi\n")


def test_simplify_failures(tessik, files):
    r = tessik("simplify", "missing.yml", "--remove-twoports", "all")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "Error: cannot read 'missing.yml': No such file or directory (os error 2)\n"
    (files / "bad.pic.yml").write_text("instances:\n  a: [1]\n")
    r = tessik("simplify", "bad.pic.yml", "--remove-twoports", "all")
    assert r.returncode == 1
    assert r.stderr == "Error: 'bad.pic.yml': Invalid data format for Instance at line 2 column 6\n"


def test_simplify_json_schematics_that_fail_to_load_still_fail(tessik, files):
    # Only JSON of one tessik-netlist is taken as it reads; a recursive JSON
    # schematic with a cycle keeps its loading error.
    (files / "cyc.json").write_text(
        '{"a": {"instances": {"x": "b"}}, "b": {"instances": {"y": "a"}}}')
    r = tessik("simplify", "cyc.json", "--remove-twoports", "all")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == ("Error: Parse error: 'cyc.json': Cyclic schematic hierarchy: component 'a' "
                        "contains itself (a -> b -> a)\n")


# --- Python functions -------------------------------------------------------


def as_json(tmp_path, text, name="n.pic.yml"):
    (tmp_path / name).write_text(text)
    return _tessik.load_schematics([str(tmp_path / name)])


def raises_value_error(fn, message):
    with pytest.raises(ValueError) as e:
        fn()
    assert e.value.args == (message,)


def test_python_convert(tmp_path):
    rec = as_json(tmp_path, RECURSIVE)
    out = _tessik.convert(rec)
    assert out.startswith('{\n  "instances": {\n    "s1~a": "straight"')
    assert _tessik.convert(rec, "yaml").startswith("instances:\n  s1~a: straight\n")
    # The top is the component no other instantiates, wherever it stands
    # (writers sort their keys).
    swapped = json.dumps({"sub": json.loads(rec)["sub"], "top": json.loads(rec)["top"]})
    assert json.loads(_tessik.convert(swapped)) == json.loads(out)
    one = json.dumps({"only": {"instances": {"x": "mmi"}, "ports": {"o": "x,o1"}}})
    assert json.loads(_tessik.convert(one)) == {"instances": {"x": "mmi"}, "ports": {"o": "x,o1"}}
    assert _tessik.convert("{}", format="json") == "{}"
    # A flat netlist given as JSON is detected by its first key.
    flat = json.dumps({"instances": {"x": "mmi"}, "nets": [["x,o1", "x,o2"]]})
    assert json.loads(_tessik.convert(flat))["nets"] == [{"p1": "x,o1", "p2": "x,o2"}]
    raises_value_error(lambda: _tessik.convert(rec, format="YAML"),
                       "format must be 'yaml' or 'json'")
    raises_value_error(
        lambda: _tessik.convert('{"a": '),
        "Failed to parse netlist JSON: parse error at line 1, column 7: syntax error while "
        "parsing value - unexpected end of input; expected '[', '{', or a literal")
    raises_value_error(lambda: _tessik.convert('{"a": []}'),
                       "Failed to parse netlist JSON: invalid type: sequence, expected Could not "
                       "deserialize netlist")
    with pytest.raises(TypeError):
        _tessik.convert(b"{}")


def test_python_simplify(tmp_path):
    rec = as_json(tmp_path, RECURSIVE)
    ring = json.dumps(json.loads(as_json(tmp_path, RING))["n"])
    kept = lambda out: list(json.loads(out)["instances"])  # noqa: E731
    assert kept(_tessik.simplify(ring, ["ALL"])) == ["A", "B"]
    assert kept(_tessik.simplify(ring, ["all", "straight"])) == ["A", "w2", "B"]
    assert kept(_tessik.simplify(ring, [])) == ["A", "w1", "w2", "B"]
    assert kept(_tessik.simplify(ring, (" straight",))) == ["A", "w1", "w2", "B"]  # no trimming
    # Flat Parlet input (instances as mappings) keeps the Parlet schema.
    parlet = json.loads(_tessik.simplify(ring, ["all"]))
    assert parlet["instances"]["A"] == {"component": "mmi", "settings": {"width": 0.5}}
    assert parlet["placements"] == {"A": {"x": 0, "y": 0}, "B": {"x": 30, "y": 5.5}}
    # A recursive netlist under keep is tessik-netlist input: flattened.
    assert json.loads(_tessik.simplify(rec, ["all"])) == {
        "instances": {"s1~a": "straight", "m": "mmi"},
        "nets": [{"p1": "s1~a,o2", "p2": "m,o1"}],
    }
    flat = json.loads(_tessik.simplify(rec, ["straight"], output_format="pl", flatten=True))
    assert flat["instances"]["s1~b"] == {"component": "mmi", "settings": {"gap": 0.3}}
    each = _tessik.simplify(rec, ["straight"], "yaml", "parlet")
    assert each.startswith("top:\n  instances:\n    s1:\n")
    raises_value_error(lambda: _tessik.simplify(rec, ["all"], output_format="PL"),
                       "output_format must be 'keep', 'tessik', 'parlet', or 'pl'")
    raises_value_error(lambda: _tessik.simplify(rec, ["all"], format="xml"),
                       "format must be 'yaml' or 'json'")
    for bad in [lambda: _tessik.simplify(rec, "all"),
                lambda: _tessik.simplify(rec, [1]),
                lambda: _tessik.simplify(rec, ["all"], flatten=1)]:
        with pytest.raises(TypeError):
            bad()


def test_python_load_schematics(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "chip.pic.yml").write_text("instances: {a: mmi}\n")
    (tmp_path / "top:chip.pic.yml").write_text("instances: {b: mmi}\n")
    out = _tessik.load_schematics(["top:chip.pic.yml", "chip.pic.yml"])
    assert out == ('{"top":{"instances":{"a":{"component":"mmi","settings":{}}},"ports":{}},'
                   '"chip":{"instances":{"a":{"component":"mmi","settings":{}}},"ports":{}}}')
    # A path object is never split: it names the file literally.
    literal = json.loads(_tessik.load_schematics([pathlib.Path("top:chip.pic.yml")]))
    assert list(literal) == ["top:chip"]
    assert list(literal["top:chip"]["instances"]) == ["b"]
    assert json.loads(_tessik.convert(out)) == {"instances": {"a": "mmi"}}
    raises_value_error(lambda: _tessik.load_schematics(["missing.pic.yml"]),
                       "IO error: cannot read 'missing.pic.yml': No such file or directory "
                       "(os error 2)")
    raises_value_error(lambda: _tessik.load_schematics([os.fsencode("x") + b"\xff.pic.yml"]),
                       "path contains invalid UTF-8")
    for bad in [lambda: _tessik.load_schematics("chip.pic.yml"),
                lambda: _tessik.load_schematics([1])]:
        with pytest.raises(TypeError):
            bad()


def test_python_signatures_and_docstrings():
    names = list(vars(_tessik))
    assert names.index("convert") < names.index("simplify") < names.index("load_schematics")
    expected = {
        "convert": ('convert(netlist_json, format="json")',
                    "Convert a Parlet netlist to tessik-netlist format."),
        "simplify": ('simplify(netlist_json, remove_twoports, format="json", '
                     'output_format="keep", flatten=False)',
                     "Simplify a netlist by removing 2-port routing instances."),
        "load_schematics": ("load_schematics(paths)",
                            "Load one or more schematic files (.pic.yml)"),
    }
    for name, (signature, description) in expected.items():
        fn = getattr(_tessik, name)
        assert fn.__text_signature__ == signature[len(name):]
        assert fn.__doc__.startswith(description)
    assert str(inspect.signature(_tessik.simplify)) == (
        "(netlist_json, remove_twoports, format='json', output_format='keep', flatten=False)")

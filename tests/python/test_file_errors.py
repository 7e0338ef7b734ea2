"""Every error about a file names the file, on the command line and in Python:
missing, unreadable, swapped and malformed inputs."""

import pathlib

import pytest

import _tessik
import lvs_chip

ENOENT = "No such file or directory (os error 2)"
EISDIR = "Is a directory (os error 21)"
NOT_GDS = "not a GDSII stream (no HEADER record) at byte 0"
CUT = "truncated LIBNAME record: length 8 runs past the end of the file (40 bytes) at byte 34"


@pytest.fixture
def chip(tmp_path):
    """chip.gds and chip.pic.yml, broken inputs beside them; tests run there."""
    lvs_chip.write_chip(tmp_path, "chip")
    (tmp_path / "broken.pic.yml").write_text("chip:\n  instances: [\n")
    (tmp_path / "latin1.pic.yml").write_bytes(b"chip:\n  instances: {caf\xe9: {component: dev}}\n")
    (tmp_path / "dir.pic.yml").mkdir()
    # A stream cut short after its first records.
    (tmp_path / "cut.gds").write_bytes((tmp_path / "chip.gds").read_bytes()[:40])
    return tmp_path


def _not_utf8(name, at):
    return f"IO error: '{name}' is not UTF-8 text: stream did not contain valid UTF-8 at byte {at}"


# (lvs arguments, the error lines after "Error: ").
LVS_CASES = [
    (["chip.gds", "nonexist.pic.yml"], [f"IO error: cannot read 'nonexist.pic.yml': {ENOENT}"]),
    (["missing.gds", "chip.pic.yml"], [f"GDS file error: cannot read 'missing.gds': {ENOENT}"]),
    (["chip.gds", "dir.pic.yml"], [f"IO error: cannot read 'dir.pic.yml': {EISDIR}"]),
    # Swapped: the schematic's error first, then the layout's.
    (["chip.pic.yml", "chip.gds"],
     [_not_utf8("chip.gds", 11), f"GDS file error: 'chip.pic.yml' is not a GDS file: {NOT_GDS}"]),
    # The third of three schematics is the wrong one.
    (["chip.gds", "chip.pic.yml", "chip.pic.yml", "latin1.pic.yml"],
     [_not_utf8("latin1.pic.yml", 23)]),
    (["chip.gds", "broken.pic.yml"],
     ["Parse error: 'broken.pic.yml': invalid type: sequence, expected a map at line 2 column 14"]),
    (["cut.gds", "chip.pic.yml"],
     [f"GDS file error: 'cut.gds': {CUT}"]),
]


@pytest.mark.parametrize("args,lines", LVS_CASES)
def test_lvs_errors_name_their_files(tessik_at, chip, args, lines):
    r = tessik_at(chip)("lvs", *args)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "".join(f"Error: {line}\n" for line in lines)


@pytest.mark.parametrize("args,lines", LVS_CASES)
def test_python_raises_the_same_texts(chip, monkeypatch, args, lines):
    monkeypatch.chdir(chip)
    layout, *schematics = args
    # One schematic is given as its path; several are merged first, which
    # stops at the first failing file, before the layout is read.
    with pytest.raises(ValueError) as e:
        if len(schematics) == 1:
            _tessik.lvs(layout, pathlib.Path(schematics[0]))
        else:
            _tessik.lvs(layout, _tessik.load_schematics(schematics))
    assert e.value.args == ("\n".join(lines),)


@pytest.mark.parametrize("args,error", [
    (["extract-ports", "chip.pic.yml"], f"GDS file error: 'chip.pic.yml' is not a GDS file: {NOT_GDS}"),
    (["extract", "missing.gds"], f"GDS file error: cannot read 'missing.gds': {ENOENT}"),
    (["convert", "broken.pic.yml"],
     "Parse error: 'broken.pic.yml': invalid type: sequence, expected a map at line 2 column 14"),
    (["convert", "chip.gds"], _not_utf8("chip.gds", 11)),
    (["simplify", "nonexist.pic.yml", "--remove-twoports", "all"],
     f"cannot read 'nonexist.pic.yml': {ENOENT}"),
    (["simplify", "broken.pic.yml", "--remove-twoports", "all", "--output-format", "pl"],
     "'broken.pic.yml': invalid type: sequence, expected a map at line 2 column 14"),
    (["extract-ports", "chip.gds", "-o", "no/such/ports.yml"],
     f"cannot write 'no/such/ports.yml': {ENOENT}"),
])
def test_other_commands_name_their_files(tessik_at, chip, args, error):
    r = tessik_at(chip)(*args)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"Error: {error}\n")


def test_python_extract_and_load_name_their_files(chip, monkeypatch):
    monkeypatch.chdir(chip)
    cases = [
        (lambda: _tessik.extract_ports("chip.pic.yml"),
         f"GDS file error: 'chip.pic.yml' is not a GDS file: {NOT_GDS}"),
        (lambda: _tessik.extract_netlist("cut.gds"),
         f"GDS file error: 'cut.gds': {CUT}"),
        (lambda: _tessik.load_schematics(["chip.pic.yml", "nonexist.pic.yml"]),
         f"IO error: cannot read 'nonexist.pic.yml': {ENOENT}"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as e:
            call()
        assert e.value.args == (message,)

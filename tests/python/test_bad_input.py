"""Hostile or unusual input on the command line and in the module: each ends
in a clear error (or, for repairable text, a result), never in a traceback or
a silently wrong result."""

import resource
import subprocess
import sys

import pytest

import _tessik
import gdswriter as gw
from conftest import _tessik_command


@pytest.mark.parametrize(
    "content, message",
    [
        # A component whose netlist is null is no netlist (JSON says so too).
        ("top: null\n",
         "Parse error: invalid type: unit value, expected Could not deserialize netlist "
         "at line 1 column 6"),
        ("top:\nsub: {}\n",
         "Parse error: invalid type: unit value, expected Could not deserialize netlist "
         "at line 1 column 5"),
        ("instances:\nports: {}\n",
         "Parse error: invalid type: unit value, expected a map at line 1 column 11"),
        # Pitches that no 32-bit float holds would be written as null.
        ("instances:\n  pad: {component: p, array: {columns: 2, column_pitch: 1e39}}\n",
         "Parse error: Invalid array pitch in instance 'pad': column_pitch 1e+39 is not a finite "
         "32-bit float at line 2 column 8"),
        ("instances:\n  pad: {component: p, array: [2, 2, 1, .inf]}\n",
         "Parse error: Invalid array pitch in instance 'pad': row_pitch inf is not a finite "
         "32-bit float at line 2 column 8"),
        # Ten billion instances from a few bytes.
        ("instances:\n  pad: {component: p, array: [100000, 100000]}\n",
         "Parse error: array instance 'pad' expands the schematic to more than 4194307 instances "
         "(array of 100000 x 100000) at line 2 column 8"),
    ],
)
def test_convert_refuses_bad_schematics(tessik, tmp_path, content, message):
    (tmp_path / "in.pic.yml").write_text(content)
    r = tessik("convert", "in.pic.yml")
    # The reader's message follows the name of the file it is about.
    message = message.replace("Parse error: ", "Parse error: 'in.pic.yml': ", 1)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"Error: {message}\n")


def test_module_convert_refuses_what_the_command_line_refuses():
    with pytest.raises(ValueError, match="expected Could not deserialize netlist"):
        _tessik.convert('{"top": null}')
    with pytest.raises(ValueError, match="row_pitch 1e\\+39 is not a finite 32-bit float"):
        _tessik.convert('{"t": {"instances": {"p": {"component": "c", "array": [1, 1, 0, 1e39]}}}}')
    # Text after a NUL byte is not ignored.
    with pytest.raises(ValueError, match="unexpected NUL byte at offset 25"):
        _tessik.convert('{"instances": {"a": "b"}}\x00 not JSON {{{')
    with pytest.raises(ValueError, match="unexpected NUL byte at offset 25"):
        _tessik.simplify('{"instances": {"a": "b"}}\x00 not JSON {{{', ["all"])


def test_latin1_cell_names_extract_as_text(tessik, tmp_path):
    lib = gw.Library()
    wg = lib.new_cell(b"caf\xe9")
    wg.add_rect(1, 0, 0, -250, 10000, 250)
    lib.describe(wg, ports=[gw.Port("o1", 0, 0, 180), gw.Port("o2", 10000, 0, 0)])
    top = lib.new_cell("top")
    top.add_ref(wg, 0, 0, name=b"w\xe91")
    top.add_ref(wg, 10000, 0, name="w2")
    lib.write(tmp_path / "latin1.gds")
    r = tessik("extract", "latin1.gds")
    assert r.returncode == 0, r.stderr
    assert r.stdout == (
        "instances:\n"
        "  w\ufffd1: caf\ufffd\n"
        "  w2: caf\ufffd\n"
        "nets:\n"
        "- p1: w\ufffd1,o2\n"
        "  p2: w2,o1\n"
    )
    r = tessik("extract-ports", "latin1.gds", "-f", "json")
    assert r.returncode == 0, r.stderr
    assert "caf\ufffd" in r.stdout


def test_running_out_of_memory_is_an_error_not_a_crash(tmp_path):
    # Each array is within the reader's bound, but ten placements of it
    # flatten to 40 million named instances: more than an address space of
    # 1 GB holds.
    (tmp_path / "big.pic.yml").write_text(
        "top:\n  instances: {" + ", ".join(f"s{i}: sub" for i in range(10)) + "}\n"
        "sub:\n  instances: {pad: {component: p, array: [2048, 2048]}}\n")

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    r = subprocess.run(_tessik_command() + ["convert", "big.pic.yml"], cwd=tmp_path,
                       capture_output=True, text=True, preexec_fn=limit_memory, timeout=120)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", "Error: out of memory\n")


def test_console_script_failures_in_python_are_errors_too(tmp_path):
    # A MemoryError raised on the Python side ends like any failure.
    code = (
        "import _tessik, tessik.__main__ as m\n"
        "def fail(args): raise MemoryError()\n"
        "_tessik.cli = fail\n"
        "m.main()\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", "Error: out of memory\n")


def test_console_script_takes_file_names_that_are_not_utf8(tessik, tmp_path):
    # Python hands such a name over as surrogate escapes; it reaches the
    # command line as the file's own bytes, as with the native executable.
    (tmp_path / b"\xff.pic.yml".decode("utf-8", "surrogateescape")).write_text(
        "instances: {a: mmi}\n")
    r = subprocess.run(_tessik_command() + [b"\xff.pic.yml"], cwd=tmp_path, capture_output=True)
    assert r.returncode == 2  # not a subcommand: a usage error naming it, no traceback
    assert r.stderr.startswith(b"error: unrecognized subcommand '\xff.pic.yml'\n")
    r = subprocess.run(_tessik_command() + ["convert", b"\xff.pic.yml"], cwd=tmp_path,
                       capture_output=True, text=True)
    assert (r.returncode, r.stdout, r.stderr) == (0, "instances:\n  a: mmi\n", "")

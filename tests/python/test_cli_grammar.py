"""Command-line grammar, help/version output and exit statuses."""

import subprocess
import sys

import pytest


def test_no_arguments_prints_root_help_on_stderr_with_status_2(tessik):
    r = tessik()
    assert r.returncode == 2
    assert r.stdout == ""
    assert "Tessik - A simple LVS tool for Parlet" in r.stderr
    for sub in ("extract", "convert", "extract-ports", "simplify", "lvs"):
        assert sub in r.stderr


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["help"]])
def test_root_help_on_stdout(tessik, args):
    r = tessik(*args)
    assert r.returncode == 0, r.stderr
    assert "Tessik - A simple LVS tool for Parlet" in r.stdout
    assert r.stderr == ""


@pytest.mark.parametrize("flag", ["--version", "-V"])
def test_version(tessik, flag):
    r = tessik(flag)
    assert r.returncode == 0
    assert r.stdout.strip() == "tessik 0.2.1"


@pytest.mark.parametrize(
    "sub, expected",
    [
        ("extract", ["Extract netlist from a GDS file", "GDS", "--tolerance", "TOLERANCE"]),
        ("convert", ["Convert a pl-netlist (.pic.yml) to tessik-netlist format", "INPUT"]),
        ("extract-ports", ["Extract component port table from a GDS file", "GDS"]),
        (
            "simplify",
            [
                "--remove-twoports",
                "FILTER",
                "Tessik extracted netlist format (instance names + nets + ports only)",
                "`Parlet` netlist format (preserves instance settings, placements)",
                "Auto-detect from input format (default)",
                "Flatten hierarchical netlist before simplification",
            ],
        ),
        (
            "lvs",
            [
                "Run LVS comparison between schematic and layout",
                "LAYOUT",
                "SCHEMATICS",
                "--short-layer",
                "LAYER,DTYPE",
                "L1,D1:L2,D2",
                "auto | COMPONENT:PORT1,PORT2,...",
                "--no-use-pins",
                "TOP_CELL",
                "--check-widths",
                "--explain",
            ],
        ),
    ],
)
def test_subcommand_help(tessik, sub, expected):
    for args in ([sub, "--help"], ["help", sub]):
        r = tessik(*args)
        assert r.returncode == 0, r.stderr
        for text in expected:
            assert text in r.stdout, (args, text)


def test_pl_alias_is_hidden_from_help(tessik):
    r = tessik("simplify", "--help")
    assert "{tessik,parlet,keep}" in r.stdout
    assert "{tessik,parlet,keep,pl}" not in r.stdout


@pytest.mark.parametrize(
    "args, needle",
    [
        (["extract", "a.gds", "--version"], "--version"),
        (["extract", "--version"], "extract"),
        (["extract", "a.gds", "-f", "xml"], "yaml"),
        (["lvs", "a.gds"], "SCHEMATICS"),
        (["simplify", "n.pic.yml"], "--remove-twoports"),
        (["simplify", "n.pic.yml", "--remove-twoports", "all", "--output-format", "PL"], "PL"),
        (["extract", "a.gds", "--tolerance", "1.5"], "1.5"),
        (["extract", "a.gds", "--tolerance", "99999999999999999999"], "tolerance"),
        (["bogus"], "bogus"),
        (["extract"], "GDS"),
        (["lvs", "a.gds", "s.pic.yml", "--short-layer"], "short-layer"),
    ],
)
def test_usage_errors_exit_2_on_stderr(tessik, args, needle):
    r = tessik(*args)
    assert r.returncode == 2, (r.stdout, r.stderr)
    assert r.stdout == ""
    assert needle in r.stderr
    assert "Usage:" in r.stderr


def test_python_m_tessik_and_module_cli_match(tmp_path):
    code = "import _tessik, sys; _tessik.cli(['tessik', '--version'])"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.returncode == 0
    assert r.stdout.strip() == "tessik 0.2.1"
    r = subprocess.run([sys.executable, "-m", "tessik"], capture_output=True, text=True)
    assert r.returncode == 2


def test_cli_rejects_a_plain_string():
    import _tessik

    with pytest.raises(TypeError):
        _tessik.cli("tessik --version")


def test_module_members():
    import _tessik
    import tessik

    assert _tessik.DEFAULT_TOLERANCE_NM == 1
    assert type(_tessik.DEFAULT_TOLERANCE_NM) is int
    assert _tessik.__doc__ in ("", None)
    assert _tessik.cli.__text_signature__ == "(args)"
    assert tessik.cli is _tessik.cli

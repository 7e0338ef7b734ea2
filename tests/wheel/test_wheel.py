"""The wheel `make wheel` leaves in dist/, installed with pip into a fresh
virtual environment outside the tree and run there on the example chip."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# What a manylinux wheel may take from the system: the C and C++ runtime.
SYSTEM = {"linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libstdc++.so.6",
          "libgcc_s.so.1", "libpthread.so.0", "libdl.so.2", "librt.so.1"}


@pytest.fixture(scope="module")
def wheel():
    wheels = sorted(ROOT.glob("dist/tessik-0.2.1-*.whl"))
    assert len(wheels) == 1, f"expected one wheel from `make wheel` in dist/, found {wheels}"
    return wheels[0]


@pytest.fixture(scope="module")
def installed(wheel, tmp_path_factory):
    """(venv directory, a working directory holding only the example chip)."""
    base = tmp_path_factory.mktemp("wheel")
    venv = base / "venv"
    subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    subprocess.run([venv / "bin" / "python", "-m", "pip", "install", "-q", "--no-index",
                    "--no-deps", wheel], check=True)
    work = base / "work"
    work.mkdir()
    for name in ("chip.gds", "chip.pic.yml"):
        shutil.copy(ROOT / "examples" / name, work)
    return venv, work


def run(installed, *args):
    venv, work = installed
    env = {"PATH": f"{venv / 'bin'}:/usr/bin:/bin", "HOME": str(work)}
    return subprocess.run([str(a) for a in args], cwd=work, env=env, capture_output=True,
                          text=True, timeout=300)


def test_the_tag_is_one_this_glibc_allows(wheel):
    tag = re.fullmatch(r"tessik-0\.2\.1-cp\d+-cp\d+-manylinux_(\d+)_(\d+)_x86_64\.whl", wheel.name)
    assert tag, wheel.name
    glibc = tuple(int(n) for n in os.confstr("CS_GNU_LIBC_VERSION").split()[1].split("."))
    assert (int(tag[1]), int(tag[2])) <= glibc
    shown = subprocess.run([pathlib.Path(sys.executable).parent / "auditwheel", "show", wheel],
                           capture_output=True, text=True, check=True).stdout
    # auditwheel wraps its lines; the tag it finds is the wheel's own.
    assert f'platform tag: "manylinux_{tag[1]}_{tag[2]}_x86_64"' in " ".join(shown.split()), shown


def test_the_module_needs_only_the_c_and_cpp_runtime(installed):
    venv, _ = installed
    found = run(installed, "python", "-c", "import _tessik; print(_tessik.__file__)")
    module = pathlib.Path(found.stdout.strip())
    assert module.is_relative_to(venv), found
    needed = {}
    for line in subprocess.run(["ldd", module], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        name, _, where = line.strip().partition(" => ")
        needed[pathlib.Path(name.split()[0]).name] = where.split(" (")[0]
    assert "not found" not in needed.values(), needed
    outside = {n: w for n, w in needed.items()
               if n not in SYSTEM and not pathlib.Path(w).is_relative_to(venv)}
    assert outside == {}, needed


def test_the_command_line_checks_the_example_chip(installed):
    r = run(installed, "tessik", "lvs", "chip.gds", "chip.pic.yml", "-f", "yaml")
    assert (r.returncode, r.stdout, r.stderr) == (0, "ok: true\nerror_count: 0\n", "LVS PASSED\n")
    r = run(installed, "tessik", "lvs", "chip.pic.yml", "chip.gds")
    assert r.returncode == 1 and r.stderr.count("Error: ") == 2, r.stderr


def test_python_checks_the_example_chip(installed):
    r = run(installed, "python", "-c",
            "import tessik; print(tessik.lvs('chip.gds', 'chip.pic.yml'), end=''); "
            "tessik.assert_lvs('chip.gds', 'chip.pic.yml')")
    assert (r.returncode, r.stdout, r.stderr) == (0, "ok: true\nerror_count: 0\n", "")

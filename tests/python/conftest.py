import os
import shutil
import subprocess
import sys

import pytest

# Fixture builders (the GDSII writer) live beside the tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))


def _tessik_command():
    # TESSIK_BIN selects a native build of the same command line (development);
    # by default the installed console script runs.
    native = os.environ.get("TESSIK_BIN")
    if native:
        return [native]
    exe = shutil.which("tessik", path=os.path.dirname(sys.executable))
    return [exe] if exe else [sys.executable, "-m", "tessik"]


class Run:
    """Runs the installed `tessik` console script in a subprocess."""

    def __init__(self, cwd):
        self.cwd = cwd

    def __call__(self, *args, input=None):
        return subprocess.run(
            _tessik_command() + [str(a) for a in args],
            cwd=self.cwd,
            capture_output=True,
            text=True,
            input=input,
            timeout=120,
        )


@pytest.fixture
def tessik(tmp_path):
    return Run(tmp_path)


@pytest.fixture(scope="session")
def tessik_at():
    """Runs the command line from a directory of the test's choosing."""
    return Run

"""Tessik - A simple LVS tool for Parlet."""

from _tessik import *  # noqa: F401,F403
from _tessik import DEFAULT_TOLERANCE_NM, cli  # noqa: F401

__version__ = "0.2.1"

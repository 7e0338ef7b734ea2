"""Tessik - A simple LVS tool for Parlet."""

import os
from typing import Any, Callable, Dict, Final, Mapping, Optional, Sequence, Tuple, Union

_Path = Union[str, os.PathLike[str]]
_Layer = Tuple[int, int]
# JSON text; a path (a str ending in .yml, .yaml or .json, or any os.PathLike);
# or the netlist as a dict, recursive or flat.
_Schematic = Union[str, os.PathLike[str], os.PathLike[bytes], Dict[str, Any]]

__version__: Final[str]
DEFAULT_TOLERANCE_NM: Final[int]

def lvs(
    layout_path: _Path,
    schematic_json: _Schematic,
    format: str = "yaml",
    tolerance_nm: Optional[int] = None,
    short_layers: Optional[Sequence[_Layer]] = None,
    connected_layers: Optional[Sequence[Tuple[_Layer, _Layer]]] = None,
    equivalent_ports: Union[Mapping[str, Sequence[str]], str, None] = None,
    use_pins: Optional[bool] = None,
    top_cell: Optional[str] = None,
    allow_schematic_opens: Optional[bool] = None,
    check_widths: Optional[bool] = None,
    explain: Optional[bool] = None,
) -> str:
    """The LVS report of the layout against the schematic, as "yaml", "json", "lyrdb" or "html"."""

def lvs_ok(
    layout_path: _Path,
    schematic_json: _Schematic,
    tolerance_nm: Optional[int] = None,
    allow_schematic_opens: Optional[bool] = None,
    check_widths: Optional[bool] = None,
) -> bool:
    """True when the layout passes LVS against the schematic."""

def assert_lvs(
    layout_path: _Path,
    schematic_json: _Schematic,
    tolerance_nm: Optional[int] = None,
    short_layers: Optional[Sequence[_Layer]] = None,
    connected_layers: Optional[Sequence[Tuple[_Layer, _Layer]]] = None,
    equivalent_ports: Union[Mapping[str, Sequence[str]], str, None] = None,
    use_pins: Optional[bool] = None,
    top_cell: Optional[str] = None,
    allow_schematic_opens: Optional[bool] = None,
    check_widths: Optional[bool] = None,
    explain: Optional[bool] = None,
) -> None:
    """Raises AssertionError (the verdict line and the first 20 errors) unless LVS passes."""

def extract_netlist(gds_path: _Path, format: str = "yaml", tolerance_nm: int = 1) -> str:
    """The layout's extracted netlist as "yaml" or "json"."""

def extract_ports(gds_path: _Path, format: str = "yaml") -> str:
    """Component name -> port names of the layout, as "yaml" or "json"."""

def convert(netlist_json: str, format: str = "json") -> str:
    """A Parlet netlist (JSON) in the tessik-netlist format."""

def simplify(
    netlist_json: str,
    remove_twoports: Sequence[str],
    format: str = "json",
    output_format: str = "keep",
    flatten: bool = False,
) -> str:
    """The netlist without its 2-port routing instances."""

def load_schematics(paths: Sequence[Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]]) -> str:
    """Schematic files ("path" or "name:path") merged into one recursive netlist, as JSON."""

def include_from_rdb(xml: str, paths: Sequence[str]) -> str:
    """The lyrdb document with only the items under the given category paths."""

def exclude_from_rdb(xml: str, paths: Sequence[str]) -> str:
    """The lyrdb document without the items under the given category paths."""

def filter_rdb(xml: str, predicate: Callable[[str], bool]) -> str:
    """The lyrdb document with the items whose category path the predicate keeps."""

def cli(args: Sequence[str]) -> None:
    """Runs the tessik command line; ends the process unless the command succeeds."""

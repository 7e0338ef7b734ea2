"""A small GDSII stream writer for test fixtures and the synthetic chip generator.

Standard library only. A `Library` holds cells (GDSII structures) whose
elements are encoded into bytes as they are added, so building a layout with a
million references costs one `bytes` join per element and no per-record I/O.

Layouts made by the moldkit layout library carry port, pin and cross-section
metadata as property text on references inside the structure
"$$$CONTEXT_INFO$$$": one reference per described cell, naming that cell, each
property value holding one entry. `Library.describe` writes exactly that, and
`Library.add_context_values` writes arbitrary entries (for malformed-input
fixtures).

Coordinates are integer database units; rotations are degrees
counter-clockwise; `mirrored` is the reflection about the x axis, applied
before the rotation.

Example::

    lib = Library()
    wg = lib.new_cell("straight_L10_N2")
    wg.add_rect(1, 0, 0, -250, 10000, 250)
    lib.describe(wg, ports=[Port("o1", 0, 0, 180, cross_section="xs_w500"),
                            Port("o2", 10000, 0, 0, cross_section="xs_w500")],
                 cross_sections={"xs_w500": 500})
    top = lib.new_cell("top")
    top.add_ref(wg, 0, 0, name="w1")
    top.add_ref(wg, 10000, 0, name="w2")
    lib.write(path)

`iter_records` walks the records of a stream and checks their framing; tests
use it to look at what was written.
"""

from __future__ import annotations

import functools
import math
import struct
from dataclasses import dataclass
from typing import Iterable, Iterator, Mapping, Sequence

__all__ = [
    "CONTEXT_INFO",
    "Cell",
    "Library",
    "Pin",
    "Port",
    "RecordType",
    "cross_section_entry",
    "iter_records",
    "pin_entry",
    "port_entry",
    "real8",
    "record",
]

CONTEXT_INFO = "$$$CONTEXT_INFO$$$"

# Largest payload of one record: the length field is 16 bits and counts the
# 4-byte header.
_MAX_PAYLOAD = 0xFFFF - 4 - 1  # keeps the padded total even and within 16 bits


class RecordType:
    """Record type and data type, combined as the 16-bit header word."""

    HEADER = 0x0002
    BGNLIB = 0x0102
    LIBNAME = 0x0206
    UNITS = 0x0305
    ENDLIB = 0x0400
    BGNSTR = 0x0502
    STRNAME = 0x0606
    ENDSTR = 0x0700
    BOUNDARY = 0x0800
    PATH = 0x0900
    SREF = 0x0A00
    AREF = 0x0B00
    TEXT = 0x0C00
    LAYER = 0x0D02
    DATATYPE = 0x0E02
    WIDTH = 0x0F03
    XY = 0x1003
    ENDEL = 0x1100
    SNAME = 0x1206
    COLROW = 0x1302
    TEXTTYPE = 0x1602
    PRESENTATION = 0x1701
    STRING = 0x1906
    STRANS = 0x1A01
    MAG = 0x1B05
    ANGLE = 0x1C05
    PATHTYPE = 0x2102
    PROPATTR = 0x2B02
    PROPVALUE = 0x2C06
    BOX = 0x2D00
    BOXTYPE = 0x2E02


R = RecordType
_HDR = struct.Struct(">HH")
_XY1 = struct.Struct(">HHii")  # a one-point XY record, header included
_INT16 = struct.Struct(">HHh")  # a one-value int16 record, header included
_ENDEL = _HDR.pack(4, R.ENDEL)


def record(rtype: int, payload: bytes = b"") -> bytes:
    """One record: 16-bit total length, the record/data type word, the payload.

    Odd payloads (strings) are padded with one NUL so every record has an even
    length, as the stream format requires.
    """
    if len(payload) % 2:
        payload += b"\0"
    if len(payload) > _MAX_PAYLOAD:
        raise ValueError(f"record 0x{rtype:04x}: {len(payload)} payload bytes overflow the "
                         "16-bit record length")
    return _HDR.pack(len(payload) + 4, rtype) + payload


def _string(rtype: int, text: str | bytes) -> bytes:
    data = text.encode("utf-8") if isinstance(text, str) else text
    return record(rtype, data)


def _int16s(rtype: int, values: Sequence[int]) -> bytes:
    return record(rtype, struct.pack(f">{len(values)}h", *values))


def _int32s(rtype: int, values: Sequence[int]) -> bytes:
    return record(rtype, struct.pack(f">{len(values)}i", *values))


@functools.lru_cache(maxsize=4096)
def real8(value: float) -> bytes:
    """GDSII 8-byte real: sign bit, excess-64 base-16 exponent, 56-bit mantissa.

    Exact for every finite double: its 53-bit mantissa is shifted, never
    rounded, into the 56-bit one.
    """
    if value == 0:
        return bytes(8)
    if not math.isfinite(value):
        raise ValueError(f"{value!r} has no GDSII real form")
    frac, exp2 = math.frexp(abs(value))  # abs(value) = frac * 2**exp2, 0.5 <= frac < 1
    mant53 = int(frac * (1 << 53))
    exp16 = -((-exp2) // 4)  # ceil(exp2 / 4): 16**exp16 is the first power above
    mantissa = mant53 << (exp2 + 3 - 4 * exp16)  # shift of 0..3 bits
    exponent = exp16 + 64
    if not 0 <= exponent <= 127:
        raise ValueError(f"{value!r} is outside the GDSII real range")
    sign = 0x80 if value < 0 else 0
    return bytes([sign | exponent]) + mantissa.to_bytes(7, "big")


@functools.lru_cache(maxsize=None)
def _strans(rotation: float, mirrored: bool, magnification: float | None) -> bytes:
    """STRANS (+ MAG, ANGLE) records; empty for the identity transformation."""
    if not mirrored and rotation == 0 and magnification is None:
        return b""
    out = _HDR.pack(6, R.STRANS) + (b"\x80\x00" if mirrored else b"\x00\x00")
    if magnification is not None:
        out += _HDR.pack(12, R.MAG) + real8(magnification)
    if rotation != 0:
        out += _HDR.pack(12, R.ANGLE) + real8(rotation)
    return out


@functools.lru_cache(maxsize=65536)
def _sname(name: str) -> bytes:
    return _string(R.SNAME, name)


def _properties(properties: Iterable[tuple[int, str]]) -> bytes:
    out = []
    for attr, value in properties:
        out.append(_INT16.pack(6, R.PROPATTR, attr))
        out.append(_string(R.PROPVALUE, value))
    return b"".join(out)


# --- metadata text ----------------------------------------------------------


@dataclass(frozen=True)
class Port:
    """A port as the layout library records it: position in the cell's database
    units, direction in degrees, type, and the name of its cross-section."""

    name: str
    x: int
    y: int
    rotation: int = 0
    port_type: str | None = "optical"
    cross_section: str | None = None


@dataclass(frozen=True)
class Pin:
    """A named group of ports (indices into the cell's port list) that form
    one terminal, such as the four sides of a bond pad."""

    name: str
    ports: tuple[int, ...]
    pin_type: str | None = "DC"


def cross_section_entry(name: str, width: int) -> str:
    """Metadata text of one cross-section with its width in database units."""
    return f"moldkit:cross_section:{name}')={{'width'=>#l{width}}}"


def port_entry(index: int, port: Port) -> str:
    """Metadata text of the port at `index` of a cell's port list."""
    items = [f"'name'=>'{port.name}'"]
    if port.port_type is not None:
        items.append(f"'port_type'=>'{port.port_type}'")
    items.append(f"'trans'=>[trans:r{port.rotation} {port.x},{port.y}]")
    if port.cross_section is not None:
        items.append(f"'cross_section'=>'{port.cross_section}'")
    return f"moldkit:ports:{index}')={{{','.join(items)}}}"


def pin_entry(index: int, pin: Pin) -> str:
    """Metadata text of the pin at `index` of a cell's pin list."""
    refs = ",".join(f"#l{i}" for i in pin.ports)
    items = [f"'name'=>'{pin.name}'"]
    if pin.pin_type is not None:
        items.append(f"'pin_type'=>'{pin.pin_type}'")
    items.append(f"'ports'=>({refs})")
    return f"moldkit:pins:{index}')={{{','.join(items)}}}"


# --- cells and library -------------------------------------------------------


class Cell:
    """One GDSII structure. Elements are encoded when added and kept in order."""

    def __init__(self, name: str):
        self.name = name
        self._parts: list[bytes] = []
        self.element_count = 0

    # Shapes ---------------------------------------------------------------

    def add_boundary(self, layer: int, datatype: int, points: Sequence[tuple[int, int]],
                     properties: Iterable[tuple[int, str]] = ()) -> None:
        """A polygon. The closing point is appended when the last point differs
        from the first, since the stream format stores closed rings."""
        pts = list(points)
        if pts and pts[-1] != pts[0]:
            pts.append(pts[0])
        flat = [c for p in pts for c in p]
        self._parts.append(b"".join((
            _HDR.pack(4, R.BOUNDARY),
            _INT16.pack(6, R.LAYER, layer),
            _INT16.pack(6, R.DATATYPE, datatype),
            _int32s(R.XY, flat),
            _properties(properties),
            _ENDEL,
        )))
        self.element_count += 1

    def add_rect(self, layer: int, datatype: int, x0: int, y0: int, x1: int, y1: int) -> None:
        """An axis-aligned rectangle as a boundary."""
        self.add_boundary(layer, datatype, [(x0, y0), (x1, y0), (x1, y1), (x0, y1)])

    def add_path(self, layer: int, datatype: int, points: Sequence[tuple[int, int]], width: int,
                 pathtype: int = 0) -> None:
        """A path of the given width."""
        flat = [c for p in points for c in p]
        self._parts.append(b"".join((
            _HDR.pack(4, R.PATH),
            _INT16.pack(6, R.LAYER, layer),
            _INT16.pack(6, R.DATATYPE, datatype),
            _INT16.pack(6, R.PATHTYPE, pathtype),
            _int32s(R.WIDTH, [width]),
            _int32s(R.XY, flat),
            _ENDEL,
        )))
        self.element_count += 1

    def add_box(self, layer: int, boxtype: int, x0: int, y0: int, x1: int, y1: int) -> None:
        """A BOX element (five points, closed)."""
        flat = [x0, y0, x1, y0, x1, y1, x0, y1, x0, y0]
        self._parts.append(b"".join((
            _HDR.pack(4, R.BOX),
            _INT16.pack(6, R.LAYER, layer),
            _INT16.pack(6, R.BOXTYPE, boxtype),
            _int32s(R.XY, flat),
            _ENDEL,
        )))
        self.element_count += 1

    def add_text(self, layer: int, texttype: int, text: str, x: int, y: int) -> None:
        """A text label at (x, y)."""
        self._parts.append(b"".join((
            _HDR.pack(4, R.TEXT),
            _INT16.pack(6, R.LAYER, layer),
            _INT16.pack(6, R.TEXTTYPE, texttype),
            _XY1.pack(12, R.XY, x, y),
            _string(R.STRING, text),
            _ENDEL,
        )))
        self.element_count += 1

    # References -----------------------------------------------------------

    def add_ref(self, cell: "Cell | str", x: int = 0, y: int = 0, rotation: float = 0,
                mirrored: bool = False, magnification: float | None = None,
                name: str | None = None, properties: Iterable[tuple[int, str]] = ()) -> None:
        """A structure reference (SREF) placing `cell` at (x, y).

        `name` is written as the property with attribute 0, which readers take
        as the instance name; further `(attribute, value)` properties follow in
        order. STRANS/MAG/ANGLE are written only when they differ from the
        identity.
        """
        target = cell.name if isinstance(cell, Cell) else cell
        props = b""
        if name is not None:
            props = _INT16.pack(6, R.PROPATTR, 0) + _string(R.PROPVALUE, name)
        if properties:
            props += _properties(properties)
        self._parts.append(b"".join((
            _HDR.pack(4, R.SREF),
            _sname(target),
            _strans(rotation, bool(mirrored), magnification),
            _XY1.pack(12, R.XY, x, y),
            props,
            _ENDEL,
        )))
        self.element_count += 1

    def add_array(self, cell: "Cell | str", columns: int, rows: int, origin: tuple[int, int],
                  column_end: tuple[int, int], row_end: tuple[int, int], rotation: float = 0,
                  mirrored: bool = False, magnification: float | None = None,
                  name: str | None = None, properties: Iterable[tuple[int, str]] = ()) -> None:
        """An array reference (AREF) of `columns` x `rows` copies of `cell`.

        The three points are the stream's own: the origin, the point `columns`
        column steps from it, and the point `rows` row steps from it, all in
        this cell's coordinates (already rotated, for a rotated array).
        """
        target = cell.name if isinstance(cell, Cell) else cell
        props = []
        if name is not None:
            props.append((0, name))
        props.extend(properties)
        self._parts.append(b"".join((
            _HDR.pack(4, R.AREF),
            _sname(target),
            _strans(rotation, bool(mirrored), magnification),
            _int16s(R.COLROW, [columns, rows]),
            _int32s(R.XY, [*origin, *column_end, *row_end]),
            _properties(props),
            _ENDEL,
        )))
        self.element_count += 1

    def add_raw(self, element: bytes, count: int = 1) -> None:
        """Appends already encoded element records (fast paths, odd fixtures)."""
        self._parts.append(element)
        self.element_count += count

    def to_bytes(self, timestamp: Sequence[int]) -> bytes:
        """The structure's records, BGNSTR to ENDSTR."""
        return b"".join((
            _int16s(R.BGNSTR, list(timestamp) * 2),
            _string(R.STRNAME, self.name),
            *self._parts,
            _HDR.pack(4, R.ENDSTR),
        ))


class Library:
    """A GDSII library: units, cells in creation order, and the metadata
    structure "$$$CONTEXT_INFO$$$" written after the cells when any cell is
    described.

    `unit` is the user unit and `precision` the database unit, both in metres
    (the defaults: micrometres drawn on a 1 nm grid). The UNITS record stores
    the database unit in user units (precision / unit) and in metres.
    """

    def __init__(self, name: str = "LIB", unit: float = 1e-6, precision: float = 1e-9,
                 timestamp: Sequence[int] = (2024, 1, 1, 0, 0, 0)):
        self.name = name
        self.unit = unit
        self.precision = precision
        self.timestamp = tuple(timestamp)
        self.cells: list[Cell] = []
        self._by_name: dict[str, Cell] = {}
        self._context: list[tuple[str, list[str]]] = []

    def new_cell(self, name: str, allow_duplicate: bool = False) -> Cell:
        """Creates a cell. A second cell of the same name is refused unless
        `allow_duplicate` (a fixture for readers that keep the later one)."""
        if name in self._by_name and not allow_duplicate:
            raise ValueError(f"cell {name!r} already exists")
        cell = Cell(name)
        self.cells.append(cell)
        self._by_name[name] = cell
        return cell

    def add_cell(self, cell: Cell) -> Cell:
        """Adds a cell built on its own (for example after its contents are
        known, so that the file lists sub-cells before the cells using them)."""
        if cell.name in self._by_name:
            raise ValueError(f"cell {cell.name!r} already exists")
        self.cells.append(cell)
        self._by_name[cell.name] = cell
        return cell

    def cell(self, name: str) -> Cell:
        """The cell of that name (the last one created under it)."""
        return self._by_name[name]

    def __contains__(self, name: str) -> bool:
        return name in self._by_name

    def describe(self, cell: "Cell | str", ports: Sequence[Port] = (), pins: Sequence[Pin] = (),
                 cross_sections: Mapping[str, int] | None = None,
                 extra: Sequence[str] = ()) -> None:
        """Records the metadata of one cell: cross-sections (name -> width),
        then ports (indexed in list order), then pins, then `extra` raw entries.

        When `cross_sections` is None, the widths are not written and ports
        naming a cross-section get no width on reading.
        """
        values = []
        for xs_name, width in (cross_sections or {}).items():
            values.append(cross_section_entry(xs_name, width))
        values.extend(port_entry(i, p) for i, p in enumerate(ports))
        values.extend(pin_entry(i, p) for i, p in enumerate(pins))
        values.extend(extra)
        self.add_context_values(cell, values)

    def add_context_values(self, cell: "Cell | str", values: Sequence[str]) -> None:
        """One reference to `cell` inside "$$$CONTEXT_INFO$$$" carrying
        `values` as its property values, in order."""
        target = cell.name if isinstance(cell, Cell) else cell
        self._context.append((target, list(values)))

    def to_bytes(self) -> bytes:
        ts = list(self.timestamp)
        parts = [
            _int16s(R.HEADER, [600]),
            _int16s(R.BGNLIB, ts * 2),
            _string(R.LIBNAME, self.name),
            record(R.UNITS, real8(self.precision / self.unit) + real8(self.precision)),
        ]
        parts.extend(cell.to_bytes(ts) for cell in self.cells)
        if self._context:
            ctx = Cell(CONTEXT_INFO)
            for target, values in self._context:
                # Attribute numbers carry no meaning for metadata; readers join
                # all values of the reference in order.
                ctx.add_ref(target, 0, 0, properties=[(i % 128, v) for i, v in enumerate(values)])
            parts.append(ctx.to_bytes(ts))
        parts.append(_HDR.pack(4, R.ENDLIB))
        return b"".join(parts)

    def write(self, path) -> int:
        """Writes the stream to `path` in one call; returns its size in bytes."""
        data = self.to_bytes()
        with open(path, "wb") as f:
            f.write(data)
        return len(data)


def iter_records(data: bytes) -> Iterator[tuple[int, int, bytes]]:
    """Yields (offset, record type word, payload) for every record of a stream.

    Raises ValueError at the first record whose length is odd, below 4 or
    runs past the end of the data, and when the stream does not end with
    ENDLIB (trailing NUL padding after ENDLIB is allowed, as tapes pad blocks).
    """
    pos, end, last = 0, len(data), None
    while pos < end:
        if last == R.ENDLIB:
            if data[pos:].strip(b"\0"):
                raise ValueError(f"data after ENDLIB at byte {pos}")
            return
        if end - pos < 4:
            raise ValueError(f"truncated record header at byte {pos}")
        length, rtype = _HDR.unpack_from(data, pos)
        if length < 4 or length % 2 or pos + length > end:
            raise ValueError(f"bad record length {length} at byte {pos}")
        yield pos, rtype, bytes(data[pos + 4:pos + length])
        last = rtype
        pos += length
    if last != R.ENDLIB:
        raise ValueError("stream does not end with ENDLIB")

"""tests/support/gdswriter.py, the GDSII writer behind the chip generator and
the layout fixtures: record encoding, reference transformations, metadata
text and the record walker's framing checks."""

from __future__ import annotations

import os
import struct
import sys
from fractions import Fraction

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))

import gdswriter as gw  # noqa: E402

R = gw.RecordType


def exact_real8(b):
    value = Fraction(int.from_bytes(b[1:8], "big"), 1 << 56) * Fraction(16) ** ((b[0] & 0x7F) - 64)
    return -value if b[0] & 0x80 else value


@pytest.mark.parametrize("value, hexa", [
    (1.0, "4110000000000000"),
    (0.001, "3e4189374bc6a7f0"),
    (1e-9, "3944b82fa09b5a54"),
    (90.0, "425a000000000000"),
    (-1.5, "c118000000000000"),
    (0.0, "0000000000000000"),
    (1 / 3, None),
    (123456.789, None),
    (2.0 ** -200, None),
])
def test_real8_is_exact(value, hexa):
    data = gw.real8(value)
    assert exact_real8(data) == Fraction(value)
    if hexa:
        assert data.hex() == hexa


def test_real8_refuses_what_the_format_cannot_hold():
    for value in (float("inf"), float("nan"), 1e100):
        with pytest.raises(ValueError):
            gw.real8(value)


def cell_records(lib, name):
    """(type, payload) of the records of one structure, header and name omitted."""
    out, inside = [], False
    for _, rtype, payload in gw.iter_records(lib.to_bytes()):
        if rtype == R.STRNAME:
            inside = payload.rstrip(b"\0").decode() == name
        elif rtype == R.ENDSTR:
            inside = False
        elif inside:
            out.append((rtype, payload))
    return out


def test_references_write_only_the_transformation_they_need():
    lib = gw.Library()
    top = lib.new_cell("top")
    top.add_ref("abc", 10, -20)
    top.add_ref("abc", 1, 2, rotation=90, name="r1", properties=[(5, "x")])
    top.add_ref("abc", 0, 0, mirrored=True, magnification=2.0)
    top.add_array("abc", 2, 3, (0, 0), (200, 0), (0, 300), rotation=180, name="arr")
    recs = cell_records(lib, "top")
    elements, cur = [], None
    for rtype, payload in recs:
        if rtype in (R.SREF, R.AREF):
            cur = [rtype]
        elif rtype == R.ENDEL:
            elements.append(cur)
        else:
            cur.append((rtype, payload))
    plain, turned, mirrored, array = elements
    assert plain == [R.SREF, (R.SNAME, b"abc\0"), (R.XY, struct.pack(">ii", 10, -20))]
    assert turned == [R.SREF, (R.SNAME, b"abc\0"), (R.STRANS, b"\0\0"),
                      (R.ANGLE, gw.real8(90.0)), (R.XY, struct.pack(">ii", 1, 2)),
                      (R.PROPATTR, b"\0\0"), (R.PROPVALUE, b"r1"),
                      (R.PROPATTR, b"\0\x05"), (R.PROPVALUE, b"x\0")]
    assert mirrored[2:4] == [(R.STRANS, b"\x80\0"), (R.MAG, gw.real8(2.0))]
    assert (R.COLROW, struct.pack(">hh", 2, 3)) in array
    assert (R.XY, struct.pack(">6i", 0, 0, 200, 0, 0, 300)) in array
    assert (R.PROPVALUE, b"arr\0") in array


def test_boundaries_are_closed_and_texts_padded():
    lib = gw.Library()
    c = lib.new_cell("c")
    c.add_boundary(1, 0, [(0, 0), (10, 0), (10, 10)])
    c.add_boundary(1, 0, [(0, 0), (10, 0), (10, 10), (0, 0)])
    c.add_text(66, 0, "odd", 5, 6)
    xys = [p for t, p in cell_records(lib, "c") if t == R.XY]
    assert xys[0] == xys[1] == struct.pack(">8i", 0, 0, 10, 0, 10, 10, 0, 0)
    assert (R.STRING, b"odd\0") in cell_records(lib, "c")


def test_metadata_text_and_context_structure():
    lib = gw.Library()
    pad = lib.new_cell("pad_S100x100")
    lib.describe(pad,
                 ports=[gw.Port("o1", 0, 0, 180, "optical", "xs_w500"),
                        gw.Port("e2", -150, 250, 90, "electrical", None)],
                 pins=[gw.Pin("e", (0, 1, 2, 3), "DC")],
                 cross_sections={"xs_w500": 500})
    values = [p.rstrip(b"\0").decode() for t, p in cell_records(lib, gw.CONTEXT_INFO)
              if t == R.PROPVALUE]
    assert values == [
        "moldkit:cross_section:xs_w500')={'width'=>#l500}",
        "moldkit:ports:0')={'name'=>'o1','port_type'=>'optical','trans'=>[trans:r180 0,0],"
        "'cross_section'=>'xs_w500'}",
        "moldkit:ports:1')={'name'=>'e2','port_type'=>'electrical','trans'=>[trans:r90 -150,250]}",
        "moldkit:pins:0')={'name'=>'e','pin_type'=>'DC','ports'=>(#l0,#l1,#l2,#l3)}",
    ]
    assert (R.SNAME, b"pad_S100x100") in cell_records(lib, gw.CONTEXT_INFO)


def test_cells_and_records_refuse_what_a_stream_cannot_hold():
    lib = gw.Library()
    lib.new_cell("a")
    with pytest.raises(ValueError):
        lib.new_cell("a")
    lib.new_cell("a", allow_duplicate=True)
    assert [c.name for c in lib.cells] == ["a", "a"]
    with pytest.raises(ValueError):
        gw.record(R.PROPVALUE, b"x" * 70000)


@pytest.mark.parametrize("damage, message", [
    (lambda d: d[:-4], "ENDLIB"),
    (lambda d: d[:-2], "truncated"),
    (lambda d: d[:6] + b"\x00\x03" + d[8:], "bad record length 3"),
    (lambda d: d[:6] + b"\x00\x02" + d[8:], "bad record length 2"),
    (lambda d: d[:6] + b"\xff\xf0" + d[8:], "bad record length"),
    (lambda d: d + b"\x00\x04\x04\x00", "after ENDLIB"),
])
def test_record_walker_rejects_broken_framing(damage, message):
    data = gw.Library().to_bytes()
    assert list(gw.iter_records(data + b"\0" * 6))[-1][1] == R.ENDLIB  # tape padding is fine
    with pytest.raises(ValueError, match=message):
        list(gw.iter_records(damage(data)))

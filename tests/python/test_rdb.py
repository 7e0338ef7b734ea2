"""Report database filters of the Python module: include_from_rdb,
exclude_from_rdb and filter_rdb."""

import inspect
import xml.etree.ElementTree as ET

import pytest

import _tessik

ITEM = """
  <item>
   <category>{}</category>
   <cell>top</cell>
   <values>
    <value>text: {}</value>
   </values>
  </item>"""

HEAD = """<?xml version="1.0" encoding="utf-8"?>
<report-database>
 <description>LVS Results</description>
 <original-file></original-file>
 <generator>tessik</generator>
 <top-cell>top</top-cell>
 <tags>
 </tags>
 <categories>
  <category>
   <name>LVS</name>
  </category>
 </categories>
 <cells>
  <cell><name>top</name></cell>
 </cells>
 <items>"""

TAIL = """
 </items>
</report-database>
"""

CATEGORIES = [
    "LVS.net",
    "LVS.net.missing_in_layout",
    "LVS.network",
    "LVS.port.mismatch",
    "LVS.net.missing_in_schematic",
]


def document(categories):
    return HEAD + "".join(ITEM.format(c, i) for i, c in enumerate(categories)) + TAIL


def items_of(categories, keep):
    """The document holding only the items (with their original values) kept."""
    return HEAD + "".join(ITEM.format(c, i) for i, c in enumerate(categories) if keep(c)) + TAIL


DOC = document(CATEGORIES)


def test_include_keeps_dot_boundary_matches():
    out = _tessik.include_from_rdb(DOC, ["LVS.net"])
    assert out == items_of(CATEGORIES, lambda c: c.startswith("LVS.net") and c != "LVS.network")
    ET.fromstring(out)


def test_exclude_drops_dot_boundary_matches():
    out = _tessik.exclude_from_rdb(DOC, ["LVS.net", "LVS.port.mismatch"])
    assert out == items_of(CATEGORIES, lambda c: c == "LVS.network")


def test_several_paths_and_exact_category():
    out = _tessik.include_from_rdb(DOC, ("LVS.port", "LVS.network"))
    assert out == items_of(CATEGORIES, lambda c: c in ("LVS.port.mismatch", "LVS.network"))
    # A longer query never matches a shorter category.
    assert _tessik.include_from_rdb(DOC, ["LVS.net.missing"]) == items_of(CATEGORIES, lambda c: False)


def test_empty_path_lists():
    emptied = _tessik.include_from_rdb(DOC, [])
    assert emptied == HEAD + TAIL
    assert "<items>\n </items>" in emptied
    ET.fromstring(emptied)
    assert _tessik.exclude_from_rdb(DOC, []) == DOC


def test_keyword_arguments():
    assert _tessik.include_from_rdb(xml=DOC, paths=["LVS"]) == DOC
    assert _tessik.exclude_from_rdb(xml=DOC, paths=["LVS"]) == HEAD + TAIL
    assert _tessik.filter_rdb(xml=DOC, predicate=lambda c: True) == DOC


@pytest.mark.parametrize(
    "doc",
    [
        "",
        "no items here",
        "<report-database>\n <item><category>LVS</category></item>\n</report-database>\n",
        # "<items>" without "</items>" after it.
        "<report-database>\n <items>\n  <item><category>LVS</category></item>\n",
        " </items>\n <items>\n  <item><category>LVS</category></item>\n",
    ],
)
def test_documents_without_an_items_region_come_back_unchanged(doc):
    calls = []
    assert _tessik.include_from_rdb(doc, []) == doc
    assert _tessik.exclude_from_rdb(doc, ["LVS"]) == doc
    assert _tessik.filter_rdb(doc, lambda c: calls.append(c) or False) == doc
    assert calls == []


def test_item_without_closing_tag_is_copied_unchanged():
    doc = (
        "<items>\n  <item><category>LVS.net</category></item>"
        "\n  <item><category>LVS.port</category></item>"
        "\n  <item><category>LVS.net</category>\n"
        "</items>tail"
    )
    calls = []
    out = _tessik.filter_rdb(doc, lambda c: calls.append(c) or c == "LVS.net")
    assert calls == ["LVS.net", "LVS.port"]
    assert out == (
        "<items>\n  <item><category>LVS.net</category></item>"
        "\n  <item><category>LVS.net</category>\n"
        "</items>tail"
    )


def test_missing_category_tags_give_the_empty_category():
    doc = (
        "<items>"
        "\n<item><cell>a</cell></item>"  # no category at all
        "\n<item><category>LVS.net</item>"  # no closing category tag
        "\n<item></category>LVS<category></item>"  # closing before opening
        "\n<item><category></category></item>"
        "\n<item><category>LVS</category></item>"
        "\n</items>"
    )
    calls = []
    assert _tessik.filter_rdb(doc, lambda c: calls.append(c) or True) == doc
    assert calls == ["", "", "", "", "LVS"]
    assert _tessik.include_from_rdb(doc, [""]) == (
        "<items>"
        "\n<item><cell>a</cell></item>"
        "\n<item><category>LVS.net</item>"
        "\n<item></category>LVS<category></item>"
        "\n<item><category></category></item>"
        "\n</items>"
    )
    assert _tessik.include_from_rdb(doc, ["LVS"]) == (
        "<items>\n<item><category>LVS</category></item>\n</items>"
    )


def test_unclosed_item_runs_to_the_next_closing_tag():
    # The first "</item>" after an "<item>" ends its block, whatever lies between.
    doc = (
        "<items>\n<item><category>A</category>\n<item><category>B</category></item>"
        "\n<item><category>B</category></item>\n</items>"
    )
    calls = []
    out = _tessik.filter_rdb(doc, lambda c: calls.append(c) or c == "B")
    assert calls == ["A", "B"]
    assert out == "<items>\n<item><category>B</category></item>\n</items>"


def test_categories_compare_in_escaped_form():
    doc = document(["a&amp;b", "a&amp;b.c", "a&b"])
    assert _tessik.include_from_rdb(doc, ["a&amp;b"]) == items_of(
        ["a&amp;b", "a&amp;b.c", "a&b"], lambda c: c.startswith("a&amp;b")
    )
    seen = []
    _tessik.filter_rdb(doc, lambda c: seen.append(c) or True)
    assert seen == ["a&amp;b", "a&amp;b.c", "a&b"]


def test_everything_outside_removed_items_is_copied_byte_for_byte():
    doc = (
        "\ufeff<?xml?>\r\n<report-database>\t<description>µm — ✓ <items> twice?</description>"
        "<items>\r\n\t<item>\t<category>keep</category> ünï </item>"
        "\r\n\t<item><category>drop</category></item>"
        "  \r\n</items>\r\n <items>\n<item><category>drop</category></item></items>\n"
    )
    # The region starts at the first "<items>", inside the description.
    out = _tessik.exclude_from_rdb(doc, ["drop"])
    assert out == doc.replace("\r\n\t<item><category>drop</category></item>", "", 1)


def test_predicate_sees_every_category_in_order_and_decides():
    calls = []

    def keep_nets(category):
        calls.append(category)
        return category.startswith("LVS.net.")

    out = _tessik.filter_rdb(DOC, keep_nets)
    assert calls == CATEGORIES
    assert all(type(c) is str for c in calls)
    assert out == items_of(CATEGORIES, lambda c: c.startswith("LVS.net."))


def test_predicate_exception_propagates_unchanged_after_exactly_its_calls():
    class Boom(Exception):
        pass

    raised = Boom("second")
    calls = []

    def predicate(category):
        calls.append(category)
        if len(calls) == 2:
            raise raised
        return True

    with pytest.raises(Boom) as info:
        _tessik.filter_rdb(document(["a", "b", "c"]), predicate)
    assert info.value is raised
    assert calls == ["a", "b"]


def test_predicate_base_exception_propagates():
    class Stop(BaseException):
        pass

    def predicate(category):
        raise Stop()

    with pytest.raises(Stop):
        _tessik.filter_rdb(DOC, predicate)


@pytest.mark.parametrize("result", [1, 0, None, "yes", 1.0, [True]])
def test_non_bool_result_is_a_type_error_and_ends_the_calls(result):
    calls = []

    def predicate(category):
        calls.append(category)
        return result

    with pytest.raises(TypeError):
        _tessik.filter_rdb(document(["a", "b", "c"]), predicate)
    assert calls == ["a"]


def test_numpy_booleans_are_accepted():
    np = pytest.importorskip("numpy")
    out = _tessik.filter_rdb(DOC, lambda c: np.bool_(c == "LVS.network"))
    assert out == items_of(CATEGORIES, lambda c: c == "LVS.network")
    # A NumPy integer is no boolean.
    with pytest.raises(TypeError):
        _tessik.filter_rdb(DOC, lambda c: np.int64(1))


@pytest.mark.parametrize(
    "call",
    [
        lambda: _tessik.include_from_rdb(DOC, "LVS.net"),  # a str is not a sequence of str
        lambda: _tessik.exclude_from_rdb(DOC, "LVS.net"),
        lambda: _tessik.include_from_rdb(DOC, [1]),
        lambda: _tessik.include_from_rdb(DOC, None),
        lambda: _tessik.include_from_rdb(DOC.encode(), ["LVS"]),
        lambda: _tessik.include_from_rdb(None, ["LVS"]),
        lambda: _tessik.include_from_rdb("\ud800", []),  # not encodable as UTF-8
        lambda: _tessik.filter_rdb(DOC, 42),  # not callable
        lambda: _tessik.filter_rdb("no items", None),
        lambda: _tessik.filter_rdb(DOC),
    ],
)
def test_argument_conversion_errors_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "name, params, summary",
    [
        ("include_from_rdb", ["xml", "paths"], "Return a new lyrdb XML with only those item"),
        ("exclude_from_rdb", ["xml", "paths"], "Return a new lyrdb XML with the item blocks"),
        ("filter_rdb", ["xml", "predicate"], "Return a new lyrdb XML keeping only"),
    ],
)
def test_docstrings_and_signatures(name, params, summary):
    f = getattr(_tessik, name)
    # CPython reads the docstring's "name(...)\n--\n\n" head as the text
    # signature and leaves the description in __doc__.
    assert f.__text_signature__ == "(" + ", ".join(params) + ")"
    assert f.__doc__.startswith(summary)
    assert f.__doc__.rstrip().endswith("Filtered lyrdb XML string.")
    sig = inspect.signature(f)
    assert list(sig.parameters) == params
    assert all(
        p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD and p.default is inspect.Parameter.empty
        for p in sig.parameters.values()
    )


def test_filters_are_registered_in_order_before_cli():
    names = [n for n in vars(_tessik) if not n.startswith("__")]
    order = ["include_from_rdb", "exclude_from_rdb", "filter_rdb", "cli"]
    assert [n for n in names if n in order] == order

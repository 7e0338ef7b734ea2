"""The type stubs shipped with the package agree with the module they describe."""

import ast
import inspect
import pathlib

import _tessik
import tessik

PACKAGE = pathlib.Path(tessik.__file__).parent


def stub_functions():
    tree = ast.parse((PACKAGE / "__init__.pyi").read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_package_is_marked_typed():
    assert (PACKAGE / "py.typed").is_file()


def test_every_function_is_stubbed_with_its_parameters_and_defaults():
    stubs = stub_functions()
    module = {n for n in vars(_tessik) if callable(getattr(_tessik, n)) and not n.startswith("_")}
    assert set(stubs) == module
    for name in sorted(module):
        params = list(inspect.signature(getattr(_tessik, name)).parameters.values())
        args = stubs[name].args
        assert [p.name for p in params] == [a.arg for a in args.args], name
        defaults = [ast.literal_eval(d) for d in args.defaults]
        # extract_netlist shows its default tolerance as "..." in the text signature.
        expected = [1 if p.default is Ellipsis else p.default
                    for p in params if p.default is not inspect.Parameter.empty]
        assert defaults == expected, name
        assert stubs[name].returns is not None, name

"""What the installed package ships: the version from the top-level CMakeLists.txt, its type information,
and a stub that names what the extension has."""
import ast
import re
from importlib import resources

import xmplayer
from conftest import TOP
from xmplayer import _core


def test_version_is_the_projects():
    found = re.search(r"project\(\s*xmplayer\s+VERSION\s+([0-9.]+)", (TOP / "CMakeLists.txt").read_text())
    assert xmplayer.__version__ == found.group(1)
    # The compiled library says the same (its header's version string), or one of the two is stale.
    assert xmplayer.library_version == xmplayer.__version__


def test_the_stub_names_what_the_extension_has():
    package = resources.files("xmplayer")
    assert package.joinpath("py.typed").is_file()
    stub = ast.parse(package.joinpath("_core.pyi").read_text())
    names = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    names |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    assert names == {name for name in dir(_core) if not name.startswith("_")}
    for node in stub.body:
        if isinstance(node, ast.ClassDef):
            declared = {item.name for item in node.body if isinstance(item, ast.FunctionDef)} - {"__init__"}
            actual = {name for name in dir(getattr(_core, node.name)) if not name.startswith("_")}
            assert declared == actual, node.name

"""Builds xmplayer._core with CMake (CMakeLists.txt beside this file), the library compiled into it.

The version is the library's: the `project(xmplayer VERSION x.y.z` line of the repository's top-level
CMakeLists.txt, read here at build time, so that it is written in one place only.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
TOP = HERE.parent


def library_version() -> str:
    text = (TOP / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*xmplayer\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if not found:
        raise RuntimeError(f"no `project(xmplayer VERSION ...)` line in {TOP / 'CMakeLists.txt'}")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        import pybind11

        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        output = build / "out"
        configure = [
            "cmake", "-S", str(HERE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            f"-DXMPLAYER_PYTHON_OUTPUT_DIR={output}",
        ]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_core", "-j", jobs], check=True)
        # pybind11 names the file for the interpreter it was configured with, as setuptools does.
        built = output / target.name
        if not built.exists():
            raise RuntimeError(f"CMake did not write {built}: {sorted(p.name for p in output.glob('*'))}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=library_version(),
    ext_modules=[CMakeExtension("xmplayer._core")],
    cmdclass={"build_ext": CMakeBuild},
)

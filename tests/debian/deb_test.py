#!/usr/bin/env python3
"""The Debian packages as a user gets them: built by scripts/deb, checked with lintian, unpacked into a
scratch root (dpkg -x), and used from there.

  - lintian finds no error and no warning (what it may not say is overridden in debian/, with the reason);
  - each package holds its files: the shared library, the development files with the examples, the
    programs with their pages and completion;
  - examples/render.c, as libxmplayer-dev installs it, builds through pkg-config and through the CMake
    package (shared, and static through CMake), and renders what the build's own xmtool renders;
  - the installed xmtool says the project's version and renders the same, the installed xmplayer plays its
    song, and man -l reads the installed pages.

scripts/test runs it once, after the plain build (whose xmtool gives the reference render).
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "package"))
from package_test import check_linkage, check_render, fail, run  # noqa: E402


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as cmake:
        return re.search(r"^project\(xmplayer\s+VERSION\s+([0-9.]+)", cmake.read(), re.M).group(1)


def multiarch():
    return subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()


def packages(out):
    """The .deb files by package name, and the .changes file (the debug symbols' packages are left to
    lintian)."""
    debs = {os.path.basename(path).split("_")[0]: path for path in glob.glob(os.path.join(out, "*.deb"))}
    debs = {name: path for name, path in debs.items() if not name.endswith("-dbgsym")}
    changes = glob.glob(os.path.join(out, "*.changes"))
    if sorted(debs) != ["libxmplayer-dev", "libxmplayer1", "xmplayer"] or len(changes) != 1:
        fail("scripts/deb made %s and %s" % (sorted(debs), changes))
    return debs, changes[0]


def check_lintian(changes):
    # -I shows the informational tags in the log too; overridden tags are counted, not shown.
    result = run(["lintian", "-I", "--fail-on", "error,warning", changes], check=False)
    if result.returncode != 0:
        fail("lintian reports errors or warnings (above)")


def check_contents(debs, arch):
    """Every package holds what it is for, and nothing of another's."""
    lib = "usr/lib/%s" % arch
    expected = {
        "libxmplayer1": [lib + "/libxmplayer.so.1", lib + "/libxmplayer.so.1.0.0",
                         "usr/share/doc/libxmplayer1/copyright"],
        "libxmplayer-dev": ["usr/include/xmplayer/xmplayer.h", "usr/include/xmplayer/xmplayer_version.h",
                            lib + "/libxmplayer.a", lib + "/libxmplayer.so", lib + "/pkgconfig/xmplayer.pc",
                            lib + "/cmake/xmplayer/xmplayer-config.cmake",
                            lib + "/cmake/xmplayer/xmplayer-config-version.cmake",
                            "usr/share/doc/libxmplayer-dev/examples/render.c",
                            "usr/share/doc/libxmplayer-dev/examples/CMakeLists.txt",
                            "usr/share/doc/libxmplayer-dev/examples/Makefile",
                            "usr/share/doc/libxmplayer-dev/examples/sdl_song.h",
                            "usr/share/man/man3/xmplayer_create.3.gz", "usr/share/man/man3/xmplayer_destroy.3.gz"],
        "xmplayer": ["usr/bin/xmplayer", "usr/bin/xmtool", "usr/share/man/man1/xmplayer.1.gz",
                     "usr/share/man/man1/xmtool.1.gz", "usr/share/bash-completion/completions/xmtool"],
    }
    contents = {}
    for name, deb in debs.items():
        listing = subprocess.run(["dpkg-deb", "--contents", deb], stdout=subprocess.PIPE, text=True,
                                 check=True).stdout
        contents[name] = {re.sub(r"^\./", "", line.split()[5]).rstrip("/") for line in listing.splitlines()}
    for name, files in expected.items():
        missing = [path for path in files if path not in contents[name]]
        if missing:
            fail("%s lacks %s" % (name, ", ".join(missing)))
        for other, other_files in contents.items():
            strays = sorted(set(files) & other_files) if other != name else []
            if strays:
                fail("%s holds %s, which belongs to %s" % (other, ", ".join(strays), name))
    print("the packages hold their files")


def build_and_run_examples(args, root, arch, work):
    """render.c from the installed examples, through pkg-config and the CMake package, against the root."""
    examples = os.path.join(root, "usr/share/doc/libxmplayer-dev/examples")
    libdir = os.path.join(root, "usr/lib", arch)
    env = dict(os.environ)
    env["PKG_CONFIG_PATH"] = os.path.join(libdir, "pkgconfig")
    env["LD_LIBRARY_PATH"] = libdir
    # xmplayer.pc finds its prefix from where it lies, so the root's files are named, not the system's.
    cflags = subprocess.run(["pkg-config", "--cflags", "xmplayer"], env=env, stdout=subprocess.PIPE, text=True,
                            check=True).stdout.split()
    includes = [os.path.normpath(flag[2:]) for flag in cflags if flag.startswith("-I")]
    if os.path.join(root, "usr/include") not in includes:
        fail("pkg-config --cflags xmplayer gives %s, without the scratch root's include folder" % cflags)

    builds = []
    target = os.path.join(work, "pkgconfig", "render")
    os.makedirs(os.path.dirname(target))
    run(["make", "-C", examples, "O=" + os.path.dirname(target), "CFLAGS=-O2 -Wall -Wextra -Werror -pedantic",
         target], env=env)
    builds.append(("pkg-config", target, True))
    for kind, static in (("cmake", False), ("cmake-static", True)):
        build = os.path.join(work, kind)
        run(["cmake", "-S", examples, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_PREFIX_PATH=" + os.path.join(root, "usr"), "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror",
             "-DXMPLAYER_EXAMPLES_STATIC=" + ("ON" if static else "OFF")], env=env)
        run(["cmake", "--build", build, "--target", "render"], env=env)
        builds.append((kind, os.path.join(build, "render"), not static))
    for kind, render, shared in builds:
        check_linkage(render, shared=shared)
        print("render built through %s:" % kind)
        check_render(args, render, os.path.dirname(render), env=env)


def check_programs(args, root, work):
    xmtool = os.path.join(root, "usr/bin/xmtool")
    version = run([xmtool, "--version"]).stdout
    if version != "xmtool %s\n" % project_version():
        fail("xmtool --version says %r; the project is at %s" % (version, project_version()))
    # The installed xmtool, built with Debian's flags, renders what the build's own does.
    check_render(args, xmtool_as_render(xmtool, work), work)

    env = dict(os.environ, XMPLAYER_AUDIO="null")
    played = subprocess.run([os.path.join(root, "usr/bin/xmplayer")], input=b"\033", env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    if played.returncode != 0 or b"Playing song" not in played.stdout:
        fail("the installed xmplayer: status %d, %r" % (played.returncode, played.stdout[-300:]))

    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    for page, name in (("xmtool.1.gz", "xmtool - play, render and describe XM modules"),
                       ("xmplayer.1.gz", "xmplayer - play the XM module built into the program")):
        shown = subprocess.run(["man", "-l", "-P", "cat", os.path.join(root, "usr/share/man/man1", page)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if shown.returncode != 0 or name not in shown.stdout or "MIT license" not in re.sub(r"\s+", " ", shown.stdout):
            fail("man -l %s: status %d, stderr %r" % (page, shown.returncode, shown.stderr))
    print("xmtool %s, xmplayer plays, man -l reads both pages" % project_version())


def xmtool_as_render(xmtool, work):
    """A program with the render example's arguments (IN OUT SECONDS) that runs the installed xmtool."""
    wrapper = os.path.join(work, "xmtool-render")
    with open(wrapper, "w") as script:
        script.write('#!/bin/sh\nexec "%s" render "$1" --raw --seconds "$3" -o "$2"\n' % xmtool)
    os.chmod(wrapper, 0o755)
    return wrapper


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--xmtool", default=os.path.join(TOP, "build", "bin", "xmtool"),
                        help="the build's xmtool, for the reference render")
    parser.add_argument("--song", default=os.path.join(TOP, "assets", "song.xm"))
    parser.add_argument("--out", default=os.path.join(TOP, "build-deb"), help="where scripts/deb puts the packages")
    args = parser.parse_args()

    # Its output as it comes: the build takes a few minutes.
    if subprocess.run([os.path.join(TOP, "scripts", "deb"), args.out]).returncode != 0:
        fail("scripts/deb failed")
    debs, changes = packages(args.out)
    check_lintian(changes)
    arch = multiarch()
    check_contents(debs, arch)

    scratch = tempfile.mkdtemp(prefix="xmplayer-deb-")
    try:
        root = os.path.join(scratch, "root")
        for deb in debs.values():
            run(["dpkg", "-x", deb, root])
        build_and_run_examples(args, root, arch, os.path.join(scratch, "examples"))
        check_programs(args, root, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()

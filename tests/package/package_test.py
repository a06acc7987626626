#!/usr/bin/env python3
"""The library as other projects get it: installed, then used through its CMake package and pkg-config.

One subcommand per test (tests/package/CMakeLists.txt registers them):
  install       configures the library alone (XMPLAYER_LIBRARY_ONLY) with the given options, builds it,
                installs it into a prefix and checks what was installed
  subproject    the same from a parent project that adds the source tree with add_subdirectory(), then
                installs the parent (which installs only the library)
  exports       the shared library exports exactly the header's functions; the static archive defines
                nothing outside the C interface and the library's namespace
  c99           the installed header in strict C99 (and the render example with it)
  cmake         the examples built through find_package(xmplayer), then run
  pkgconfig     the examples built with their Makefile through pkg-config, then run
  cxx-host      a C++ program with names of its own linked with the static library
  sdl-play      the SDL example played headless (SDL_AUDIODRIVER=dummy) and quit by key, by the end of its
                input and by --seconds, and on a terminal, which it puts back
  render-tree   the render example of the parent project of `subproject`, run

Every run of an example that renders is checked against the offline renderer of the build (xmtool render:
see reference_render).
"""
import argparse
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time

SECONDS = 2
RATE = 44100


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(command, cwd=None, env=None, check=True):
    """Runs a command with its output shown; a failure ends the test."""
    print("+ " + " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    if result.stdout:
        print(result.stdout, end="", flush=True)
    if check and result.returncode != 0:
        fail("%s exited with status %d" % (os.path.basename(command[0]), result.returncode))
    return result


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def pkg_config_env(prefix):
    env = dict(os.environ)
    env["PKG_CONFIG_PATH"] = os.path.join(prefix, "lib", "pkgconfig")
    return env


def needed_libraries(program):
    output = subprocess.run(["readelf", "-d", program], stdout=subprocess.PIPE, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", output)


def check_linkage(program, shared):
    needed = needed_libraries(program)
    linked = any(name.startswith("libxmplayer.so") for name in needed)
    if shared and "libxmplayer.so.1" not in needed:
        fail("%s does not load libxmplayer.so.1 (it needs %s)" % (program, ", ".join(needed)))
    if not shared and linked:
        fail("%s was to be linked with the static library, but loads %s" % (program, ", ".join(needed)))


# ---- Installing ----

def cmake_configure_build(args, source, build, options):
    command = [args.cmake, "-S", source, "-B", build, "-G", args.generator]
    if args.make_program:
        command.append("-DCMAKE_MAKE_PROGRAM=" + args.make_program)
    run(command + options)


def check_installed(prefix, shared, alsa, sdl):
    """The files of the package, the shared library's name and links, whether ALSA and SDL2 are in the
    library, and that the package files name ALSA when it is and SDL2 never."""
    lib = os.path.join(prefix, "lib")
    expected = ["include/xmplayer/xmplayer.h", "include/xmplayer/xmplayer_version.h", "lib/libxmplayer.a",
                "lib/pkgconfig/xmplayer.pc", "lib/cmake/xmplayer/xmplayer-config.cmake",
                "lib/cmake/xmplayer/xmplayer-config-version.cmake",
                "share/man/man3/xmplayer_create.3", "share/man/man3/xmplayer_destroy.3"]
    if shared:
        expected += ["lib/libxmplayer.so.1.0.0", "lib/libxmplayer.so.1", "lib/libxmplayer.so"]
    missing = [name for name in expected if not os.path.exists(os.path.join(prefix, name))]
    if missing:
        fail("not installed: " + ", ".join(missing))
    installed = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                       for folder, _, names in os.walk(prefix) for name in names)
    print("installed:\n  " + "\n  ".join(installed))
    if not shared and any(".so" in name for name in installed):
        fail("a shared library was installed by a build without one")
    if shared:
        if os.readlink(os.path.join(lib, "libxmplayer.so")) != "libxmplayer.so.1":
            fail("libxmplayer.so does not link to libxmplayer.so.1")
        if os.readlink(os.path.join(lib, "libxmplayer.so.1")) != "libxmplayer.so.1.0.0":
            fail("libxmplayer.so.1 does not link to libxmplayer.so.1.0.0")
        dynamic = subprocess.run(["readelf", "-d", os.path.join(lib, "libxmplayer.so.1.0.0")],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
        if "Library soname: [libxmplayer.so.1]" not in dynamic:
            fail("the shared library's soname is not libxmplayer.so.1")
        needed = needed_libraries(os.path.join(lib, "libxmplayer.so"))
        # The SDL backend loads libSDL2 when its device first opens: the library never needs it.
        for library, wanted in (("libasound", alsa), ("libSDL2", False)):
            uses = any(name.startswith(library) for name in needed)
            if uses != wanted:
                fail("the shared library %s %s" % ("needs" if uses else "does not need", library))
    undefined = subprocess.run(["nm", "-u", os.path.join(lib, "libxmplayer.a")], stdout=subprocess.PIPE,
                               text=True, check=True).stdout
    with open(os.path.join(lib, "pkgconfig", "xmplayer.pc")) as pc:
        requires = re.search(r"^Requires\.private:(.*)$", pc.read(), re.M)
    requires = re.findall(r"[\w.+-]+", requires.group(1)) if requires else []
    with open(os.path.join(lib, "cmake", "xmplayer", "xmplayer-config.cmake")) as config:
        config_text = config.read()
    # The SDL backend is in the archive when it loads libraries at run time; it calls no SDL function
    # directly, so neither package file names SDL2.
    undefined_names = set(re.findall(r"\bU (\w+)", undefined))
    if ("dlopen" in undefined_names) != sdl or "SDL_OpenAudioDevice" in undefined_names:
        fail("the static library %s the SDL backend, or links SDL2" % ("has" if not sdl else "lacks"))
    for backend, symbol, package, config_package, wanted in (("ALSA", "snd_pcm_open", "alsa", "ALSA", alsa),
                                                             ("SDL2", None, "sdl2", "SDL2", False)):
        if symbol and (symbol in undefined) != wanted:
            fail("the static library %s the %s backend" % ("has" if not wanted else "lacks", backend))
        # The static library's dependency, for pkg-config --static and for the CMake package.
        if (package in requires) != wanted:
            fail("xmplayer.pc %s %s in Requires.private" % ("names" if not wanted else "does not name", package))
        looked_up = re.search(r"if\(ON\)\s*find_package\(%s\b" % config_package, config_text) is not None
        if looked_up != wanted:
            fail("the CMake package %s %s" % ("looks for" if looked_up else "does not look for", config_package))


def check_library_only_cache(build):
    """A build of the library alone looks up none of the programs' and tests' dependencies."""
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        entries = [line.split(":")[0] for line in cache if re.match(r"[A-Za-z_]", line)]
    looked_up = [entry for entry in entries if re.match(r"(GTest|GTEST|CLI11|XMTOOL_CLI11|SNDFILE|Python3|PKG_CONFIG)", entry)]
    if looked_up:
        fail("the library-only build looked up: " + ", ".join(looked_up))


def command_install(args):
    build = fresh(os.path.join(args.work, "build"))
    shutil.rmtree(args.prefix, ignore_errors=True)
    options = ["-DXMPLAYER_LIBRARY_ONLY=ON", "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_INSTALL_PREFIX=" + args.prefix,
               "-DCMAKE_INSTALL_LIBDIR=lib", "-DXMPLAYER_ALSA=" + ("ON" if args.alsa else "OFF"),
               "-DXMPLAYER_SDL=" + ("ON" if args.sdl else "OFF"),
               "-DXMPLAYER_SHARED=" + ("ON" if args.shared else "OFF")]
    if args.cxx:
        options.append("-DCMAKE_CXX_COMPILER=" + args.cxx)
    cmake_configure_build(args, args.source, build, options)
    run([args.cmake, "--build", build, "-j", str(args.jobs)])
    run([args.cmake, "--install", build])
    check_library_only_cache(build)
    check_installed(args.prefix, args.shared, args.alsa, args.sdl)


def command_subproject(args):
    """The parent (tests/package/parent) adds the library with add_subdirectory(); only the library's
    static archive is built here, and installed: the parent's own program is built by render-tree."""
    build = fresh(os.path.join(args.work, "build"))
    shutil.rmtree(args.prefix, ignore_errors=True)
    options = ["-DXMPLAYER_SOURCE_DIR=" + args.source, "-DCMAKE_BUILD_TYPE=Release",
               "-DCMAKE_INSTALL_PREFIX=" + args.prefix, "-DCMAKE_INSTALL_LIBDIR=lib"]
    if args.cxx:
        options.append("-DCMAKE_CXX_COMPILER=" + args.cxx)
    cmake_configure_build(args, os.path.join(args.here, "parent"), build, options)
    run([args.cmake, "--build", build, "--target", "xmplayer_static", "-j", str(args.jobs)])
    run([args.cmake, "--install", build])
    check_library_only_cache(build)
    check_installed(args.prefix, shared=False, alsa=True, sdl=True)


# ---- What the libraries define ----

def header_functions(prefix):
    with open(os.path.join(prefix, "include", "xmplayer", "xmplayer.h")) as header:
        text = header.read()
    functions = set(re.findall(r"XMPLAYER_API\b[^;(]*?\b(xmplayer_\w+)\s*\(", text))
    # The calls the header wraps for its callers and the library keeps as functions for programs built
    # against its first version.
    for kept in re.findall(r"#ifndef XMPLAYER_BUILDING_LIBRARY\n(.*?)#endif", text, re.S):
        functions |= set(re.findall(r"static inline [^;(]*?\b(xmplayer_\w+)\s*\(", kept))
    if len(functions) < 10:
        fail("the header's functions were not found (%d)" % len(functions))
    return functions


def demangle(names):
    if not names:
        return []
    output = subprocess.run(["c++filt"], input="\n".join(names) + "\n", stdout=subprocess.PIPE, text=True,
                            check=True).stdout
    return output.splitlines()


def command_exports(args):
    functions = header_functions(args.prefix)
    lib = os.path.join(args.prefix, "lib")
    problems = []

    output = subprocess.run(["nm", "-D", "--defined-only", os.path.join(lib, "libxmplayer.so")],
                            stdout=subprocess.PIPE, text=True, check=True).stdout
    exported = {line.split()[-1] for line in output.splitlines() if line.strip()}
    for name in sorted(functions - exported):
        problems.append("the shared library does not export " + name)
    for name in sorted(exported - functions):
        problems.append("the shared library exports %s, which is not in the header" % name)

    # Every external name of the archive is also a name in the host program that links it: only the C
    # interface's own, the library's namespace and the standard library's template instances may be there.
    output = subprocess.run(["nm", "-g", "--defined-only", os.path.join(lib, "libxmplayer.a")],
                            stdout=subprocess.PIPE, text=True, check=True).stdout
    symbols = [line.split()[-1] for line in output.splitlines() if len(line.split()) == 3]
    defined = set(symbols)
    for name in sorted(functions - defined):
        problems.append("the static library does not define " + name)
    # Mangled names say where a name lives: after the marks of special names (vtables, type data, guard
    # variables) and of local entities comes N and the first scope, or St for std.
    own = re.compile(r"_Z(?:T[VISTHW]|GV)?Z?(?:N[rVKRO]*)?(?:St|S[absiod]|9__gnu_cxx|%d%s)"
                     % (len(args.namespace), re.escape(args.namespace)))
    compiler_made = {"DW.ref.__gxx_personality_v0"}
    for name, readable in zip(symbols, demangle(symbols)):
        if name not in functions and name not in compiler_made and not own.match(name):
            problems.append("the static library defines %s outside the C interface and namespace %s"
                            % (readable, args.namespace))
    if problems:
        fail("\n  ".join([""] + sorted(set(problems))))
    print("%d functions exported; the archive defines %d external names, all its own" % (len(exported),
                                                                                          len(defined)))


# ---- The examples ----

def reference_render(args, work):
    """Two seconds of the song as every render example must write them: xmtool render's frames. Both use
    the normal stereo orientation (panning 0 on the left) by default."""
    reference = os.path.join(work, "reference.raw")
    run([args.xmtool, "render", args.song, "--raw", "--seconds", str(SECONDS), "-o", reference])
    with open(reference, "rb") as source:
        data = source.read()
    if len(data) != SECONDS * RATE * 4:
        fail("the reference render has %d bytes" % len(data))
    return data


def render_bytes(render, arguments, work, env=None):
    output = os.path.join(work, "out.raw")
    if os.path.exists(output):
        os.remove(output)
    result = subprocess.run([render] + arguments[:1] + [output] + arguments[1:], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        fail("render %s: status %d: %s" % (" ".join(arguments), result.returncode, result.stderr.strip()))
    with open(output, "rb") as source:
        return source.read()


def check_render(args, render, work, env=None, thorough=False):
    reference = reference_render(args, work)
    if render_bytes(render, [args.song, str(SECONDS)], work, env) != reference:
        fail("render's two seconds differ from xmtool render's (left and right exchanged)")
    print("render: %d bytes, the same as xmtool render's (left and right exchanged)" % len(reference))
    if not thorough:
        return

    # The frames do not depend on how many are asked for at a time, at another rate too.
    frames = int(1.5 * 48000)
    outputs = {chunk: render_bytes(render, [args.song, "1.5", "48000", str(chunk)], work, env)
               for chunk in (4096, 1000, 1)}
    if len(outputs[4096]) != frames * 4:
        fail("render 1.5 s at 48000 Hz wrote %d bytes, not %d" % (len(outputs[4096]), frames * 4))
    if not any(outputs[4096]):
        fail("render 1.5 s at 48000 Hz wrote silence")
    for chunk in (1000, 1):
        if outputs[chunk] != outputs[4096]:
            fail("render in chunks of %d frames differs from chunks of 4096" % chunk)

    # Failures: the load error's words with status 1, bad arguments with the usage and status 2.
    not_module = os.path.join(work, "notes.txt")
    with open(not_module, "w") as notes:
        notes.write("not a module at all, just some text that is long enough to be read\n")
    output = os.path.join(work, "unwritten.raw")
    cases = [
        ([not_module, output, "1"], 1, "notes.txt: "),
        ([os.path.join(work, "missing.xm"), output, "1"], 1, "missing.xm: "),
        ([], 2, "usage: "),
        ([args.song, output], 2, "usage: "),
        ([args.song, output, "two"], 2, "usage: "),
        ([args.song, output, "-1"], 2, "usage: "),
        ([args.song, output, "1", "7999"], 2, "usage: "),
        ([args.song, output, "1", "44100", "0"], 2, "usage: "),
        ([args.song, output, "1", "44100", "512", "extra"], 2, "usage: "),
    ]
    for arguments, status, words in cases:
        result = subprocess.run([render] + arguments, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        if result.returncode != status or words not in result.stderr:
            fail("render %s: status %d, stderr %r; expected status %d and %r" % (
                " ".join(arguments), result.returncode, result.stderr, status, words))
        if status == 1 and len(result.stderr.strip()) <= len(words) + len(os.path.dirname(arguments[0])) + 1:
            fail("render %s: no reason given: %r" % (" ".join(arguments), result.stderr))
        if os.path.exists(output):
            fail("render %s left an output file" % " ".join(arguments))
    print("render: chunk sizes, rates and %d failure cases as expected" % len(cases))


def command_cmake(args):
    work = fresh(args.work)
    build = os.path.join(work, "build")
    cmake_configure_build(args, os.path.join(args.source, "examples"), build, [
        "-DCMAKE_PREFIX_PATH=" + args.prefix, "-DCMAKE_BUILD_TYPE=Release",
        "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror", "-DXMPLAYER_EXAMPLES_STATIC=" + ("ON" if args.static else "OFF")])
    run([args.cmake, "--build", build, "--target", "render", "-j", str(args.jobs)])
    render = os.path.join(build, "render")
    check_linkage(render, shared=args.shared_expected)
    check_render(args, render, work, thorough=args.thorough)


def command_pkgconfig(args):
    work = fresh(args.work)
    env = pkg_config_env(args.prefix)
    if args.shared_expected:
        env["LD_LIBRARY_PATH"] = os.path.join(args.prefix, "lib")
    target = os.path.join(work, "render")
    run([args.make or "make", "-C", os.path.join(args.source, "examples"), "O=" + work,
         "CFLAGS=-O2 -Wall -Wextra -Werror -pedantic"] + (["STATIC=1"] if args.static else []) + [target], env=env)
    check_linkage(target, shared=args.shared_expected)
    check_render(args, target, work, env=env)


def command_render_tree(args):
    build = os.path.join(args.work, "build")
    run([args.cmake, "--build", build, "-j", str(args.jobs)])
    render = os.path.join(build, "render")
    check_linkage(render, shared=False)
    check_render(args, render, fresh(os.path.join(args.work, "run")))


def command_c99(args):
    work = fresh(args.work)
    env = pkg_config_env(args.prefix)
    cflags = subprocess.run(["pkg-config", "--cflags", "xmplayer"], env=env, stdout=subprocess.PIPE, text=True,
                            check=True).stdout.split()
    strict = ["-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic", "-Wstrict-prototypes"]
    for source in (os.path.join(args.here, "header_c99.c"), os.path.join(args.source, "examples", "render.c")):
        run([args.cc, "-c"] + strict + cflags + ["-o", os.path.join(work, os.path.basename(source) + ".o"), source])
    # In C++ too, where it is included inside the host's own code.
    run([args.cxx or "c++", "-x", "c++", "-std=c++17", "-Wall", "-Wextra", "-Werror", "-pedantic", "-fsyntax-only"]
        + cflags + [os.path.join(args.here, "header_c99.c")])

    # The header's version is the package's.
    version = subprocess.run(["pkg-config", "--modversion", "xmplayer"], env=env, stdout=subprocess.PIPE,
                             text=True, check=True).stdout.strip()
    macros = subprocess.run([args.cc, "-std=c99", "-E", "-dM"] + cflags + ["-"], input="#include <xmplayer/xmplayer.h>\n",
                            stdout=subprocess.PIPE, text=True, check=True).stdout
    defined = dict(re.findall(r"#define (XMPLAYER_VERSION_\w+) (.*)", macros))
    header_version = "%s.%s.%s" % (defined.get("XMPLAYER_VERSION_MAJOR"), defined.get("XMPLAYER_VERSION_MINOR"),
                                   defined.get("XMPLAYER_VERSION_PATCH"))
    if header_version != version or defined.get("XMPLAYER_VERSION_STRING") != '"%s"' % version:
        fail("the header says version %s (%s), the package %s" % (header_version,
                                                                  defined.get("XMPLAYER_VERSION_STRING"), version))
    print("the header is strict C99 and C++, version %s as the package" % version)


def command_cxx_host(args):
    work = fresh(args.work)
    build = os.path.join(work, "build")
    cmake_configure_build(args, os.path.join(args.here, "cxx_host"), build, [
        "-DCMAKE_PREFIX_PATH=" + args.prefix, "-DCMAKE_BUILD_TYPE=Release"]
        + (["-DCMAKE_CXX_COMPILER=" + args.cxx] if args.cxx else []))
    run([args.cmake, "--build", build, "-j", str(args.jobs)])
    host = os.path.join(build, "cxx_host")
    check_linkage(host, shared=False)
    run([host, args.song])


# ---- The SDL example ----

STATUS = re.compile(rb"order +(\d+) +row +(\d+) +time +(\d+\.\d\d) s")


class Player:
    """sdl_play running headless, its output collected as it comes."""

    def __init__(self, program, song, options=(), stdin=subprocess.PIPE):
        env = dict(os.environ)
        env["SDL_AUDIODRIVER"] = "dummy"
        self.process = subprocess.Popen([program] + list(options) + [song], stdin=stdin,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.output = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            data = self.process.stdout.read1(4096)
            if not data:
                return
            with self.lock:
                self.output += data

    def times(self):
        with self.lock:
            return [float(match.group(3)) for match in STATUS.finditer(self.output)]

    def wait_for_music(self, seconds, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            times = self.times()
            if times and times[-1] >= seconds:
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        fail("sdl_play: the music did not reach %.1f s within %d s; output %r, stderr %r" % (
            seconds, timeout, self.output[-300:], self.process.stderr.read()))

    def finish(self, timeout):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            fail("sdl_play did not end within %d s" % timeout)
        self.reader.join(2)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process.stdin and not self.process.stdin.closed:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass


def check_game_music(args, program):
    """game_music headless for a second of the song: the cells of its cue effect printed as they play (the
    song's first row sets the speed and tempo with F on channels 0 and 1), and bad arguments refused."""
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="dummy")
    result = subprocess.run([program, "--cue", "F", "--seconds", "1", args.song], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
    cues = re.findall(r"cue: order (\d+) row (\d+) channel (\d+) param ([0-9A-F]{2})", result.stdout)
    if result.returncode != 0 or cues[:2] != [("0", "0", "0", "64"), ("0", "0", "1", "06")]:
        fail("game_music --cue F: status %d, cues %r; output %r, stderr %r" % (
            result.returncode, cues, result.stdout[-300:], result.stderr))
    for arguments in (["--cue", "ZZ", args.song], ["--note", "97", args.song], ["--instrument", "0", args.song], []):
        refused = subprocess.run([program] + arguments, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, timeout=30)
        if refused.returncode != 2 or "usage: " not in refused.stderr:
            fail("game_music %s: status %d, stderr %r" % (" ".join(arguments), refused.returncode, refused.stderr))
    print("game_music: %d cues in a second of the song, bad arguments refused" % len(cues))


def command_sdl_play(args):
    work = fresh(args.work)
    build = os.path.join(work, "build")
    cmake_configure_build(args, os.path.join(args.source, "examples"), build, [
        "-DCMAKE_PREFIX_PATH=" + args.prefix, "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror"])
    program = os.path.join(build, "sdl_play")
    run([args.cmake, "--build", build, "--target", "sdl_play", "game_music", "-j", str(args.jobs)])
    check_game_music(args, os.path.join(build, "game_music"))

    # How it ends: by q and by a lone ESC with its input still open, by the end of its input (once the music
    # has started), by --seconds with its input open and untouched.
    cases = [("q", [], b"q", False), ("ESC", [], b"\x1b", False), ("the end of input", [], b"", True),
             ("--seconds 0.5", ["--seconds", "0.5"], None, False)]
    for name, options, keys, close_input in cases:
        player = Player(program, args.song, options)
        try:
            if keys is not None:
                player.wait_for_music(1.0, timeout=15)
                player.process.stdin.write(keys)
                player.process.stdin.flush()
            if close_input:
                player.process.stdin.close()
            status = player.finish(timeout=5)
            times = player.times()
            stderr = player.process.stderr.read().decode(errors="replace")
        finally:
            player.stop()
        if status != 0:
            fail("sdl_play ended by %s with status %d: %s" % (name, status, stderr))
        if not times or times != sorted(times):
            fail("sdl_play ended by %s: the status lines' times do not advance: %s" % (name, times))
        # The song clock counts whole milliseconds of each mixing run, a little slower than the frames.
        if keys is None and not 0.45 <= times[-1] < 1.5:
            fail("sdl_play --seconds 0.5 ended at %.2f s of music" % times[-1])
        print("sdl_play ended by %s after %.2f s of music, %d status lines" % (name, times[-1], len(times)))

    # On a terminal: single unechoed keys while it plays, the terminal as it was once it has ended.
    controller, terminal = pty.openpty()
    before = termios.tcgetattr(terminal)
    player = Player(program, args.song, stdin=terminal)
    try:
        player.wait_for_music(1.0, timeout=15)
        playing = termios.tcgetattr(terminal)
        os.write(controller, b"q")
        status = player.finish(timeout=5)
        after = termios.tcgetattr(terminal)
    finally:
        player.stop()
        os.close(controller)
        os.close(terminal)
    key_mode = termios.ICANON | termios.ECHO
    if playing[3] & key_mode:
        fail("sdl_play on a terminal reads keys by lines or echoes them")
    if status != 0 or after != before:
        fail("sdl_play on a terminal ended with status %d and the terminal %s" % (
            status, "as it was" if after == before else "changed"))
    print("sdl_play on a terminal: single keys while playing, the terminal put back")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["install", "subproject", "exports", "c99", "cmake", "pkgconfig",
                                            "cxx-host", "sdl-play", "render-tree"])
    parser.add_argument("--source", required=True, help="the project's source tree")
    parser.add_argument("--prefix", required=True, help="the installed package")
    parser.add_argument("--work", default=None, help="this test's own folder")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--make-program", default="")
    parser.add_argument("--cxx", default="", help="the C++ compiler of the library's build")
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"), help="the C compiler of the C99 check")
    parser.add_argument("--make", default="make")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--song", default="", help="the XM module the examples play")
    parser.add_argument("--xmtool", default="", help="xmtool of the build, for the reference render")
    parser.add_argument("--namespace", default="xmplayer", help="the namespace of the library's C++ code")
    parser.add_argument("--alsa", action="store_true", help="install: build the ALSA backend")
    parser.add_argument("--sdl", action="store_true", help="install: build the SDL2 backend")
    parser.add_argument("--shared", action="store_true", help="install: build the shared library too")
    parser.add_argument("--static", action="store_true", help="link the examples with the static library")
    parser.add_argument("--shared-expected", action="store_true", help="the examples load libxmplayer.so.1")
    parser.add_argument("--thorough", action="store_true", help="cmake: run render's whole table")
    args = parser.parse_args()
    args.here = os.path.dirname(os.path.abspath(__file__))
    args.work = args.work or tempfile.mkdtemp(prefix="xmplayer-package-")
    commands = {"install": command_install, "subproject": command_subproject, "exports": command_exports,
                "c99": command_c99, "cmake": command_cmake, "pkgconfig": command_pkgconfig,
                "cxx-host": command_cxx_host, "sdl-play": command_sdl_play, "render-tree": command_render_tree}
    commands[args.command](args)
    print("ok")


if __name__ == "__main__":
    main()

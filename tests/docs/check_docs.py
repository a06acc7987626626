#!/usr/bin/env python3
"""Keeps the guides and the manual pages true to the code.

    check_docs.py links                  every relative link and #anchor of README.md and docs/*.md resolves
    check_docs.py programs [options]     every fenced block marked as a program builds and runs
    check_docs.py man                    the manual pages format cleanly and cover the C interface
    check_docs.py reference [options]    Doxygen builds the API reference from the header without a warning,
                                         and every call there states its results and its thread rule

Blocks of code: the info string after the opening fence says what a block is. `c program` is a whole C
program: it is compiled against the library and run; `c compile` is compiled only (it needs a device, or
is a function rather than a program). `python program` runs with the built Python package, `js program`
with the built WebAssembly package (as the npm package `xmplayer`), and `ts check` is type-checked in
strict mode against that package's declarations (code for a page, which needs a browser to run). Each runs
in a scratch folder that holds the demo song as song.xm. Any other block is an illustration and is left
alone.

Exit status: 0 passed, 1 failed, 77 nothing could be checked (the tools are missing).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

SKIPPED = 77
SOURCE = Path(__file__).resolve().parents[2]
HEADER = SOURCE / "include" / "xmplayer" / "xmplayer.h"
DOXYFILE = SOURCE / "docs" / "Doxyfile"
MAN = SOURCE / "docs" / "man"

FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")


def guides():
    return [SOURCE / "README.md"] + sorted((SOURCE / "docs").glob("*.md"))


# ---- Markdown ----

def split_blocks(text):
    """The text's lines outside fenced blocks (others blanked, so line numbers hold), and the fenced blocks
    as (line number, info string, body)."""
    prose, blocks = [], []
    fence, info, body, start = None, "", [], 0
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if fence is None:
            if match:
                fence, info, body, start = match.group(2), match.group(3).strip(), [], number
                prose.append("")
            else:
                prose.append(line)
        else:
            prose.append("")
            if match and match.group(2).startswith(fence[0]) and len(match.group(2)) >= len(fence) \
                    and not match.group(3).strip():
                blocks.append((start, info, "\n".join(body) + "\n"))
                fence = None
            else:
                body.append(line)
    return prose, blocks


def github_anchor(heading):
    """The id GitHub gives a heading: lower case, punctuation dropped (but - and _), spaces as hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)   # a link's text only
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path):
    prose, _ = split_blocks(path.read_text(encoding="utf-8"))
    found, seen = set(), {}
    for line in prose:
        match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        anchor = github_anchor(match.group(1))
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        found.add(anchor if count == 0 else "%s-%d" % (anchor, count))
    return found


def links(line):
    """The targets of the inline links and images of a line, inline code left out."""
    line = re.sub(r"`[^`]*`", "", line)
    return re.findall(r"\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)", line)


def check_links(_):
    failures = []
    anchor_cache = {}
    for page in guides():
        prose, _ = split_blocks(page.read_text(encoding="utf-8"))
        for number, line in enumerate(prose, 1):
            for target in links(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):   # http:, mailto: and the like
                    continue
                path_part, _, anchor = target.partition("#")
                resolved = (page.parent / path_part).resolve() if path_part else page
                where = "%s:%d: %s" % (page.relative_to(SOURCE), number, target)
                if not resolved.exists():
                    failures.append(where + ": no such file")
                    continue
                if not anchor:
                    continue
                if resolved.suffix != ".md":
                    failures.append(where + ": an anchor into a file that is not Markdown")
                    continue
                if resolved not in anchor_cache:
                    anchor_cache[resolved] = anchors(resolved)
                if anchor not in anchor_cache[resolved]:
                    failures.append(where + ": no heading makes #" + anchor)
    for failure in failures:
        print(failure)
    print("links: %d pages, %d failures" % (len(guides()), len(failures)))
    return 1 if failures else 0


# ---- Programs ----

def program_blocks():
    for page in guides():
        _, blocks = split_blocks(page.read_text(encoding="utf-8"))
        for number, info, body in blocks:
            words = info.split()
            if len(words) >= 2 and words[1] in ("program", "compile", "check"):
                yield page, number, words[0], words[1], body


def run(command, cwd, env=None, timeout=60):
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=timeout)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def c_block(args, kind, body, scratch):
    source = scratch / "program.c"
    source.write_text(body)
    include = []
    for folder in args.include:
        include += ["-I", str(Path(folder).resolve())]
    warnings = ["-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic"]
    if kind == "compile":
        return run([args.cc] + warnings + include + ["-c", str(source), "-o", str(scratch / "program.o")], scratch)
    library = Path(args.library).resolve()
    command = [args.cc] + warnings + include + [str(source), "-o", str(scratch / "program"), str(library),
                                                 "-Wl,-rpath," + str(library.parent)]
    code, output = run(command, scratch)
    if code != 0:
        return code, output
    return run([str(scratch / "program")], scratch)


def python_block(args, _kind, body, scratch):
    (scratch / "program.py").write_text(body)
    return run([args.python, "program.py"], scratch)


def with_web_package(args, scratch):
    modules = scratch / "node_modules"
    modules.mkdir()
    (modules / "xmplayer").symlink_to(Path(args.web_package).resolve(), target_is_directory=True)


def js_block(args, _kind, body, scratch):
    with_web_package(args, scratch)
    (scratch / "program.mjs").write_text(body)
    return run([args.node, "program.mjs"], scratch)


def ts_block(args, _kind, body, scratch):
    with_web_package(args, scratch)
    (scratch / "program.mts").write_text(body)
    return run([args.tsc, "--noEmit", "--strict", "--target", "es2022", "--lib", "es2022,dom",
                "--module", "nodenext", "--moduleResolution", "nodenext", "program.mts"], scratch)


def check_programs(args):
    if not args.python:
        venv = SOURCE / "build-python" / "venv" / "bin" / "python"
        args.python = str(venv) if venv.exists() else None
    if not args.web_package:
        dist = SOURCE / "build-web" / "dist"
        args.web_package = str(dist) if (dist / "xmplayer.wasm").exists() else None
    if not args.node:
        args.node = shutil.which("node")
    if not args.tsc:
        tsc = SOURCE / "web" / "node_modules" / ".bin" / "tsc"
        args.tsc = str(tsc) if tsc.exists() else None
    runners = {
        "c": (c_block, args.cc and args.library, "no C compiler or library given (--cc, --library)"),
        "python": (python_block, args.python, "no Python package built (build-python/venv)"),
        "js": (js_block, args.web_package and args.node, "no WebAssembly package built (build-web/dist) or no node"),
        "ts": (ts_block, args.web_package and args.tsc,
               "no WebAssembly package built (build-web/dist) or no TypeScript (npm ci in web/)"),
    }
    failures, ran, skipped = 0, 0, {}
    for page, number, language, kind, body in program_blocks():
        if args.languages and language not in args.languages.split(","):
            continue
        where = "%s:%d (%s %s)" % (page.relative_to(SOURCE), number, language, kind)
        if language not in runners:
            print("%s: no way to run a %s block" % (where, language))
            failures += 1
            continue
        runner, available, why = runners[language]
        if not available:
            skipped[why] = skipped.get(why, 0) + 1
            continue
        with tempfile.TemporaryDirectory(prefix="docs-program-") as folder:
            scratch = Path(folder)
            shutil.copy(args.song, scratch / "song.xm")
            try:
                code, output = runner(args, kind, body, scratch)
            except subprocess.TimeoutExpired:
                code, output = 1, "timed out"
        ran += 1
        if code != 0:
            failures += 1
            print("%s: failed (status %d)\n%s" % (where, code, output))
    for why, count in skipped.items():
        print("skipped %d block(s): %s" % (count, why))
    print("programs: %d run, %d failed" % (ran, failures))
    if failures:
        return 1
    return 0 if ran else SKIPPED


# ---- Manual pages ----

def header_declarations():
    """Every function of the header, exported (XMPLAYER_API) or inline, as name -> declaration with its
    spaces normalised."""
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(encoding="utf-8"), flags=re.S)
    declarations = {}
    for pattern in (r"XMPLAYER_API\s+([^;{#]*?\))\s*;", r"static inline\s+([^;{]*?\))\s*\{"):
        for match in re.finditer(pattern, text, re.S):
            declaration = normalise(match.group(1))
            declarations[re.search(r"(\w+)\s*\(", declaration).group(1)] = declaration
    return declarations


def normalise(text):
    text = " ".join(text.split())
    return re.sub(r"\s*([(),*])\s*", r"\1", text).rstrip(";")


def man_sections(path):
    sections, name = {}, None
    for line in path.read_text(encoding="utf-8").split("\n"):
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def groff_text(lines):
    """The plain text of man source lines: requests dropped, font escapes and \\- resolved."""
    text = " ".join(line for line in lines if not line.startswith("."))
    text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-").replace("\\&", "")
    return text


def project_version():
    match = re.search(r"project\(xmplayer\s+VERSION\s+([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())
    return match.group(1)


def check_man(_):
    groff = shutil.which("groff")
    if not groff:
        print("groff is missing")
        return SKIPPED
    failures = []
    for page in sorted(MAN.iterdir()):
        code, output = run([groff, "-ww", "-man", "-Tutf8", "-z", str(page)], MAN)
        if code != 0 or output.strip():
            failures.append("%s: groff: %s" % (page.name, output.strip() or "status %d" % code))

    declarations = header_declarations()
    version = project_version()
    named = {}
    for page in sorted(MAN.glob("*.3")):
        text = page.read_text(encoding="utf-8")
        title = re.search(r'^\.TH \S+ 3 "[^"]*" "xmplayer ([^"]+)"', text, re.M)
        if not title or title.group(1) != version:
            failures.append("%s: the title line does not name xmplayer %s" % (page.name, version))
        sections = man_sections(page)
        for needed in ("NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"):
            if needed not in sections:
                failures.append("%s: no %s section" % (page.name, needed))
        names = groff_text(sections.get("NAME", [])).split(" - ")[0]
        for name in (word.strip() for word in names.split(",")):
            if page.stem == "xmplayer" and name == "xmplayer":
                continue
            if name not in declarations:
                failures.append("%s: names %s, which the header does not declare" % (page.name, name))
            named.setdefault(name, page.name)
        # Every prototype of the synopsis is the header's declaration, as it is now.
        synopsis = " ".join(line for line in sections.get("SYNOPSIS", []) if not line.startswith("."))
        for prototype in re.findall(r"[\w ]+\*?\s*\w+\([^)]*\);", synopsis):
            function = re.search(r"(\w+)\(", prototype).group(1)
            if declarations.get(function) != normalise(prototype):
                failures.append("%s: the synopsis of %s differs from the header's" % (page.name, function))

    for name in sorted(declarations):
        if name not in named:
            failures.append("%s: no section-3 page names it" % name)
    for failure in failures:
        print(failure)
    print("man: %d pages, %d calls named, %d failures" % (len(list(MAN.iterdir())), len(named), len(failures)))
    return 1 if failures else 0


# ---- The API reference ----

def text_of(element):
    return "".join(element.itertext()).strip() if element is not None else ""


def reference_gaps(xml):
    """What Doxygen lets pass in the reference it wrote as XML: a function whose block does not state what
    it returns (a void one excepted) or has no Threads paragraph, a \\retval that names no xmplayer_result,
    an enum value without a description."""
    members = {}
    for path in xml.glob("*.xml"):
        if path.name != "index.xml":
            for member in ElementTree.parse(path).iter("memberdef"):
                members.setdefault(member.get("id"), member)
    results = {text_of(value.find("name")) for member in members.values() if text_of(member.find("name")) ==
               "xmplayer_result" for value in member.iter("enumvalue")}
    gaps = []
    for member in members.values():
        name = text_of(member.find("name"))
        if member.get("kind") == "enum":
            for value in member.iter("enumvalue"):
                if not text_of(value.find("briefdescription")) and not text_of(value.find("detaileddescription")):
                    gaps.append("%s: no description" % text_of(value.find("name")))
        if member.get("kind") != "function":
            continue
        details = member.find("detaileddescription")
        returns = [section for section in details.iter("simplesect") if section.get("kind") == "return"]
        retvals = [item for lists in details.iter("parameterlist") if lists.get("kind") == "retval"
                   for item in lists.iter("parametername")]
        if text_of(member.find("type")).split()[-1:] != ["void"] and not returns and not retvals:
            gaps.append("%s: no \\return or \\retval" % name)
        for item in retvals:
            if text_of(item) not in results:
                gaps.append("%s: \\retval %s is no xmplayer_result" % (name, text_of(item)))
        if not any(section.get("kind") == "par" and text_of(section.find("title")) == "Threads"
                   for section in details.iter("simplesect")):
            gaps.append("%s: no \\threads rule" % name)
    if not results:
        gaps.append("xmplayer_result: not found in the reference")
    return gaps


def check_reference(args):
    doxygen = shutil.which("doxygen")
    if not doxygen:
        print("doxygen is missing")
        return SKIPPED
    output = Path(args.output).resolve()
    shutil.rmtree(output, ignore_errors=True)
    output.mkdir(parents=True)
    # docs/Doxyfile as scripts/docs runs it, but on the version header the build wrote, into the build tree,
    # with XML beside the HTML for the checks below.
    config = DOXYFILE.read_text(encoding="utf-8") + "\n".join([
        "", "INPUT = %s %s" % (HEADER, Path(args.version_header).resolve()), "OUTPUT_DIRECTORY = %s" % output,
        "GENERATE_XML = YES", ""])
    result = subprocess.run([doxygen, "-"], input=config.encode("utf-8"), cwd=SOURCE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    failures = [line for line in result.stdout.decode("utf-8", "replace").split("\n") if line.strip()]
    if result.returncode != 0 and not failures:
        failures.append("doxygen: status %d" % result.returncode)
    if result.returncode == 0:
        failures += reference_gaps(output / "xml")
    for failure in failures:
        print(failure)
    print("reference: %s, %d failures" % (output / "html" / "index.html", len(failures)))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("links").set_defaults(check=check_links)
    programs = commands.add_parser("programs")
    programs.add_argument("--cc", help="the C compiler")
    programs.add_argument("--include", action="append", default=[], help="an include folder (repeatable)")
    programs.add_argument("--library", help="the shared library to link")
    programs.add_argument("--python", help="a Python with the xmplayer package (default: build-python/venv)")
    programs.add_argument("--web-package", help="the built npm package folder (default: build-web/dist)")
    programs.add_argument("--node", help="node (default: from PATH)")
    programs.add_argument("--tsc", help="the TypeScript compiler (default: web/node_modules/.bin/tsc)")
    programs.add_argument("--languages", help="only the blocks of these languages, comma-separated (c,python,js,ts)")
    programs.add_argument("--song", default=str(SOURCE / "assets" / "song.xm"), help="the song the programs play")
    programs.set_defaults(check=check_programs)
    commands.add_parser("man").set_defaults(check=check_man)
    reference = commands.add_parser("reference")
    reference.add_argument("--version-header", required=True, help="xmplayer_version.h as the build wrote it")
    reference.add_argument("--output", required=True, help="the folder the reference is written to")
    reference.set_defaults(check=check_reference)
    args = parser.parse_args()
    return args.check(args)


if __name__ == "__main__":
    sys.exit(main())

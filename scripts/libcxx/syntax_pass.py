#!/usr/bin/env python3
"""Compiles, with clang and libc++, every source the macOS build compiles, syntax only.

Reads a Linux build directory: compile_commands.json (every source that build compiles, with its
include paths and definitions), not_macos_sources.txt (Linux variants and Linux-only tools,
left out) and macos_sources.txt ("<target>=<source>", the macOS variants, compiled with the flags
of another source of that target, with darwin_names.h force-included and apple_sdk/ standing in
for the headers of Apple's frameworks that Linux lacks). A source added to any target is covered
without a change here.

usage: syntax_pass.py BUILD_DIR [CLANG]
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FLAGS = ["-stdlib=libc++", "-std=c++23", "-fsyntax-only", "-Wall", "-Wextra", "-Werror"]


def kept_flags(arguments):
    """The include paths and definitions of a compile command; the rest is the compiler's own."""
    kept = []
    args = iter(arguments)
    for arg in args:
        if arg in ("-I", "-isystem", "-iquote", "-D", "-include"):
            kept += [arg, next(args)]
        elif arg.startswith(("-I", "-isystem", "-iquote", "-D")):
            kept.append(arg)
    return kept


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line for line in f.read().splitlines() if line]


def main():
    build = os.path.abspath(sys.argv[1])
    clang = sys.argv[2] if len(sys.argv) > 2 else "clang++-19"
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    not_macos = {os.path.realpath(p) for p in read_lines(os.path.join(build, "not_macos_sources.txt"))}

    jobs = []  # (source, arguments)
    by_target = {}
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        flags = kept_flags(arguments)
        output = entry.get("output", "") or " ".join(arguments)
        for part in output.split():
            if "CMakeFiles/" in part and ".dir/" in part:
                target = part.split("CMakeFiles/")[1].split(".dir/")[0]
                by_target.setdefault(target, (entry["directory"], flags))
        if source not in not_macos:
            jobs.append((entry["directory"], source, flags))

    for line in read_lines(os.path.join(build, "macos_sources.txt")):
        target, source = line.split("=", 1)
        if target not in by_target:
            sys.exit(f"syntax pass: no compile command for target {target} of {source}")
        directory, flags = by_target[target]
        jobs.append((directory, source, flags + ["-isystem", os.path.join(HERE, "apple_sdk"),
                                                 "-include", os.path.join(HERE, "darwin_names.h")]))

    def check(job):
        directory, source, flags = job
        run = subprocess.run([clang, *FLAGS, *flags, source], cwd=directory,
                             capture_output=True, text=True)
        return source, run.returncode, run.stdout + run.stderr

    failed = []
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for source, code, output in pool.map(check, jobs):
            if code != 0:
                failed.append(source)
                print(output, end="", flush=True)
    print(f"libc++ syntax pass: {len(jobs) - len(failed)} of {len(jobs)} sources passed")
    for source in failed:
        print(f"  failed: {source}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs every shell recipe of the README and the guides, so that none breaks
unnoticed: each ```sh block of README.md, docs/*.md, sim/README.md,
examples/README.md and plugins/*/README.md, in a scratch directory that
links the tree's folders and the build directories, with padrix,
pinpad-sim and run-with-sim.sh on the PATH.

A comment on the line before a block says how to run it:
  <!-- recipe: servers -->        each line starts a server: it must still run after 2 s
  <!-- recipe: needs build-win --> run only when build-win/ has padrix.exe and wine is there
  <!-- recipe: skip REASON -->    not run here (the reason is printed)
and `<!-- recipe-setup: COMMAND -->` anywhere in a file runs before its first block.

  doc-recipes.py SOURCE-DIR BUILD-DIR [WIN-BUILD-DIR]
Exit status 0 when every block ran well, 1 otherwise.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```sh\s*$")
MARK = re.compile(r"^<!-- recipe: (servers|needs build-win|skip (.+)) -->\s*$")
SETUP = re.compile(r"<!-- recipe-setup: (.+?) -->")
BLOCK_TIMEOUT = 180


def blocks(text):
    """(mark, body, line number) of each sh block."""
    lines = text.split("\n")
    out = []
    i = 0
    while i < len(lines):
        if FENCE.match(lines[i]):
            j = i - 1
            while j >= 0 and not lines[j].strip():
                j -= 1
            m = MARK.match(lines[j]) if j >= 0 else None
            body = []
            k = i + 1
            while k < len(lines) and not lines[k].startswith("```"):
                body.append(lines[k])
                k += 1
            out.append((m.group(1) if m else "", "\n".join(body) + "\n", i + 1))
            i = k
        i += 1
    return out


def scratch_tree(src, build, winbuild):
    d = tempfile.mkdtemp(prefix="padrix-recipes.")
    for name in os.listdir(src):
        if name in ("build", "build-win") or name.startswith("."):
            continue
        os.symlink(os.path.join(src, name), os.path.join(d, name))
    os.symlink(build, os.path.join(d, "build"))
    if winbuild and os.path.isdir(winbuild):
        os.symlink(winbuild, os.path.join(d, "build-win"))
    return d


def run_shell(script, cwd, env, timeout):
    p = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", script], cwd=cwd, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
        rc = p.returncode
    except subprocess.TimeoutExpired:
        rc = 124
        out = b""
    # Whatever the recipe left running in the background ends with it.
    try:
        os.killpg(p.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        out += p.communicate(timeout=5)[0] or b""
    except (subprocess.TimeoutExpired, ValueError):
        pass
    return rc, out.decode(errors="replace")


def main():
    src, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    winbuild = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else os.path.join(src, "build-win")
    have_win = os.path.isfile(os.path.join(winbuild, "tools/cli/padrix.exe")) and shutil.which("wine")
    files = ["README.md"] + sorted(glob.glob(os.path.join(src, "docs/*.md"))) + [
        "sim/README.md", "examples/README.md"] + sorted(glob.glob(os.path.join(src, "plugins/*/README.md")))
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([os.path.join(build, "tools/cli"), os.path.join(build, "sim"),
                                   os.path.join(src, "examples/sim"), env.get("PATH", "")])
    env["PINPAD_SIM"] = os.path.join(build, "sim/pinpad-sim")
    env["LD_LIBRARY_PATH"] = build
    failed = ran = skipped = 0
    for f in files:
        path = f if os.path.isabs(f) else os.path.join(src, f)
        rel = os.path.relpath(path, src)
        text = open(path, encoding="utf-8").read()
        found = blocks(text)
        if not found:
            continue
        cwd = scratch_tree(src, build, winbuild)
        try:
            for setup in SETUP.findall(text):
                rc, out = run_shell(setup, cwd, env, BLOCK_TIMEOUT)
                if rc != 0:
                    print(f"FAILED {rel}: setup `{setup}` (status {rc})\n{out}")
                    failed += 1
            for mark, body, line in found:
                where = f"{rel}:{line}"
                if mark.startswith("skip"):
                    print(f"skipped {where}: {mark[5:]}")
                    skipped += 1
                    continue
                if mark == "needs build-win" and not have_win:
                    print(f"skipped {where}: no build-win/tools/cli/padrix.exe or no wine")
                    skipped += 1
                    continue
                if mark == "servers":
                    # Continued lines joined; each server gets a terminal
                    # (an interactive one needs it).
                    for cmd in body.replace("\\\n", " ").split("\n"):
                        cmd = cmd.split("  #")[0].strip()
                        if not cmd or cmd.startswith("#"):
                            continue
                        quoted = cmd.replace("'", "'\\''")
                        rc, out = run_shell(f"timeout 2 script -qec '{quoted}' /dev/null", cwd, env, 30)
                        ran += 1
                        if rc != 124:
                            print(f"FAILED {where}: `{cmd}` ended (status {rc}) instead of serving\n{out}")
                            failed += 1
                    continue
                rc, out = run_shell(body, cwd, env, BLOCK_TIMEOUT)
                ran += 1
                if rc != 0:
                    print(f"FAILED {where} (status {rc}):\n{body}--- output:\n{out}")
                    failed += 1
                else:
                    print(f"ok {where}")
        finally:
            shutil.rmtree(cwd, ignore_errors=True)
    print(f"doc-recipes: {ran} run, {skipped} skipped, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

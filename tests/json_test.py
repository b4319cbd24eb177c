#!/usr/bin/env python3
"""json_test.py TOKSWAP_FILES

tokswap-files --json read back with Python's json module, and checked
against the plain output of the same run: the same files, the same counts,
the same status.  Each line must be one JSON object with a "type"; the
first is "begin" and the last "summary", both with the schema's version.
Cases: a path for every byte value and for well-formed and malformed UTF-8
sequences (the {"text"} and {"bytes"} forms), each mode (the run, -n,
--check, --unused, --show-pairs, --files), a merge, a failure, and the
summary's status."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BINARY = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def run(args, cwd, user=None, binary=None):
    def drop():
        if user is not None:
            os.setgroups([])
            os.setgid(user)
            os.setuid(user)
    r = subprocess.run([binary or BINARY] + args, cwd=cwd, capture_output=True, preexec_fn=drop)
    return r.returncode, r.stdout, r.stderr


def events(out, args):
    """The lines of --json, each parsed; the shape every run shares checked."""
    lines = out.split(b"\n")
    check(lines[-1] == b"", f"{args}: the output ends with a line feed")
    parsed = []
    for line in lines[:-1]:
        event = json.loads(line.decode("utf-8"))  # raises on anything but UTF-8 JSON
        check(isinstance(event, dict) and isinstance(event.get("type"), str), f"{args}: an object with a type: {line!r}")
        parsed.append(event)
    check(parsed[0]["type"] == "begin" and parsed[0]["version"] == 1, f"{args}: begins with the version")
    check(parsed[-1]["type"] == "summary" and parsed[-1]["version"] == 1, f"{args}: ends with the summary")
    check([e["type"] for e in parsed].count("summary") == 1, f"{args}: one summary")
    return parsed


def path_bytes(value):
    """A path object back to its bytes: exactly one of its two forms."""
    check(isinstance(value, dict) and len(value) == 1 and ("text" in value or "bytes" in value), f"path form {value}")
    if "text" in value:
        return value["text"].encode("utf-8")
    return base64.b64decode(value["bytes"], validate=True)


def of_type(parsed, kind):
    return [e for e in parsed if e["type"] == kind]


def plain_summary(err):
    """The counts of the plain summary line."""
    line = [l for l in err.decode("utf-8", "replace").split("\n") if re.search(r"\d+ files? scanned", l)]
    check(len(line) == 1, f"one summary line in {err!r}")
    text = line[0] if line else ""
    counts = {}
    for pattern, key in [(r"(\d+) files? scanned", "scanned"), (r"(\d+) (?:changed|would change)", "changed"),
                         (r"(\d+) identifiers? (?:renamed|to rename)", "renamed"), (r"(\d+) binary", "binary"),
                         (r"(\d+) symlinks?", "symlinks"), (r"(\d+) failed", "failed"),
                         (r"\((\d+) bytes? of new versions\)", "new_bytes")]:
        m = re.search(pattern, text)
        counts[key] = int(m.group(1)) if m else 0
    return counts


def json_counts(summary, with_bytes):
    counts = {k: summary[k] for k in ("scanned", "changed", "renamed", "failed")}
    counts["binary"] = summary["skipped"]["binary"]
    counts["symlinks"] = summary["skipped"]["symlinks"]
    counts["new_bytes"] = summary["new_bytes"] if with_bytes else 0
    return counts


def every_byte_value(scratch):
    """--files over a name for each byte value, and for sequences of UTF-8
    well-formed and not: the paths read back equal what -0 lists, and the
    form is "text" exactly when the name is well-formed UTF-8."""
    tree = os.path.join(scratch, "bytes")
    os.mkdir(tree)
    names = [b"n" + bytes([b]) for b in range(1, 256) if b != ord("/")]
    names += [b"\xc3\xa9", "变量".encode(), "😀".encode(), b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
              b"\xe4\xbd", b"\x80", b"a\"b\\c", b"\xef\xbf\xbd", b"\xf0\x9f\x98"]
    for name in names:
        with open(os.path.join(tree.encode(), name), "wb") as f:
            f.write(b"x\n")
    pairs = os.path.join(scratch, "pairs")
    args = ["--files", "--json", "--hidden", "../pairs", "."]
    status, out, _ = run(args, tree)
    parsed = events(out, args)
    status_plain, listed, _ = run(["--files", "-0", "--hidden", pairs, "."], tree)
    check(status == status_plain == 0, "--files: status 0")
    from_json = [path_bytes(e["path"]) for e in of_type(parsed, "listed")]
    check(from_json == [p for p in listed.split(b"\0") if p], "--files --json lists what --files -0 lists")
    check(sorted(from_json) == sorted(names), "every name listed")
    for e in of_type(parsed, "listed"):
        raw = path_bytes(e["path"])
        try:
            raw.decode("utf-8")
            well_formed = True
        except UnicodeDecodeError:
            well_formed = False
        check(("text" in e["path"]) == well_formed, f"{raw!r}: text form exactly when UTF-8")
    check(parsed[-1]["files"] == len(names) and parsed[-1]["status"] == 0, "--files summary")


def modes(scratch):
    """Each mode over one tree, plain and --json: the same files and counts."""
    pairs = os.path.join(scratch, "pairs")
    odd = b"t/caf\xe9.c"  # Latin-1, not UTF-8
    files = {b"t/a.c": b"int count = total(buf);\n", b"t/b.c": b"nothing here\n", odd: b"count++;\n",
             b"t/bin": b"count\0"}
    tree = os.path.join(scratch, "modes")
    for path, data in files.items():
        full = os.path.join(tree.encode(), path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    os.symlink("a.c", os.path.join(tree, "t", "link.c"))

    for mode in ([], ["-n"], ["--check"], ["--unused"], ["-n", "--leftovers"]):
        work = os.path.join(scratch, "copy")
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(tree, work, symlinks=True)
        plain_status, plain_out, plain_err = run(mode + [pairs, "t"], work)
        shutil.rmtree(work)
        shutil.copytree(tree, work, symlinks=True)
        args = mode + ["--json", pairs, "t"]
        status, out, err = run(args, work)
        parsed = events(out, args)
        summary = parsed[-1]
        check(status == plain_status == summary["status"], f"{args}: status {status}, plain {plain_status}, "
                                                             f"summary {summary['status']}")
        check(json_counts(summary, "-n" in mode) == plain_summary(plain_err), f"{args}: the summary's counts")
        check(err == plain_err, f"{args}: standard error as without --json")
        changed = sorted(path_bytes(e["path"]) for e in of_type(parsed, "file"))
        check(changed == sorted([b"t/a.c", odd]), f"{args}: the files that change: {changed}")
        check(all(e["state"] == ("changed" if mode in ([], ["--unused"]) else "would change")
                  for e in of_type(parsed, "file")), f"{args}: each file's state")
        check(sum(e["renamed"] for e in of_type(parsed, "file")) == summary["renamed"], f"{args}: renamed add up")
        skipped = {path_bytes(e["path"]): e["cause"] for e in of_type(parsed, "skipped")}
        check(set(skipped) == {b"t/bin", b"t/link.c"}, f"{args}: the skipped files: {skipped}")
        if mode == ["-n"]:
            lines = sorted(l.split(b"\t", 1) for l in plain_out.split(b"\n") if l)
            check(lines == sorted([str(e["renamed"]).encode(), path_bytes(e["path"])] for e in of_type(parsed, "file")),
                  "-n: the list and the file objects agree")
        if mode == ["--check"]:
            places = [path_bytes(e["path"]) + f":{e['line']}:{e['column']}: ".encode() + path_bytes(e["name"])
                      for e in of_type(parsed, "place")]
            check(places == [l for l in plain_out.split(b"\n") if l], f"--check: the places agree: {places}")
        if mode == ["--unused"]:
            unused = [path_bytes(e["old"]) + b" " + path_bytes(e["new"]) for e in of_type(parsed, "pair")
                      if not e["used"]]
            check(unused == [l for l in plain_out.split(b"\n") if l], f"--unused: the unused pairs agree: {unused}")
            check(len(of_type(parsed, "pair")) == 4, "--unused: every pair told")
        if "--leftovers" in mode:
            left = [path_bytes(e["path"]) + f":{e['line']}:{e['column']}: ".encode() + path_bytes(e["name"])
                    + f" ({e['cause']})".encode() for e in of_type(parsed, "leftover")]
            check(left == [l for l in plain_out.split(b"\n") if l.endswith(b")")],
                  f"--leftovers: the places agree: {left}")
            check(left == [b"t/bin:1:1: count (binary file)"] and summary["old_names_left"]["binary"] == 1,
                  f"--leftovers: the binary file's old name, counted: {summary['old_names_left']}")
        shutil.rmtree(work)

    args = ["--show-pairs", "--json", pairs]
    status, out, _ = run(args, tree)
    parsed = events(out, args)
    _, plain_out, _ = run(["--show-pairs", pairs], tree)
    shown = [path_bytes(e["old"]) + b" " + path_bytes(e["new"]) for e in of_type(parsed, "pair")]
    check(shown == plain_out.split(b"\n")[:-1], "--show-pairs: the same pairs")
    check([e["line"] for e in of_type(parsed, "pair")] == [1, 2, 3, 4], "--show-pairs: their lines")
    check(status == 0 and parsed[-1]["pairs"] == 4, "--show-pairs: the summary")


def merge_and_failure(scratch):
    """A merge refuses the run: its names and place, status 2.  A file that
    cannot be read fails it: its path and reason, counted, status 2."""
    tree = os.path.join(scratch, "merge")
    os.makedirs(os.path.join(tree, "t"))
    with open(os.path.join(tree, "t", "buf.c"), "w") as f:
        f.write("int size;\nint len;\n")
    with open(os.path.join(scratch, "merging"), "w") as f:
        f.write("len size\n")
    args = ["--json", "../merging", "t"]
    status, out, err = run(args, tree)
    parsed = events(out, args)
    merges = of_type(parsed, "merge")
    check(status == 2 and parsed[-1]["status"] == 2, "a merge: status 2")
    check(len(merges) == 1 and path_bytes(merges[0]["renamed"]) == b"len" and path_bytes(merges[0]["into"]) == b"size"
          and path_bytes(merges[0]["path"]) == b"t/buf.c" and merges[0]["line"] == 1, f"the merge: {merges}")
    check(b"already in t/buf.c:1" in err, "the merge said on standard error too")
    check(parsed[-1]["merges_found"] == 1 and not parsed[-1]["changes_made"], "a merge: counted, nothing changed")

    tree = os.path.join(scratch, "failure")
    os.makedirs(os.path.join(tree, "t"))
    for name, mode in (("a.c", 0o666), ("secret.c", 0o000)):
        path = os.path.join(tree, "t", name)
        with open(path, "w") as f:
            f.write("count\n")
        os.chmod(path, mode)
    for d in (scratch, tree, os.path.join(tree, "t")):
        os.chmod(d, 0o777)
    os.chmod(os.path.join(scratch, "pairs"), 0o644)
    user = 65534 if os.geteuid() == 0 else None
    binary = None
    if user is not None:
        # The build may lie where another user cannot reach it (under
        # /root): that user runs a copy beside the tree.
        binary = os.path.join(scratch, "tokswap-files")
        shutil.copy(BINARY, binary)
        os.chmod(binary, 0o755)
    args = ["--json", "../pairs", "t"]
    status, out, err = run(args, tree, user, binary)
    parsed = events(out, args)
    errors = of_type(parsed, "error")
    check(status == 2 and parsed[-1]["status"] == 2, "a failure: status 2")
    check(len(errors) == 1 and path_bytes(errors[0]["subject"]) == b"t/secret.c"
          and errors[0]["reason"] == os.strerror(13), f"the failure and its reason: {errors}")
    check(f"t/secret.c: {errors[0]['message']}: {errors[0]['reason']}".encode() in err if errors else False,
          "the failure said on standard error too")
    check(parsed[-1]["failed"] == 1 and not parsed[-1]["changes_made"]
          and all(e["state"] == "would change" for e in of_type(parsed, "file")), "a failure: counted, nothing changed")


def main():
    scratch = tempfile.mkdtemp()
    try:
        with open(os.path.join(scratch, "pairs"), "w") as f:
            f.write("count total\ntotal count\nbuf buffer\nnowhere x\n")
        every_byte_value(scratch)
        modes(scratch)
        merge_and_failure(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("ok: --json read back, and it agrees with the plain output")
    return 0


sys.exit(main())

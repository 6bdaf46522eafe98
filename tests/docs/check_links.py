#!/usr/bin/env python3
"""Checks that every relative link of the design record resolves.

Usage: check_links.py ROOT      checks ROOT/README.md and ROOT/docs/*.md
       check_links.py --self-test

A link [text](target) whose target has no scheme must name an existing file
or folder, relative to the document; a "#anchor" part (alone or after a
Markdown file) must name a heading of that document, spelled as the usual
heading slug (lower case, punctuation dropped, blanks as hyphens, "-1",
"-2", ... for repeats).  Links inside code spans and fenced blocks are not
links and are skipped.  Prints every dead link and fails when there is one.
"""
import os
import re
import sys
import tempfile

LINK = re.compile(r"(?<!\\)!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(text, keep_code_spans=False):
    """The document's lines with fenced blocks emptied and code spans removed
    (kept when asked, for headings)."""
    out = []
    fence = None
    for line in text.split("\n"):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1) == fence:
                fence = None
            out.append("")
            continue
        if m:
            fence = m.group(1)
            out.append("")
            continue
        out.append(line if keep_code_spans else re.sub(r"(`+)(?:(?!\1).)+?\1", "", line))
    return out


def slug(heading):
    text = re.sub(r"`|\*\*|__", "", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        seen = {}
        found = set()
        with open(path, encoding="utf-8") as f:
            for line in prose_lines(f.read(), keep_code_spans=True):
                m = HEADING.match(line)
                if not m:
                    continue
                base = slug(m.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else "%s-%d" % (base, n))
        cache[path] = found
    return cache[path]


def targets(path):
    with open(path, encoding="utf-8") as f:
        lines = prose_lines(f.read())
    for number, line in enumerate(lines, 1):
        m = REFERENCE.match(line)
        if m:
            yield number, m.group(1)
            continue
        for m in LINK.finditer(line):
            yield number, m.group(1)


def dead_links(path):
    dead = []
    base = os.path.dirname(path)
    for number, target in targets(path):
        if not target or SCHEME.match(target) or target.startswith("//"):
            continue
        file_part, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(base, file_part)) if file_part else path
        if not os.path.exists(resolved):
            dead.append((number, target, "no such file"))
        elif anchor and resolved.endswith(".md") and os.path.isfile(resolved):
            if anchor.lower() not in anchors(resolved):
                dead.append((number, target, "no such heading"))
    return dead


def documents(root):
    found = []
    readme = os.path.join(root, "README.md")
    if os.path.isfile(readme):
        found.append(readme)
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        found += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    return found


def check(root, report=print):
    files = documents(root)
    problems = 0
    for path in files:
        for number, target, why in dead_links(path):
            report("%s:%d: dead link %s (%s)" % (os.path.relpath(path, root), number, target, why))
            problems += 1
    return files, problems


def self_test():
    """The checker on a small tree with known good and dead links."""
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "docs"))
        os.mkdir(os.path.join(root, "src"))
        open(os.path.join(root, "src", "a.cpp"), "w").close()
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write("See [map](docs/map.md) and [gone](docs/gone.md).\n")
        with open(os.path.join(root, "docs", "map.md"), "w") as f:
            f.write(
                "# Map\n\n## The `Tensor` core: kernels\n\n## Notes\n\n## Notes\n\n"
                "[ok](area.md#the-tensor-core-kernels) [ok](#notes-1) [ok](../src/a.cpp)\n"
                "[ok](../src/) [ok](https://example.org/x.md) `[skip](nowhere.md)`\n"
                "```\n[skip](nowhere.md)\n```\n"
                "[dead](#missing) [dead](area.md#nope) [dead](../src/b.cpp)\n"
                "[ref]: area.md#notes\n"
            )
        with open(os.path.join(root, "docs", "area.md"), "w") as f:
            f.write("# Area\n\n## The `Tensor` core: kernels\n\n## Notes\n")
        files, problems = check(root, report=lambda line: None)
        got = sorted(t for p in files for _, t, _ in dead_links(p))
        want = sorted(["docs/gone.md", "#missing", "area.md#nope", "../src/b.cpp"])
        if len(files) != 3 or problems != 4 or got != want:
            print("self-test failed: %d files, dead links %s, expected %s" % (len(files), got, want))
            return 1
    print("self-test passed")
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    root = os.path.abspath(argv[1])
    files, problems = check(root)
    if not files:
        print("no documents found under %s" % root)
        return 1
    print("%d documents checked, %d dead links" % (len(files), problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

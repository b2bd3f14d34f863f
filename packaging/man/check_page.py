#!/usr/bin/python3
"""Checks a built manual page: the sections a reader looks for, headings in
Russian only, a name line of its own, and a page groff renders without a
warning.

    check_page.py GROFF PAGE.1.gz
"""
import gzip
import re
import subprocess
import sys

REQUIRED = ["ИМЯ", "ОБЗОР", "ОПИСАНИЕ", "ПАРАМЕТРЫ", "ФАЙЛЫ", "НАСТРОЙКИ", "КОД ВОЗВРАТА", "СМОТРИТЕ ТАКЖЕ"]
# Three or more Latin words in a row outside the markup are English prose.
ENGLISH = re.compile(r"(?<![\\\w-])[A-Za-z]{2,}(?: +[a-z]{2,}){3,}(?![\w-])")


def decode(text):
    return re.sub(r"\\\[u([0-9A-F]{4,6})\]", lambda m: chr(int(m.group(1), 16)), text)


def problems(groff, path):
    raw = gzip.open(path).read()
    found = []
    try:
        raw.decode("ascii")
    except UnicodeDecodeError:
        found.append("letters outside ASCII are not written as groff escapes")
    lines = decode(raw.decode("utf-8", "replace")).splitlines()
    heading_lines = {i: line[4:].strip().strip('"') for i, line in enumerate(lines) if line.startswith(".SH ")}
    headings = list(heading_lines.values())
    first = {h: i for i, h in reversed(heading_lines.items())}
    for h in REQUIRED:
        if h not in headings:
            found.append(f"no section {h} (sections: {headings})")
    for h in headings:
        if re.search(r"[A-Za-z]", h):
            found.append(f"heading not in Russian: {h}")
    program = path.rsplit("/", 1)[-1].split(".")[0]
    if "ИМЯ" in first:
        name = lines[first["ИМЯ"] + 1]
        if not re.match(re.escape(program) + r" \\- [а-яё]", name):
            found.append(f"name line is not \"{program} \\- …\" in Russian: {name}")
    if "ОБЗОР" in first:
        start = first["ОБЗОР"]
        if not any(l.startswith(".B " + program) for l in lines[start:start + 4]):
            found.append(f"the synopsis does not name {program}")
    for line in lines:
        if line.startswith(".") and not line.startswith((".B ", ".I ", ".TP", ".PP", ".BR ")):
            continue
        text = re.sub(r"\\f[BIRP]|\\[,/&]", "", line)
        if ENGLISH.search(text):
            found.append(f"English text: {line}")
    render = subprocess.run([groff, "-ww", "-man", "-Tutf8"], input=raw, capture_output=True)
    if render.returncode != 0 or render.stderr:
        said = render.stderr.decode("utf-8", "replace").splitlines()
        found.append("groff: " + "\n".join(said[:5]) + (f"\n… {len(said) - 5} more" if len(said) > 5 else ""))
    return found


def main():
    groff, path = sys.argv[1], sys.argv[2]
    found = problems(groff, path)
    for p in found:
        print(f"{path}: {p}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks a built manual page: the sections a reader looks for, headings in
Russian only, a name line of its own that lexgrog reads (as mandb and lintian
do), and a page that groff renders without a warning, through the encoding
preprocessor as man runs it.

    check_page.py GROFF LEXGROG PAGE.1.gz
"""
import gzip
import re
import subprocess
import sys

REQUIRED = ["ИМЯ", "ОБЗОР", "ОПИСАНИЕ", "ПАРАМЕТРЫ", "ФАЙЛЫ", "НАСТРОЙКИ", "КОД ВОЗВРАТА", "СМОТРИТЕ ТАКЖЕ"]
# Three or more Latin words in a row outside the markup are English prose.
ENGLISH = re.compile(r"(?<![\\\w-])[A-Za-z]{2,}(?: +[a-z]{2,}){3,}(?![\w-])")


def problems(groff, lexgrog, path):
    raw = gzip.open(path).read()
    found = []
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        found.append("the page is not UTF-8")
        text = raw.decode("utf-8", "replace")
    if not text.startswith("'\\\" -*- coding: UTF-8 -*-\n"):
        found.append("the first line does not say the page's encoding")
    lines = text.splitlines()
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
    whatis = subprocess.run([lexgrog, path], capture_output=True, text=True)
    if whatis.returncode != 0 or f'"{program} - ' not in whatis.stdout:
        found.append(f"lexgrog finds no name line: {whatis.stdout.strip()}")
    render = subprocess.run([groff, "-k", "-ww", "-man", "-Tutf8"], input=raw, capture_output=True)
    if render.returncode != 0 or render.stderr:
        said = render.stderr.decode("utf-8", "replace").splitlines()
        found.append("groff: " + "\n".join(said[:5]) + (f"\n… {len(said) - 5} more" if len(said) > 5 else ""))
    return found


def main():
    groff, lexgrog, path = sys.argv[1:4]
    found = problems(groff, lexgrog, path)
    for p in found:
        print(f"{path}: {p}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

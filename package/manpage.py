#!/usr/bin/python3
"""Writes the probe's manual page from its sources of truth: the usage line
and the options as the probe's --help prints them, the exit codes as
package/probe.txt.in gives them, into the page's template.

    manpage.py --probe PROGRAM --readme probe.txt.in --template PAGE.in
               --name NAME --version VERSION --out PAGE.gz
"""

import argparse
import gzip
import re
import subprocess
import sys


def roff(text):
    """Text as roff reads it: backslashes and minus signs escaped, no line
    starting with a control character."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.M)


def sections(help_text):
    """(synopses, [(term, description)]) of --help's output: its usage block
    (up to the first empty line), one synopsis per line naming the program
    with its continuation lines, then the table of options."""
    usage, _, rest = help_text.partition("\n\n")
    synopses = []
    for line in usage.splitlines():
        line = re.sub(r"^usage:", "", line).strip()
        if line.startswith("probe"):
            synopses.append(line[len("probe") :].strip())
        elif synopses:
            synopses[-1] += " " + line
    table = []
    for line in rest.splitlines():
        if re.match(r"  \S", line):
            table.append((line.strip(), []))
        elif line.strip() and table:
            table[-1][1].append(line.strip())
    return synopses, [(term, " ".join(words)) for term, words in table]


def exit_codes(readme):
    """[(code, meaning)] of the README's exit code table."""
    text = readme[readme.index("Exit codes") :]
    return re.findall(r"^\s+(\d)\s+(.+)$", text, flags=re.M)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("probe", "readme", "template", "name", "version", "out"):
        parser.add_argument(f"--{name}", required=True)
    options = parser.parse_args()
    shown = subprocess.run([options.probe, "--help"], capture_output=True, text=True, check=True).stdout
    synopsis, table = sections(shown)
    if not synopsis or not table:
        sys.exit(f"manpage.py: no usage line or no options in {options.probe} --help")
    page = open(options.template).read()
    page = page.replace("@VERSION@", options.version)
    page = page.replace("@SYNOPSIS@", "\n.br\n".join(f".B {roff(options.name)}\n{roff(line)}" for line in synopsis))
    page = page.replace("@OPTIONS@", "\n".join(f".TP\n.B {roff(term)}\n{roff(text)}" for term, text in table))
    codes = exit_codes(open(options.readme).read())
    page = page.replace("@EXIT@", "\n".join(f".TP\n.B {code}\n{roff(text)}" for code, text in codes))
    # Reproducible: no name or time in the gzip header.
    with open(options.out, "wb") as raw, gzip.GzipFile(
        filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9
    ) as out:
        out.write(page.encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())

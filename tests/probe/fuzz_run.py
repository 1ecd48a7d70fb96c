#!/usr/bin/python3
"""A short run of one fuzz target, seeded with the given files and folders.

Copies the seeds (regular files up to 4 MiB, folders searched through) into
<work>/seeds, runs the target for --seconds on a fresh corpus in
<work>/corpus, and ends with its status: 0 when nothing crashed.
"""

import argparse
import shutil
import subprocess
import sys
from pathlib import Path

MAX_SEED = 4 << 20


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fuzzer", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("seeds", nargs="+", type=Path)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    seeds, corpus = args.work / "seeds", args.work / "corpus"
    seeds.mkdir(parents=True)
    corpus.mkdir()
    count = 0
    for seed in args.seeds:
        files = [seed] if seed.is_file() else sorted(p for p in seed.rglob("*") if p.is_file())
        for path in files:
            if not path.is_symlink() and path.stat().st_size <= MAX_SEED:
                count += 1
                shutil.copyfile(path, seeds / f"{count:04d}-{path.name}")
    print(f"{count} seed files", flush=True)
    command = [
        str(args.fuzzer.resolve()),
        f"-max_total_time={args.seconds}",
        "-timeout=10",
        "-rss_limit_mb=2048",
        "-print_final_stats=1",
        f"-artifact_prefix={args.work}/",
        str(corpus),
        str(seeds),
    ]
    return subprocess.run(command, stdin=subprocess.DEVNULL).returncode


if __name__ == "__main__":
    sys.exit(main())

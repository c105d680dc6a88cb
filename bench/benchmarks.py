"""Runs oxbrook's benchmarks and prints their figures (see bench/run).

    benchmarks.py BUILD_DIR [--rounds N] [NAME ...]

NAME is any of: overhead, scheduling, memory, soak, import (default: all).
"""

import argparse
import pathlib
import time

import host_overhead
import import_cost
import memory
import scheduling
import soak
from figures import machine

BENCHMARKS = {
    "overhead": host_overhead.run,
    "scheduling": scheduling.run,
    "memory": memory.run,
    "soak": soak.run,
    "import": import_cost.run,
}


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--rounds", type=int, default=5, help="processes per timed figure and side")
    parser.add_argument("names", nargs="*", choices=[*BENCHMARKS, []], default=list(BENCHMARKS))
    args = parser.parse_args()

    work = args.build.resolve() / "bench-work"
    work.mkdir(exist_ok=True)
    started = time.perf_counter()
    print(f"oxbrook benchmarks: {machine()}")
    print("Times are wall-clock, with process CPU time beside them; min / median / max of")
    print("repeated runs, each process after one warm-up render. Shared machines are noisy.")
    for name in args.names or BENCHMARKS:
        BENCHMARKS[name](work, args.build.resolve(), args.rounds)
    print(f"\ndone in {time.perf_counter() - started:.0f} s; {machine()}")


if __name__ == "__main__":
    main()

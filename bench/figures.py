"""What every benchmark shares: repeated timings summed up as min/median/max,
verdicts against a target, and child processes that report `key value` lines."""

import os
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


class Series:
    """Repeated measurements of one figure."""

    def __init__(self, values=()):
        self.values = list(values)

    def add(self, values):
        self.values.extend(values)

    @property
    def median(self) -> float:
        return statistics.median(self.values)

    def show(self, scale: float = 1.0, unit: str = "s", digits: int = 3) -> str:
        low, mid, high = (v * scale for v in (min(self.values), self.median, max(self.values)))
        return (
            f"min {low:.{digits}f} / median {mid:.{digits}f} / max {high:.{digits}f} {unit}"
            f" (n={len(self.values)})"
        )


def verdict(met: bool) -> str:
    return "met" if met else "MISSED"


def line(label: str, text: str) -> None:
    print(f"  {label:<34} {text}", flush=True)


def heading(title: str) -> None:
    print(f"\n== {title}", flush=True)


def run_child(command: list[str], timeout: float = 1800) -> dict[str, list[str]]:
    """Runs a child to its end and gathers its `key value` lines by key. The
    child's diagnostics (some plug-ins talk on stderr) are kept out of the
    figures and shown only when it fails."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise RuntimeError(f"{pathlib.Path(command[1]).name} failed ({result.returncode})")
    values: dict[str, list[str]] = {}
    for text in result.stdout.splitlines():
        key, _, value = text.partition(" ")
        values.setdefault(key, []).append(value)
    return values


def python_child(script: str, *args: str) -> list[str]:
    """The command that runs one of bench/'s Python workers in a fresh interpreter."""
    return [sys.executable, str(HERE / script), *args]


def numbers(values: dict[str, list[str]], key: str, column: int = 0) -> list[float]:
    """One column of a key's lines; timings have wall-clock seconds in column 0
    and CPU seconds in column 1."""
    return [float(v.split()[column]) for v in values.get(key, [])]


class Timings:
    """Wall-clock and CPU seconds of repeated runs of one piece of work."""

    def __init__(self):
        self.wall, self.cpu = Series(), Series()

    def add(self, values: dict[str, list[str]], key: str) -> None:
        self.wall.add(numbers(values, key, 0))
        self.cpu.add(numbers(values, key, 1))

    def show(self) -> str:
        return f"{self.wall.show()}, CPU median {self.cpu.median:.3f} s"


def status_kib(field: str) -> int:
    """A size from /proc/self/status: VmRSS (resident now), VmHWM (peak resident;
    unlike getrusage's ru_maxrss, not carried over from the parent process)."""
    with open("/proc/self/status") as status:
        for text in status:
            if text.startswith(field + ":"):
                return int(text.split()[1])
    raise RuntimeError(f"no {field}")


def machine() -> str:
    load = os.getloadavg()
    return f"{os.cpu_count()} CPUs, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}"

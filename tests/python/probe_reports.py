"""Reading the reports that the probe plug-ins write (tests/plugins/README.md)."""

import json
import os
import pathlib

PROBE_DIR = pathlib.Path(os.environ["OXBROOK_PROBE_DIR"])


def probe_path(name: str) -> str:
    return str(PROBE_DIR / f"{name}.vst3")


class ProbeReports:
    """Every probe instance created while the file is named in the environment
    appends its report to it when it is destroyed."""

    def __init__(self, path: pathlib.Path):
        self.path = path

    def instances(self) -> list[dict]:
        """The reports of the instances the host prepared (JUCE's hosting also makes
        short-lived instances that it never prepares), in order of destruction."""
        if not self.path.exists():
            return []
        reports = [json.loads(line) for line in self.path.read_text().splitlines()]
        return [r for r in reports if any(c["call"] == "prepare" for c in r["calls"])]

    def instance(self, plugin: str) -> dict:
        (found,) = [r for r in self.instances() if r["plugin"] == plugin]
        return found


def calls(report: dict, name: str) -> list[dict]:
    return [c for c in report["calls"] if c["call"] == name]


def number(text: str) -> float:
    """Report numbers are "%.17g" texts, so they read back bit-exact."""
    return float(text)

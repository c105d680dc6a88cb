import os
import pathlib
import subprocess
import sys

import pytest

# Imported once, early: a module that fails to build or load gives one clear
# error here instead of one per test.
import oxbrook  # noqa: F401
from probe_reports import ProbeReports


@pytest.fixture
def reports(tmp_path, monkeypatch):
    path = tmp_path / "probe-reports.jsonl"
    monkeypatch.setenv("OXBROOK_PROBE_REPORT", str(path))
    return ProbeReports(path)


@pytest.fixture
def output(tmp_path):
    return tmp_path / "out.wav"


@pytest.fixture
def run_isolated(tmp_path):
    """Runs Python code in a fresh interpreter (for imports that the test's own
    process must not see), killed if it outlives the time limit so that a hang
    fails the test instead of stalling the run."""

    here = pathlib.Path(__file__).parent

    def run(code: str, python: str = sys.executable, timeout: float = 120):
        return subprocess.run(
            [python, "-c", code],
            capture_output=True,
            text=True,
            timeout=timeout,
            cwd=tmp_path,
            env=os.environ | {"PYTHONPATH": f"{os.environ['PYTHONPATH']}{os.pathsep}{here}"},
        )

    return run

import os
import pathlib
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, settings

# Imported once, early: a module that fails to build or load gives one clear
# error here instead of one per test.
import oxbrook  # noqa: F401
from probe_reports import ProbeReports
from render_worker import RenderWorker

# Every run tries the same examples (reproducible in CI), with no time limit per
# example (renders are slow and timed by the worker) and no database of failures
# left in the build tree.
settings.register_profile(
    "oxbrook",
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
)
settings.load_profile("oxbrook")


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


@pytest.fixture(scope="module")
def render_worker():
    """Renders in a separate, long-lived process (see render_worker.py)."""
    with RenderWorker() as worker:
        yield worker

"""Many renders in one process, as in a long batch job, failing in every way the
engine reports: nothing may pile up from one render to the next, neither open
files nor loaded modules nor threads."""

import os
import pathlib

from juce_state import host_state_text
from probe_payload import synth_payload
from probe_reports import probe_path
from render_worker import RETURNED, Outcome

ROUNDS = 20


def what_the_process_holds(pid: int):
    proc = pathlib.Path(f"/proc/{pid}")
    # A mapping's sixth field, when there is one, names the file mapped.
    fields = [line.split(maxsplit=5) for line in (proc / "maps").read_text().splitlines()]
    mapped = {f[5] for f in fields if len(f) == 6 and f[5].startswith("/")}
    return {
        "open files": sorted(os.readlink(fd) for fd in (proc / "fd").iterdir()),
        "mapped files": sorted(mapped),
        "threads": len(list((proc / "task").iterdir())),
    }


def batch(folder: pathlib.Path):
    """One render of each kind, with what it must end in."""
    output = folder / "out.wav"
    missing = str(folder / "Missing.vst3")
    gain = probe_path("ProbeGain")
    return [
        (synth_payload(output, 1500), RETURNED),
        (synth_payload(output, 1500, fx_chain=[{"plugin": gain}]), RETURNED),
        (synth_payload(output, 1500, plugin=missing), f"No plugin found at: {missing}"),
        (
            synth_payload(output, 1500, fx_chain=[{"plugin": missing}]),
            f"FX[0] failed to load ({missing}): No plugin found at: {missing}",
        ),
        (
            synth_payload(folder / "none" / "out.wav", 1500),
            f"Cannot write to: {folder / 'none' / 'out.wav'}",
        ),
        (
            synth_payload(output, 1500, raw_state=host_state_text(b"throw_at_block=1")),
            "probe failure",
        ),
        (
            synth_payload(output, 1500, fx_chain=[{"plugin": gain, "raw_state": "-1."}]),
            Outcome.raised(MemoryError, "std::bad_alloc"),
        ),
        (
            synth_payload(output, 1500, midi=5),
            Outcome.raised(TypeError, "'int' object is not iterable"),
        ),
    ]


def run_batch(worker, folder):
    for payload, expected in batch(folder):
        if isinstance(expected, str):
            expected = Outcome.raised(RuntimeError, expected)
        assert worker.render(payload) == expected


def test_failures_leave_nothing_that_piles_up(render_worker, tmp_path):
    # The first round loads what stays for the process's life (JUCE's own state).
    run_batch(render_worker, tmp_path)
    before = what_the_process_holds(render_worker.process.pid)

    for _ in range(ROUNDS):
        run_batch(render_worker, tmp_path)

    assert what_the_process_holds(render_worker.process.pid) == before

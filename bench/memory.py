"""Memory: the peak resident size of a process that imports oxbrook and renders
one job of 1 minute or of 10 minutes; a render's memory must not grow with its
length. Both lengths get the same notes, spread over the render, so that only
the length differs."""

import jobs
from figures import Series, heading, line, python_child, run_child, verdict

TARGET_PERCENT = 5.0
PROCESSES = 3
EVENTS = 600


def peak(job) -> tuple[Series, Series]:
    """Peak RSS after rendering, and what the render added to the peak of the
    process that had imported the module and read the job, in MiB."""
    total, added = Series(), Series()
    for _ in range(PROCESSES):
        values = run_child(python_child("render_worker.py", "peak", str(job)))
        loaded, rendered = (float(values[key][0]) / 1024 for key in ("rss_loaded", "rss_peak"))
        total.add([rendered])
        added.add([rendered - loaded])
    return total, added


def run(work, build, rounds: int) -> None:
    heading(f"Memory: peak RSS of a process that imports oxbrook and renders once, {EVENTS} events")
    kinds = [("ProbeSynth", lambda d, out: jobs.probe_synth(d, EVENTS, out))]
    if not jobs.real_plugins_missing():
        kinds.insert(0, ("Nekobi -> 2 reverbs", lambda d, out: jobs.real_chain(d, out, EVENTS)))

    for name, make in kinds:
        peaks = {}
        for minutes in (1, 10):
            job = jobs.save(make(60.0 * minutes, work / "memory.wav"), work / "memory.json")
            peaks[minutes], added = peak(job)
            shown = peaks[minutes].show(unit="MiB", digits=1)
            line(f"{name}, {minutes} min", f"{shown}; the render added {added.median:.1f} MiB")
        growth = 100 * (peaks[10].median / peaks[1].median - 1)
        target = f"target within {TARGET_PERCENT:g} %: {verdict(abs(growth) <= TARGET_PERCENT)}"
        line(f"{name}, 10 min over 1 min", f"{growth:+.1f} % ({target})")

"""Soak: many renders in one process, half of them failing in different ways;
resident memory and open file descriptors must not grow."""

from figures import heading, line, python_child, run_child, verdict

RENDERS = 1000
# Growth of the resident size that counts as noise: allocator and page-cache
# fluctuation of a process that loads plug-ins.
NOISE_KIB = 2048


def run(work, build, rounds: int) -> None:
    heading(f"Soak: {RENDERS} renders in one process, every second one failing (11 ways)")
    folder = work / "soak"
    folder.mkdir(exist_ok=True)
    values = run_child(python_child("soak_worker.py", str(folder), str(RENDERS)))

    checkpoints = [[float(x) for x in v.split()] for v in values["checkpoint"]]
    for renders, rss, fds, seconds in checkpoints:
        pace = f", last 100 renders {seconds:.1f} s" if renders else " (after the import)"
        shown = f"RSS {rss / 1024:.1f} MiB, {int(fds)} open fds{pace}"
        line(f"after {int(renders)} renders", shown)

    # The first renders load each plug-in's module once, for good: the start is
    # taken once every kind of render has run.
    _, start_rss, start_fds, _ = checkpoints[1]
    _, end_rss, end_fds, _ = checkpoints[-1]
    growth = end_rss - start_rss
    target = f"target: noise, <= {NOISE_KIB / 1024:g} MiB: {verdict(growth <= NOISE_KIB)}"
    line("RSS growth, 100 -> end", f"{growth / 1024:+.1f} MiB ({target})")
    target = f"target 0: {verdict(end_fds == start_fds)}"
    line("open fds growth, 100 -> end", f"{int(end_fds - start_fds):+d} ({target})")
    unexpected = values.get("unexpected", [])
    line("unexpected outcomes or files", "none" if not unexpected else "; ".join(unexpected))
    line("after a failed write", f"valid WAV, {values['trailing'][0]} bytes after its RIFF chunk")

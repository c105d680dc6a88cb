"""Scheduling: a 10-minute render through the test instrument with 0, 1 000 and
100 000 note events; then where the events' cost lies: the Python payload's
decoding alone, the plain C++ loop (JUCE's hosting and the plug-in, without the
module's code or the file), and the engine alone with its share spent placing
the events into blocks."""

import pathlib
import shutil
import subprocess
import tempfile
import time

import jobs
from figures import Timings, heading, line, python_child, run_child, verdict

TARGET_PERCENT = 2.0
EVENT_COUNTS = [0, 1000, 100000]
RUNS_PER_PROCESS = 3
DECODE_RUNS = 5


def run(work, build, rounds: int) -> None:
    heading("Scheduling: 10 minutes at 48 kHz through ProbeSynth, by oxbrook.render")
    # In the temporary folder (a RAM disk in the build root): every render writes
    # 173 MB, and a disk's write-back would drown the events' cost.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="oxbrook-bench-"))
    try:
        measure(folder, build, rounds)
    finally:
        shutil.rmtree(folder)


def measure(folder, build, rounds: int) -> None:
    job_files = [
        str(jobs.save(jobs.probe_synth(600.0, n, folder / "render.wav"), folder / f"{n}.json"))
        for n in EVENT_COUNTS
    ]
    through_module(job_files, rounds)
    decoding(job_files)
    plain_loop(build, job_files, rounds)
    engine_alone(build, folder)


def through_module(job_files, rounds: int) -> None:
    # The configurations take turns within each process, so that a busy spell of
    # the machine falls on all of them.
    renders = [Timings() for _ in EVENT_COUNTS]
    for _ in range(rounds):
        worker = python_child("render_worker.py", "time", str(RUNS_PER_PROCESS), *job_files)
        values = run_child(worker)
        for index, timings in enumerate(renders):
            timings.add(values, f"render{index}")

    for n, timings in zip(EVENT_COUNTS, renders):
        line(f"{n} events", timings.show())
    none = renders[0]
    for n, timings in list(zip(EVENT_COUNTS, renders))[1:]:
        wall = 100 * (timings.wall.median / none.wall.median - 1)
        cpu = 100 * (timings.cpu.median / none.cpu.median - 1)
        note = ""
        if n == EVENT_COUNTS[-1]:
            note = f" (target < {TARGET_PERCENT:g} %: {verdict(max(wall, cpu) < TARGET_PERCENT)})"
        line(f"{n} events over none", f"{wall:+.1f} % wall-clock, {cpu:+.1f} % CPU{note}")


def decoding(job_files) -> None:
    for n, job in list(zip(EVENT_COUNTS, job_files))[1:]:
        decode = Timings()
        worker = python_child("render_worker.py", "decode", str(DECODE_RUNS), job)
        decode.add(run_child(worker), "decode")
        line(f"decoding {n} events alone", decode.show())

    built = time.perf_counter()
    jobs.notes(EVENT_COUNTS[-1], 600.0)
    built = time.perf_counter() - built
    line(f"building {EVENT_COUNTS[-1]} events in Python", f"{built:.3f} s (the caller's side)")


def plain_loop(build, job_files, rounds: int) -> None:
    """What the events cost JUCE's hosting and the plug-in, which any host pays."""
    fewest, most = EVENT_COUNTS[0], EVENT_COUNTS[-1]
    loops = {fewest: Timings(), most: Timings()}
    for round_index in range(rounds):
        for n in [fewest, most] if round_index % 2 == 0 else [most, fewest]:
            job = job_files[EVENT_COUNTS.index(n)]
            program = [str(build / "bench" / "host_loop_bench"), job, str(RUNS_PER_PROCESS)]
            loops[n].add(run_child(program), "loop")
    for n, timings in loops.items():
        line(f"plain loop, no file, {n} events", timings.show())
    extra = 1000 * (loops[most].cpu.median - loops[fewest].cpu.median)
    line(f"plain loop, {most} events cost", f"{extra:+.0f} ms CPU (JUCE and the plug-in)")


def engine_alone(build, folder) -> None:
    print("  the engine alone, from C++ (render_bench):", flush=True)
    engine = [str(build / "bench" / "render_bench"), str(folder)]
    output = subprocess.run(engine, capture_output=True, text=True, check=True).stdout
    for text in output.splitlines():
        print(f"    {text}")

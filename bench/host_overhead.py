"""Host overhead: one job rendered by oxbrook.render, against the plain C++ loop
that loads, prepares and plays the same plug-ins without writing, plus the time
that writing the same audio takes alone."""

import filecmp

import jobs
from figures import Timings, heading, line, python_child, run_child, verdict

TARGET = 1.05
RUNS_PER_PROCESS = 3


def run(work, build, rounds: int) -> None:
    heading("Host overhead: Nekobi -> Dragonfly Plate Reverb -> MaGigaverb, 60 s at 48 kHz")
    missing = jobs.real_plugins_missing()
    if missing:
        line("skipped, missing", ", ".join(missing))
        return

    module_wav = work / "overhead-module.wav"
    loop_wav = work / "overhead-loop.wav"
    payload = jobs.real_chain(60.0, module_wav)
    job = jobs.save(payload, work / "overhead.json")
    line("job", f"{len(payload['midi']) // 2} notes, 2 effects, 512-sample blocks")

    first, render, loop, write = Timings(), Timings(), Timings(), Timings()
    module = python_child("render_worker.py", "time", str(RUNS_PER_PROCESS), str(job))
    loop_program = build / "bench" / "host_loop_bench"
    plain = [str(loop_program), str(job), str(RUNS_PER_PROCESS), str(loop_wav)]
    for round_index in range(rounds):
        # Alternated, so that a busy spell of the machine falls on both sides.
        sides = [module, plain] if round_index % 2 == 0 else [plain, module]
        for command in sides:
            values = run_child(command)
            if command is module:
                first.add(values, "warmup")
                render.add(values, "render0")
            else:
                loop.add(values, "loop")
                write.add(values, "write")

    line("oxbrook.render, first of a process", first.show())
    line("oxbrook.render", render.show())
    line("plain loop, without file", loop.show())
    line("writing the WAV file alone", write.show())
    # Minimums too: the least disturbed runs, steadier than medians when the
    # machine is busy in bursts.
    for clock, ratio in [
        ("medians", render.wall.median / (loop.wall.median + write.wall.median)),
        ("CPU medians", render.cpu.median / (loop.cpu.median + write.cpu.median)),
        ("minimums", min(render.wall.values) / (min(loop.wall.values) + min(write.wall.values))),
    ]:
        target = f"target <= {TARGET}: {verdict(ratio <= TARGET)}"
        line(f"render/(loop+writing), {clock}", f"{ratio:.3f} ({target})")
    same = filecmp.cmp(module_wav, loop_wav, shallow=False)
    line("same audio from both", "yes, byte for byte" if same else "NO: the loop does other work")

"""The cost of `import oxbrook`, which starts JUCE's message system, in fresh
interpreters."""

from figures import Timings, heading, line, python_child, run_child

PROCESSES = 15


def run(work, build, rounds: int) -> None:
    heading("import oxbrook, in a fresh interpreter")
    importing = Timings()
    for _ in range(PROCESSES):
        importing.add(run_child(python_child("render_worker.py", "import")), "import")
    wall = importing.wall.show(scale=1000, unit="ms", digits=1)
    line("import", f"{wall}, CPU median {1000 * importing.cpu.median:.1f} ms")

"""Runs in a fresh interpreter for one measurement and prints `key value` lines;
timings are wall-clock and process CPU seconds.

    render_worker.py import               import WALL CPU: `import oxbrook`
    render_worker.py time RUNS JOB...     warmup WALL CPU: one render of each job, then
                                          RUNS rounds that render every job in turn,
                                          each round starting one job later: render<i>
                                          WALL CPU for the i-th job
    render_worker.py decode RUNS JOB      decode WALL CPU, RUNS times: a render that
                                          fails at its missing instrument, i.e. the
                                          payload's decoding and little else
    render_worker.py peak JOB             rss_import, rss_loaded, rss_peak: peak
                                          resident KiB after the import, after reading
                                          the job and after rendering it once
"""

import json
import sys
import time

from figures import status_kib


class Timer:
    def __enter__(self):
        self.wall, self.cpu = time.perf_counter(), time.process_time()
        return self

    def __exit__(self, *exc):
        self.wall = time.perf_counter() - self.wall
        self.cpu = time.process_time() - self.cpu
        return False

    def show(self, label: str) -> None:
        print(f"{label} {self.wall:.6f} {self.cpu:.6f}", flush=True)


def load(path: str) -> dict:
    with open(path) as file:
        return json.load(file)


def main(mode: str, *args: str) -> None:
    with Timer() as importing:
        import oxbrook

    if mode == "import":
        importing.show("import")
    elif mode == "time":
        payloads = [load(path) for path in args[1:]]
        for payload in payloads:
            with Timer() as timer:
                oxbrook.render(payload)
            timer.show("warmup")
        for run in range(int(args[0])):
            for turn in range(len(payloads)):
                index = (run + turn) % len(payloads)
                with Timer() as timer:
                    oxbrook.render(payloads[index])
                timer.show(f"render{index}")
    elif mode == "decode":
        payload = load(args[1])
        payload["plugin"] = "/nonexistent/oxbrook-bench.vst3"
        expected = "No plugin found at: " + payload["plugin"]
        for _ in range(int(args[0])):
            try:
                with Timer() as timer:
                    oxbrook.render(payload)
            except RuntimeError as error:
                assert str(error) == expected, error
            timer.show("decode")
    elif mode == "peak":
        print(f"rss_import {status_kib('VmHWM')}")
        payload = load(args[0])
        print(f"rss_loaded {status_kib('VmHWM')}")
        oxbrook.render(payload)
        print(f"rss_peak {status_kib('VmHWM')}")
    else:
        raise SystemExit(f"unknown mode {mode}")


if __name__ == "__main__":
    main(*sys.argv[1:])

"""Renders many jobs in one process, every second one failing in another way,
and prints `key value` lines:

    soak_worker.py FOLDER RENDERS

    checkpoint RENDERS RSS_KIB OPEN_FDS SECONDS   after the import, then every
                                                 100 renders: the seconds are those
                                                 of the last 100 renders
    unexpected TEXT                              a render whose outcome or file was
                                                 not the expected one
    trailing BYTES                               bytes after the RIFF chunk of a file
                                                 whose write failed
"""

import collections
import os
import pathlib
import resource
import signal
import struct
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))

import jobs  # noqa: E402
import oxbrook  # noqa: E402
from figures import status_kib  # noqa: E402
from juce_state import host_state_text  # noqa: E402

# Files may not grow beyond this, so that one kind of render fails while writing.
FILE_LIMIT = 8 << 20
CHECKPOINT_EVERY = 100


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd")) - 1  # less the one listdir holds


def wav_layout(path: pathlib.Path) -> tuple[int, int, int]:
    """(frames the header declares, bytes the RIFF chunk covers, file size); raises
    when the header is not JUCE's RIFF/JUNK/fmt/data layout."""
    data = path.read_bytes()
    riff, riff_size, wave = struct.unpack_from("<4sI4s", data, 0)
    offset, chunks = 12, {}
    while offset + 8 <= riff_size + 8:
        chunk_id, size = struct.unpack_from("<4sI", data, offset)
        chunks[chunk_id] = size
        offset += 8 + size + (size & 1)
    if (riff, wave) != (b"RIFF", b"WAVE") or list(chunks) != [b"JUNK", b"fmt ", b"data"]:
        raise ValueError(f"{path.name}: not a complete WAV layout")
    if offset != riff_size + 8 or chunks[b"data"] % 6:
        raise ValueError(f"{path.name}: chunk sizes do not add up")
    return chunks[b"data"] // 6, riff_size + 8, len(data)


class Soak:
    def __init__(self, folder: pathlib.Path):
        self.folder = folder
        self.output = folder / "soak.wav"
        (folder / "not-a-plugin.vst3").mkdir(exist_ok=True)
        (folder / "occupied").mkdir(exist_ok=True)
        (folder / "occupied" / "file").touch()
        self.unexpected = collections.Counter()
        self.trailing = 0

    def probe_job(self, **changes) -> dict:
        payload = jobs.probe_synth(0.5, 40, self.output)
        payload.update(changes)
        return payload

    def successes(self) -> list:
        """Payload makers of renders that must succeed."""
        real = jobs.real_chain(0.5, self.output)
        if jobs.real_plugins_missing():
            real = self.probe_job()
        gain = {"plugin": jobs.probe("ProbeGain"), "raw_state": host_state_text(b"gain=0.5")}
        odd_buses = [{"plugin": jobs.probe(name)} for name in ("ProbeBuses", "ProbeMono")]
        return [
            lambda: self.probe_job(),
            lambda: self.probe_job(fx_chain=[gain]),
            lambda: self.probe_job(fx_chain=odd_buses),
            lambda: real,
            # Texts as bytes, an ordered dict and events from a generator.
            lambda: collections.OrderedDict(
                self.probe_job(
                    plugin=jobs.probe("ProbeSynth").encode(),
                    output=bytes(self.output),
                    midi=(note for note in jobs.notes(40, 0.5)),
                )
            ),
        ]

    def attempt(self, **changes):
        return lambda: oxbrook.render(self.probe_job(**changes))

    def failures(self) -> list:
        """(attempt, exception, the start of its text) of renders that must fail."""
        missing = str(self.folder / "missing.vst3")
        junk = str(self.folder / "not-a-plugin.vst3")
        occupied = str(self.folder / "occupied")
        no_folder = str(self.folder / "no-such-folder" / "out.wav")
        second_missing = [{"plugin": jobs.probe("ProbeGain")}, {"plugin": missing}]
        throwing = host_state_text(b"throw_at_block=20")
        throws = [{"plugin": jobs.probe("ProbeGain"), "raw_state": throwing}]
        no_duration = {"plugin": jobs.probe("ProbeSynth"), "output": str(self.output)}
        return [
            (self.attempt(plugin=missing), RuntimeError, f"No plugin found at: {missing}"),
            (self.attempt(plugin=junk), RuntimeError, f"No plugin found at: {junk}"),
            (
                self.attempt(fx_chain=second_missing),
                RuntimeError,
                f"FX[1] failed to load ({missing}): No plugin found at: {missing}",
            ),
            (self.attempt(output=no_folder), RuntimeError, f"Cannot write to: {no_folder}"),
            (self.attempt(output=occupied), RuntimeError, f"Cannot write to: {occupied}"),
            (self.attempt(fx_chain=throws), RuntimeError, "probe failure"),
            # Beyond the process's file size limit.
            (self.attempt(duration=60.0), RuntimeError, "Failed writing audio at sample "),
            (lambda: oxbrook.render(no_duration), KeyError, "'duration'"),
            (
                self.attempt(duration=0),
                ValueError,
                "Required fields: plugin, output, duration (> 0)",
            ),
            (self.attempt(duration="long"), RuntimeError, "Unable to cast Python instance of type"),
            (
                self.render_elsewhere,
                RuntimeError,
                "render must be called on the thread that imported oxbrook",
            ),
        ]

    def render_elsewhere(self) -> None:
        failure = []

        def render():
            try:
                oxbrook.render(self.probe_job())
            except Exception as error:  # noqa: BLE001 - handed back to the caller
                failure.append(error)

        thread = threading.Thread(target=render)
        thread.start()
        thread.join()
        if failure:
            raise failure[0]

    def layout(self) -> tuple[int, int, int] | None:
        try:
            return wav_layout(self.output)
        except (ValueError, struct.error) as error:
            self.unexpected[f"malformed file: {error}"] += 1
            return None

    def succeed(self, make) -> None:
        payload = make()
        try:
            oxbrook.render(payload)
        except Exception as error:  # noqa: BLE001 - counted and reported
            self.unexpected[f"{type(error).__name__}: {error}"] += 1
            return
        expected = int(float(payload["duration"]) * jobs.SAMPLE_RATE)
        layout = self.layout()
        if layout is not None and (layout[0] != expected or layout[1] != layout[2]):
            frames, _, size = layout
            self.unexpected[f"{frames} frames in {size} bytes, {expected} frames expected"] += 1

    def fail(self, attempt, kind, text) -> None:
        try:
            attempt()
        except kind as error:
            if not str(error).startswith(text):
                self.unexpected[f"{kind.__name__}: {error}"] += 1
            elif text.startswith("Failed writing"):
                # What was written before the failure must still read as WAV.
                layout = self.layout()
                if layout is not None:
                    self.trailing = max(self.trailing, layout[2] - layout[1])
            return
        except Exception as error:  # noqa: BLE001 - counted and reported
            self.unexpected[f"{type(error).__name__} instead of {kind.__name__}: {error}"] += 1
            return
        self.unexpected[f"no {kind.__name__} ({text})"] += 1


def main(folder: str, renders: str) -> None:
    _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_LIMIT, hard))
    # A write beyond the limit then fails with an error instead of a signal.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    soak = Soak(pathlib.Path(folder))
    successes, failures = soak.successes(), soak.failures()
    print(f"checkpoint 0 {status_kib('VmRSS')} {open_fds()} 0", flush=True)
    start = time.perf_counter()
    for i in range(int(renders)):
        if i % 2 == 0:
            soak.succeed(successes[i // 2 % len(successes)])
        else:
            soak.fail(*failures[i // 2 % len(failures)])
        if (i + 1) % CHECKPOINT_EVERY == 0:
            now = time.perf_counter()
            rss, fds = status_kib("VmRSS"), open_fds()
            print(f"checkpoint {i + 1} {rss} {fds} {now - start:.3f}", flush=True)
            start = now
    for text, count in soak.unexpected.items():
        print(f"unexpected {count} x {text}")
    print(f"trailing {soak.trailing}")


if __name__ == "__main__":
    main(*sys.argv[1:])

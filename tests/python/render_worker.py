"""Renders in a separate interpreter that lives for many calls, as in a long batch
job, so that a render that crashes or hangs fails the test that started it
instead of taking the test session down or stalling it."""

import os
import pathlib
import pickle
import select
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass

_HEADER = struct.Struct("<Q")


@dataclass(frozen=True)
class Outcome:
    """How one render call ended: "returned", "raised" (with the exception's type
    name and text), "crashed" (with the exit status) or "hung"."""

    kind: str
    error: str = ""
    message: str = ""
    status: int = 0
    stderr: str = ""

    @staticmethod
    def raised(error: type, message: str) -> "Outcome":
        return Outcome("raised", error.__name__, message)


RETURNED = Outcome("returned")


def _send(stream, value):
    data = pickle.dumps(value)
    stream.write(_HEADER.pack(len(data)) + data)
    stream.flush()


def _receive(stream):
    header = stream.read(_HEADER.size)
    if len(header) < _HEADER.size:
        return None
    (size,) = _HEADER.unpack(header)
    return pickle.loads(stream.read(size))


class RenderWorker:
    """A worker process that imports oxbrook on its main thread and renders each
    payload sent to it there; started again after it crashed or was killed."""

    def __init__(self, timeout: float = 120):
        self.timeout = timeout
        self.process = None
        self.stderr = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def render(self, payload, cwd=".", env=None) -> Outcome:
        """Calls oxbrook.render(payload) in the worker with `cwd` as its working
        directory and `env` added to its environment for the call."""
        if self.process is None:
            self._start()
        try:
            _send(self.process.stdin, (os.fspath(cwd), env or {}, payload))
        except BrokenPipeError:
            return self._crashed()
        ready, _, _ = select.select([self.process.stdout], [], [], self.timeout)
        if not ready:
            self.stop()
            return Outcome("hung")
        answer = _receive(self.process.stdout)
        return self._crashed() if answer is None else Outcome(*answer)

    def stop(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            self.process.stdin.close()
            self.process.stdout.close()
            self.process = None
        if self.stderr is not None:
            self.stderr.close()
            self.stderr = None

    def _start(self):
        here = pathlib.Path(__file__).parent
        # Plug-ins write to both standard streams; the stderr file cannot fill
        # up and block the worker the way a pipe can.
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [sys.executable, str(here / "render_worker.py")],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=self.stderr,
            env=os.environ | {"PYTHONPATH": f"{os.environ['PYTHONPATH']}{os.pathsep}{here}"},
        )

    def _crashed(self) -> Outcome:
        status = self.process.wait()
        self.stderr.seek(0)
        stderr = self.stderr.read().decode(errors="replace")[-4000:]
        self.stop()
        return Outcome("crashed", status=status, stderr=stderr)


def _serve():
    # The answers travel on a private copy of stdout; what plug-ins print goes to
    # stderr instead of into the answers.
    answers = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    requests = sys.stdin.buffer

    import oxbrook

    while (request := _receive(requests)) is not None:
        cwd, env, payload = request
        os.chdir(cwd)
        os.environ.update(env)
        try:
            oxbrook.render(payload)
            answer = ("returned",)
        except Exception as error:
            answer = ("raised", type(error).__name__, str(error))
        for key in env:
            del os.environ[key]
        _send(answers, answer)


if __name__ == "__main__":
    _serve()

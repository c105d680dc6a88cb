import importlib
import shutil
import sys

import oxbrook
import pytest
from wav_file import read_wav

WRONG_THREAD = "render must be called on the thread that imported oxbrook"


def test_render_is_the_only_attribute_of_its_own():
    assert sorted(vars(oxbrook)) == [
        "__doc__",
        "__file__",
        "__loader__",
        "__name__",
        "__package__",
        "__spec__",
        "render",
    ]
    assert oxbrook.__doc__ is None
    assert oxbrook.render.__name__ == "render"
    assert oxbrook.render.__doc__ == "render(payload: dict) -> None\n"


def test_import_after_removal_from_sys_modules_gives_the_same_objects(monkeypatch):
    render = oxbrook.render
    monkeypatch.delitem(sys.modules, "oxbrook")
    again = importlib.import_module("oxbrook")
    assert again is oxbrook
    assert again.render is render


def test_reload_keeps_the_objects():
    render = oxbrook.render
    assert importlib.reload(oxbrook) is oxbrook
    assert oxbrook.render is render


# A worker thread imports the module and stays alive; the main thread then
# imports it again its own way and tries to render. JUCE must not have been
# started again, so the worker is still the only thread that may render.
IMPORT_ON_WORKER = """
import importlib, sys, threading
from probe_reports import probe_path

payload = {"plugin": probe_path("ProbeSynth"), "output": "out.wav", "duration": 0.05}
imported, main_done = threading.Event(), threading.Event()

def attempt(who, module):
    try:
        module.render(payload)
        print(who, "rendered")
    except RuntimeError as error:
        print(who, error, sep=": ")

def importer():
    import oxbrook
    imported.set()
    main_done.wait()
    attempt("importing thread", oxbrook)

worker = threading.Thread(target=importer)
worker.start()
imported.wait()
import oxbrook
render = oxbrook.render
{again}
print("same objects:", module is oxbrook and module.render is render)
attempt("main thread", module)
main_done.set()
worker.join()
"""


@pytest.mark.parametrize(
    "again",
    [
        "module = oxbrook",
        "module = importlib.reload(oxbrook)",
        "del sys.modules['oxbrook']; module = importlib.import_module('oxbrook')",
    ],
    ids=["found in sys.modules", "reload", "removed and imported"],
)
def test_importing_thread_stays_the_one_that_renders(again, run_isolated):
    result = run_isolated(IMPORT_ON_WORKER.replace("{again}", again))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "same objects: True",
        f"main thread: {WRONG_THREAD}",
        "importing thread rendered",
    ]


# The module body runs again when the file is loaded under another name, and
# restarts JUCE with the loading thread as its message thread.
LOAD_AGAIN = """
import importlib.util, os, threading, oxbrook
from probe_reports import probe_path

def load_again():
    spec = importlib.util.spec_from_file_location("alias.oxbrook", oxbrook.__file__)
    spec.loader.exec_module(importlib.util.module_from_spec(spec))

def attempt(payload):
    try:
        oxbrook.render(payload)
        print("rendered")
    except RuntimeError as error:
        print(type(error).__name__, error, sep=": ")

{scenario}
attempt({"plugin": probe_path("ProbeSynth"), "output": "again.wav", "duration": 0.05})
"""

# A thread loads the module again as soon as a long render has begun writing.
DURING_RENDER = """
sizes = []

def load_once_writing():
    while not (os.path.exists("out.wav") and os.path.getsize("out.wav") > 0):
        pass
    load_again()
    sizes.append(os.path.getsize("out.wav"))

loader = threading.Thread(target=load_once_writing)
loader.start()
attempt({"plugin": probe_path("ProbeSynth"), "output": "out.wav", "duration": 300.0})
loader.join()
print("loaded once the file was complete:", sizes == [os.path.getsize("out.wav")])
"""

# The payload's own lookup loads the module again on a helper thread.
DURING_DECODING = """
class LoadsAgain(dict):
    def __getitem__(self, key):
        if key == "duration":
            loader = threading.Thread(target=load_again)
            loader.start()
            loader.join()
        return super().__getitem__(key)

attempt(LoadsAgain(plugin=probe_path("ProbeSynth"), output="out.wav", duration=0.05))
print("file written:", os.path.exists("out.wav"))
"""


@pytest.mark.parametrize(
    ("scenario", "expected"),
    [
        (DURING_RENDER, ["rendered", "loaded once the file was complete: True"]),
        (DURING_DECODING, [f"RuntimeError: {WRONG_THREAD}", "file written: False"]),
    ],
    ids=["during a render", "during decoding"],
)
def test_loading_again_never_moves_juce_under_a_render(scenario, expected, run_isolated):
    # Without a time limit a render stranded off the message thread would wait for ever.
    result = run_isolated(LOAD_AGAIN.replace("{scenario}", scenario), timeout=60)
    assert (result.returncode, result.stderr) == (0, "")
    # Either way the loading thread is JUCE's message thread afterwards.
    assert result.stdout.splitlines() == [*expected, f"RuntimeError: {WRONG_THREAD}"]


SUBINTERPRETER = """
from concurrent import interpreters
{before}
interpreter = interpreters.create()
try:
    interpreter.exec("import oxbrook")
    print("imported")
except interpreters.ExecutionFailed as failure:
    print(failure.excinfo.type.__name__, failure.excinfo.msg, sep=": ")
finally:
    interpreter.close()
"""


@pytest.mark.parametrize("before", ["", "import oxbrook"], ids=["first import", "after main"])
def test_subinterpreter_refuses_the_import(before, run_isolated):
    result = run_isolated(SUBINTERPRETER.replace("{before}", before))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "ImportError: module oxbrook does not support loading in subinterpreters\n"


LOAD_BUILT_FILE = """
import importlib.util, sys
spec = importlib.util.spec_from_file_location("oxbrook", {path!r})
try:
    importlib.util.module_from_spec(spec)
    print("loaded")
except ImportError as error:
    print(error)
print(sys.version)
"""


@pytest.mark.skipif(shutil.which("python3.13") is None, reason="needs a Python 3.13 interpreter")
def test_other_python_version_gets_version_mismatch(run_isolated):
    result = run_isolated(
        LOAD_BUILT_FILE.format(path=oxbrook.__file__), python=shutil.which("python3.13")
    )
    assert (result.returncode, result.stderr) == (0, "")
    message, version = result.stdout.splitlines()
    assert version.startswith("3.13.")
    assert message == (
        "Python version mismatch: module was compiled for Python 3.14, "
        f"but the interpreter version is incompatible: {version}."
    )


# 100 blocks of 20 ms: a render of two seconds.
SLOW_RENDER = """
from juce_state import host_state_text
from probe_reports import probe_path

def render():
    import oxbrook
    oxbrook.render({"plugin": probe_path("ProbeSynth"), "output": "out.wav", "duration": 2.0,
                    "sample_rate": 25600, "raw_state": host_state_text(b"sleep_per_block=20")})
"""
FRAMES = 51200

# The main thread ends while a daemon thread renders: the interpreter's exit
# waits for the render before the process shuts JUCE down and unloads the
# plug-ins' modules.
EXIT_DURING_RENDER = """
import os, threading, time
threading.Thread(target=render, daemon=True).start()
while not (os.path.exists("out.wav") and os.path.getsize("out.wav") > 0):
    time.sleep(0.001)
"""

# No render runs at exit: nothing waits, nothing deadlocks.
EXIT_AFTER_RENDER = """
render()
"""

# The main thread forks once the daemon thread's render writes. The render lock
# is copied held, by a thread the child does not have: the child must neither
# wait for it at its exit nor in render, and the parent's own exit still waits
# for the render.
FORK_DURING_RENDER = EXIT_DURING_RENDER + """
import signal, sys, warnings

# Python warns that a fork in a process with threads may deadlock: the very case.
warnings.simplefilter("ignore", DeprecationWarning)

def child_outcome(pid, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return f"child exit status {os.waitstatus_to_exitcode(status)}"
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return "child still running after the limit"

if (pid := os.fork()) == 0:
{child}
else:
    print(child_outcome(pid), flush=True)
"""

CHILD_RENDERS = """
    import oxbrook
    try:
        oxbrook.render({"plugin": "/no/such.vst3", "output": "child.wav", "duration": 1.0})
    except RuntimeError as error:
        print(error, flush=True)
"""

CHILD_LOADS_THE_MODULE_AGAIN = """
    import importlib.util, oxbrook
    spec = importlib.util.spec_from_file_location("alias.oxbrook", oxbrook.__file__)
    try:
        spec.loader.exec_module(importlib.util.module_from_spec(spec))
    except ImportError as error:
        print(error, flush=True)
"""

# With no render running the child may render, on the importing thread.
FORK_AFTER_RENDER = """
import os, warnings
from wav_file import read_wav

warnings.simplefilter("ignore", DeprecationWarning)
render()
if (pid := os.fork()) == 0:
    import oxbrook
    oxbrook.render({"plugin": probe_path("ProbeSynth"), "output": "child.wav", "duration": 0.5})
    print(f"child rendered {len(read_wav('child.wav').frames)} frames", flush=True)
else:
    print(f"child exit status {os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])}", flush=True)
"""


@pytest.mark.parametrize(
    "scenario, printed",
    [
        (EXIT_DURING_RENDER, ""),
        (EXIT_AFTER_RENDER, ""),
        (FORK_DURING_RENDER.replace("{child}", "    sys.exit(0)"), "child exit status 0\n"),
        (FORK_DURING_RENDER.replace("{child}", "    pass"), "child exit status 0\n"),
        (
            FORK_DURING_RENDER.replace("{child}", CHILD_RENDERS),
            f"{WRONG_THREAD}\nchild exit status 0\n",
        ),
        (
            FORK_DURING_RENDER.replace("{child}", CHILD_LOADS_THE_MODULE_AGAIN),
            "oxbrook cannot start in a process forked during a render\nchild exit status 0\n",
        ),
        (FORK_AFTER_RENDER, "child rendered 22050 frames\nchild exit status 0\n"),
    ],
    ids=[
        "during a render on a daemon thread",
        "after a render",
        "forked during a render, the child calls sys.exit",
        "forked during a render, the child ends its script",
        "forked during a render, the child calls render",
        "forked during a render, the child loads the module again",
        "forked after a render, the child renders",
    ],
)
def test_process_exits_cleanly(scenario, printed, run_isolated, tmp_path):
    """JUCE is shut down at exit, after Python has finalised, without a fault; a
    child forked meanwhile exits at once, in its own time limit."""
    result = run_isolated(SLOW_RENDER + scenario, timeout=90)
    assert (result.returncode, result.stderr, result.stdout) == (0, "", printed)
    # The header counts every frame: the render was not cut short.
    assert len(read_wav(tmp_path / "out.wav").frames) == FRAMES


FULL_EXIT_TABLE = """
import ctypes
register = ctypes.pythonapi.Py_AtExit
register.argtypes = [ctypes.c_void_p]
harmless = ctypes.cast(ctypes.CDLL(None).getpid, ctypes.c_void_p).value
while register(harmless) == 0:
    pass
try:
    import oxbrook
except ImportError as error:
    print(error)
"""


def test_import_refused_when_python_takes_no_more_exit_functions(run_isolated):
    result = run_isolated(FULL_EXIT_TABLE)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "Cannot register the exit step that waits for a running render\n"

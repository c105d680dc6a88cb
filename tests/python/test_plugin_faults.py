"""Plug-in modules that are broken on disk, and plug-ins that throw while they
process: every render ends with the loader's or the plug-in's message as the
documented exception, never a crash, and the same process renders on."""

import os
import pathlib
import platform
import random
import shutil
import subprocess

import pytest
from juce_state import host_state_text
from probe_payload import RATE, synth_payload
from probe_reports import probe_path
from render_worker import RETURNED, Outcome
from wav_file import read_wav

FRAMES = 2148
EARLIER = b"an earlier file"
NOTE_SYNTH = "/usr/lib/vst3/note-expression-synth.vst3"


def library(bundle):
    """Where JUCE's VST3 hosting looks for a bundle's shared object."""
    return bundle / "Contents" / f"{platform.machine()}-linux" / f"{bundle.stem}.so"


def probe_library():
    return library(pathlib.Path(probe_path("ProbeSynth")))


def make_bundle(folder, name, contents: bytes):
    bundle = folder / f"{name}.vst3"
    library(bundle).parent.mkdir(parents=True)
    library(bundle).write_bytes(contents)
    return bundle


def compiled(folder, source: str) -> bytes:
    """A shared object built from C `source` with the root's compiler."""
    if shutil.which("cc") is None:
        pytest.skip("needs a C compiler")
    (folder / "module.c").write_text(source)
    # The sanitized run preloads its runtime into every process; the compiler
    # does without.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run(
        ["cc", "-shared", "-fPIC", "-o", folder / "module.so", folder / "module.c"],
        check=True,
        env=env,
    )
    return (folder / "module.so").read_bytes()


def truncated(fraction: float):
    def contents(folder):
        data = probe_library().read_bytes()
        return data[: int(len(data) * fraction)]

    return contents


def listed(make_contents):
    """A bundle with the moduleinfo.json of a Debian plug-in, from which JUCE lists
    a type without loading the module, and the given shared object."""

    def arrange(folder):
        source = pathlib.Path(NOTE_SYNTH) / "Contents" / "Resources"
        if not source.exists():
            pytest.skip(f"needs {NOTE_SYNTH}")
        bundle = make_bundle(folder, "Listed", make_contents(folder))
        shutil.copytree(source, bundle / "Contents" / "Resources")
        return bundle

    return arrange


def bundle_of(make_contents):
    return lambda folder: make_bundle(folder, "Broken", make_contents(folder))


def empty_folder(folder):
    (folder / "Empty.vst3").mkdir()
    return folder / "Empty.vst3"


def random_file(folder):
    (folder / "Random.vst3").write_bytes(random.Random(1).randbytes(4096))
    return folder / "Random.vst3"


def renamed_copy(folder):
    # The bundle's name no longer matches its shared object's.
    return shutil.copytree(probe_path("ProbeSynth"), folder / "Other.vst3")


def first_bytes(count):
    return lambda folder: probe_library().read_bytes()[:count]


NO_FACTORY = "int notAPluginFactory(void) { return 0; }\n"
NULL_FACTORY = "void *GetPluginFactory(void) { return 0; }\n"
ENTRY_FAILS = "int ModuleEntry(void *handle) { return 0; }\n" + NULL_FACTORY

NOT_FOUND = "No plugin found at: {path}"
UNABLE = "Unable to load VST-3 plug-in file"

MODULES = [
    ("empty bundle folder", empty_folder, NOT_FOUND),
    ("file of random bytes", random_file, NOT_FOUND),
    ("bundle of random bytes", bundle_of(lambda f: random.Random(2).randbytes(65536)), NOT_FOUND),
    ("module cut to half", bundle_of(truncated(0.5)), NOT_FOUND),
    ("module cut to a tenth", bundle_of(truncated(0.1)), NOT_FOUND),
    ("module cut after its ELF header", bundle_of(first_bytes(64)), NOT_FOUND),
    ("module cut inside its ELF header", bundle_of(first_bytes(10)), NOT_FOUND),
    ("module under another name", renamed_copy, NOT_FOUND),
    ("no GetPluginFactory", bundle_of(lambda f: compiled(f, NO_FACTORY)), NOT_FOUND),
    ("GetPluginFactory gives none", bundle_of(lambda f: compiled(f, NULL_FACTORY)), NOT_FOUND),
    ("ModuleEntry fails", bundle_of(lambda f: compiled(f, ENTRY_FAILS)), NOT_FOUND),
    ("listed type, module cut to half", listed(truncated(0.5)), NOT_FOUND),
    ("listed type, no GetPluginFactory", listed(lambda f: compiled(f, NO_FACTORY)), UNABLE),
]


def render_payload(output, **changes):
    return synth_payload(output, FRAMES, **changes)


def renders_on(worker, tmp_path):
    """The process that saw the fault renders a complete file."""
    output = tmp_path / "next.wav"
    assert worker.render(render_payload(output)) == RETURNED
    assert len(read_wav(output).frames) == FRAMES


@pytest.mark.parametrize("role", ["instrument", "effect"])
@pytest.mark.parametrize(
    ("arrange", "reason"), [m[1:] for m in MODULES], ids=[m[0] for m in MODULES]
)
def test_broken_module(arrange, reason, role, render_worker, tmp_path):
    plugins = tmp_path / "plugins"
    plugins.mkdir()
    path = str(arrange(plugins))
    output = tmp_path / "out.wav"
    output.write_bytes(EARLIER)

    if role == "instrument":
        outcome = render_worker.render(render_payload(output, plugin=path))
        message = reason.format(path=path)
    else:
        outcome = render_worker.render(render_payload(output, fx_chain=[{"plugin": path}]))
        message = f"FX[0] failed to load ({path}): " + reason.format(path=path)

    assert outcome == Outcome.raised(RuntimeError, message)
    assert output.read_bytes() == EARLIER
    renders_on(render_worker, tmp_path)


# Which plug-in throws in which block (counted from 0) of a render of five blocks.
THROWS = [
    ("instrument in the first block", "instrument", 0),
    ("instrument in the third block", "instrument", 2),
    ("first effect in the second block", 0, 1),
    ("last effect in the last block", 1, 4),
]


@pytest.mark.parametrize(("thrower", "block"), [t[1:] for t in THROWS], ids=[t[0] for t in THROWS])
def test_plugin_that_throws(thrower, block, render_worker, tmp_path):
    throws = host_state_text(f"throw_at_block={block}".encode())
    fx_chain = [{"plugin": probe_path("ProbeGain")}, {"plugin": probe_path("ProbeMono")}]
    changes = {"fx_chain": fx_chain}
    if thrower == "instrument":
        changes["raw_state"] = throws
    else:
        fx_chain[thrower]["raw_state"] = throws
    output = tmp_path / "out.wav"
    output.write_bytes(EARLIER)

    outcome = render_worker.render(render_payload(output, **changes))

    assert outcome == Outcome.raised(RuntimeError, "probe failure")
    # The writer completed the file on the way out: the blocks before the throw.
    wav = read_wav(output)
    assert (wav.sample_rate, wav.channels, wav.bits) == (RATE, 2, 24)
    assert len(wav.frames) == 512 * block
    renders_on(render_worker, tmp_path)


def test_throw_after_the_last_block_never_comes(render_worker, tmp_path):
    output = tmp_path / "out.wav"
    state = host_state_text(b"throw_at_block=5")
    assert render_worker.render(render_payload(output, raw_state=state)) == RETURNED
    assert len(read_wav(output).frames) == FRAMES

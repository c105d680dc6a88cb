"""What a render leaves on a disk that is full, read-only or holds something odd
at the output path. The tests run as root in a private mount namespace, so they
mount small file systems of their own; without that privilege they are skipped."""

import array
import contextlib
import ctypes
import errno
import fcntl
import os
import stat

import pytest
from probe_payload import RATE, synth_payload
from render_worker import RETURNED, Outcome
from wav_file import read_wav

FRAMES = 1500
EARLIER = b"an earlier file"
MS_RDONLY, MS_REMOUNT, MS_BIND = 1, 32, 4096
MNT_DETACH = 2
FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_IMMUTABLE_FL = 0x80086601, 0x40086602, 0x10

_libc = ctypes.CDLL(None, use_errno=True)


@contextlib.contextmanager
def mounted(source, target, fstype=None, flags=0, options=None):
    def call(*args):
        if _libc.mount(*args) != 0:
            code = ctypes.get_errno()
            if code == errno.EPERM:
                pytest.skip("mounting needs root in a private mount namespace")
            raise OSError(code, os.strerror(code), str(target))

    as_bytes = [None if a is None else os.fsencode(a) for a in (source, target, fstype, options)]
    call(as_bytes[0], as_bytes[1], as_bytes[2], flags, as_bytes[3])
    try:
        # A bind mount takes its read-only flag only when mounted again.
        if flags & MS_BIND and flags & MS_RDONLY:
            call(None, as_bytes[1], None, MS_BIND | MS_REMOUNT | MS_RDONLY, None)
        yield
    finally:
        _libc.umount2(as_bytes[1], MNT_DETACH)


def small_disk(folder, output, stack):
    stack.enter_context(mounted("tmpfs", folder, "tmpfs", 0, "size=64k"))


def full_disk(folder, output, stack):
    small_disk(folder, output, stack)
    with open(folder / "filler", "wb", buffering=0) as filler:
        with contextlib.suppress(OSError):
            while True:
                filler.write(bytes(4096))


def read_only(folder, output, stack):
    output.write_bytes(EARLIER)
    stack.enter_context(mounted(folder, folder, None, MS_BIND | MS_RDONLY))


def read_only_empty(folder, output, stack):
    stack.enter_context(mounted(folder, folder, None, MS_BIND | MS_RDONLY))


def read_only_link(folder, output, stack):
    # The link cannot be removed; its target lies outside, on a writable disk.
    (folder.parent / "target").write_bytes(EARLIER)
    output.symlink_to(folder.parent / "target")
    read_only_empty(folder, output, stack)


def read_only_fifo(folder, output, stack):
    # Opened for writing the usual way, a FIFO waits for a reader for ever.
    os.mkfifo(output)
    read_only_empty(folder, output, stack)


def empty_directory(folder, output, stack):
    output.mkdir()


def directory_with_a_file(folder, output, stack):
    output.mkdir()
    (output / "inside").write_bytes(EARLIER)


def link_to_file(folder, output, stack):
    (folder / "target").write_bytes(EARLIER)
    output.symlink_to(folder / "target")


def dangling_link(folder, output, stack):
    output.symlink_to(folder / "nowhere")


def link_to_directory(folder, output, stack):
    (folder / "target").mkdir()
    (folder / "target" / "inside").write_bytes(EARLIER)
    output.symlink_to(folder / "target")


def mount_point(folder, output, stack):
    # A file mounted over the output cannot be removed, but opens for writing.
    output.write_bytes(EARLIER)
    (folder / "underneath").write_bytes(EARLIER * 1000)
    stack.enter_context(mounted(folder / "underneath", output, None, MS_BIND))


def immutable(folder, output, stack):
    output.write_bytes(EARLIER)
    fd = os.open(output, os.O_RDONLY)
    try:
        flags = array.array("i", [0])
        fcntl.ioctl(fd, FS_IOC_GETFLAGS, flags)
        flags[0] |= FS_IMMUTABLE_FL
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, flags)
    except OSError as error:
        pytest.skip(f"no immutable files here: {error}")
    finally:
        os.close(fd)

    def mutable_again():
        fd = os.open(output, os.O_RDONLY)
        flags = array.array("i", [0])
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, flags)
        os.close(fd)

    stack.callback(mutable_again)


def cannot_write(output):
    return Outcome.raised(RuntimeError, f"Cannot write to: {output}")


def whole_wav(folder, output):
    assert output.is_file() and not output.is_symlink()
    assert len(read_wav(output).frames) == FRAMES


def blocks_before_the_failure(folder, output, message):
    wav = read_wav(output)
    assert len(wav.frames) > 0 and len(wav.frames) % 512 == 0
    assert message == f"Failed writing audio at sample {len(wav.frames)}"


def empty_file(folder, output):
    assert output.read_bytes() == b""


def kept(folder, output):
    assert output.read_bytes() == EARLIER


def nothing(folder, output):
    assert sorted(os.listdir(folder)) == []


def link_and_target_kept(folder, output):
    assert output.is_symlink()
    assert (folder.parent / "target").read_bytes() == EARLIER


def fifo_kept(folder, output):
    assert stat.S_ISFIFO(os.lstat(output).st_mode)


def directory_kept(folder, output):
    assert (output / "inside").read_bytes() == EARLIER


def target_kept(folder, output):
    whole_wav(folder, output)
    assert (folder / "target").read_bytes() == EARLIER


def directory_target_kept(folder, output):
    whole_wav(folder, output)
    assert (folder / "target" / "inside").read_bytes() == EARLIER


# (case, arrangement, outcome, what the folder holds afterwards)
CASES = [
    ("disk fills up", small_disk, "Failed writing audio", blocks_before_the_failure),
    ("disk full from the start", full_disk, "Cannot create WAV writer for: {output}", empty_file),
    ("read-only folder holding the output", read_only, "Cannot write to: {output}", kept),
    ("read-only empty folder", read_only_empty, "Cannot write to: {output}", nothing),
    ("output an empty directory", empty_directory, RETURNED, whole_wav),
    (
        "output a directory with a file",
        directory_with_a_file,
        "Cannot write to: {output}",
        directory_kept,
    ),
    ("output a link to a file", link_to_file, RETURNED, target_kept),
    ("output a dangling link", dangling_link, RETURNED, whole_wav),
    ("output a link to a directory", link_to_directory, RETURNED, directory_target_kept),
    ("output a file that cannot be removed", mount_point, RETURNED, whole_wav),
    ("output an immutable file", immutable, "Cannot write to: {output}", kept),
    (
        "a link that cannot be removed",
        read_only_link,
        "Cannot write to: {output}",
        link_and_target_kept,
    ),
    ("a FIFO that cannot be removed", read_only_fifo, "Cannot write to: {output}", fifo_kept),
]


@pytest.mark.parametrize(
    ("arrange", "expected", "left"), [c[1:] for c in CASES], ids=[c[0] for c in CASES]
)
def test_output_on_a_difficult_disk(arrange, expected, left, render_worker, tmp_path):
    folder = tmp_path / "disk"
    folder.mkdir()
    output = folder / "out.wav"
    frames = 2 * RATE if expected == "Failed writing audio" else FRAMES
    payload = synth_payload(output, frames)

    with contextlib.ExitStack() as stack:
        arrange(folder, output, stack)
        outcome = render_worker.render(payload)
        if expected == "Failed writing audio":
            assert outcome.kind == "raised" and outcome.error == "RuntimeError"
            left(folder, output, outcome.message)
        else:
            if expected is not RETURNED:
                expected = Outcome.raised(RuntimeError, expected.format(output=output))
            assert outcome == expected
            if (folder / "filler").exists():
                (folder / "filler").unlink()
            left(folder, output)

    # The process that met the fault renders on.
    again = tmp_path / "again.wav"
    assert render_worker.render(synth_payload(again, FRAMES)) == RETURNED
    assert len(read_wav(again).frames) == FRAMES


# The process may write files up to `limit` bytes: where the limit falls decides
# which write fails first, a whole block or a part of one, or the header itself.
UNDER_A_FILE_SIZE_LIMIT = """
import oxbrook, resource
from probe_reports import probe_path
resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, resource.RLIM_INFINITY))
try:
    oxbrook.render({{"plugin": probe_path("ProbeSynth"), "output": "out.wav", "duration": 1.0}})
    print("returned")
except Exception as error:
    print(type(error).__name__, error, sep=": ")
"""

BLOCK_BYTES = 512 * 6

# (case, limit as header bytes and block bytes plus some, message, frames left)
LIMITS = [
    ("at a block's end", (1, 3, 0), "RuntimeError: Failed writing audio at sample 1536", 1536),
    ("inside a block", (1, 3, 100), "RuntimeError: Failed writing audio at sample 1536", 1536),
    ("at the header's end", (1, 0, 0), "RuntimeError: Failed writing audio at sample 0", 0),
    ("inside the header", (0, 0, 50), "RuntimeError: Cannot create WAV writer for: out.wav", None),
]


@pytest.mark.parametrize(
    ("limit", "message", "frames"), [c[1:] for c in LIMITS], ids=[c[0] for c in LIMITS]
)
def test_file_size_limit(limit, message, frames, render_worker, run_isolated, tmp_path):
    # A render of no samples is the header alone.
    header = tmp_path / "header.wav"
    assert render_worker.render(synth_payload(header, 0, duration=1e-9)) == RETURNED
    headers, blocks, more = limit
    size = headers * header.stat().st_size + blocks * BLOCK_BYTES + more

    result = run_isolated(UNDER_A_FILE_SIZE_LIMIT.format(limit=size))

    assert (result.returncode, result.stdout.strip()) == (0, message), result.stderr
    output = tmp_path / "out.wav"
    if frames is None:
        assert output.read_bytes() == b""
    else:
        assert len(read_wav(output).frames) == frames

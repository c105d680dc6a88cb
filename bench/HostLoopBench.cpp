// Times the plain host loop on one job, and, apart from it, writing the job's
// audio as the module writes it. One line per timing, wall-clock and process CPU
// seconds, for bench/run to read:
//
//   host_loop_bench JOB.json RUNS [OUTPUT.wav]
//
//   warmup WALL CPU     the first loop, whose audio is kept for OUTPUT.wav
//   loop WALL CPU       each of RUNS further loops: load, prepare, play, destroy
//   write WALL CPU      with OUTPUT.wav only: each of RUNS + 1 writes of the kept
//                       audio to it

#include "BenchJob.h"
#include "PlainHost.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace
{

using namespace oxbrook::bench;
using Clock = std::chrono::steady_clock;

/** Runs the work and prints its wall-clock and CPU seconds after the label. */
template <typename Work>
void timed(const char* label, Work&& work)
{
    const auto start = Clock::now();
    const auto cpuStart = std::clock();
    work();
    const auto cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("%s %.6f %.6f\n", label,
                std::chrono::duration<double>(Clock::now() - start).count(), cpu);
    std::fflush(stdout);
}

/** What the module does with a render's audio: a fresh unbuffered file, JUCE's
    24-bit WAV writer, one write per block. */
void writeWav(const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& output)
{
    output.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = output.createOutputStream(0);
    if (stream == nullptr)
        throw std::runtime_error("cannot write " + output.getFullPathName().toStdString());

    const auto writer =
        juce::WavAudioFormat().createWriterFor(stream, juce::AudioFormatWriterOptions{}
                                                           .withSampleRate(sampleRate)
                                                           .withNumChannels(2)
                                                           .withBitsPerSample(24));
    if (writer == nullptr)
        throw std::runtime_error("no WAV writer");

    const int length = audio.getNumSamples();
    for (int start = 0; start < length; start += PlainHost::blockSize)
        if (!writer->writeFromAudioSampleBuffer(audio, start,
                                                std::min(PlainHost::blockSize, length - start)))
            throw std::runtime_error("write failed");
}

int run(const juce::File& jobFile, int runs, const std::optional<juce::File>& output)
{
    const auto job = readBenchJob(jobFile);
    // Without an output nothing is kept, so a long job needs no room for its audio.
    juce::AudioBuffer<float> audio(2, output ? static_cast<int>(job.totalSamples) : 0);
    const auto write = [&]
    {
        if (output)
            timed("write", [&] { writeWav(audio, job.sampleRate, *output); });
    };

    timed("warmup", [&] { PlainHost(job).play(output ? &audio : nullptr); });
    write();

    for (int i = 0; i < runs; ++i)
    {
        timed("loop", [&] { PlainHost(job).play(nullptr); });
        // The file of the last write stays, for comparison with the module's.
        write();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: host_loop_bench JOB.json RUNS [OUTPUT.wav]\n");
        return 2;
    }

    // As in the module: the main thread is JUCE's message thread, where plug-ins
    // are created synchronously.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    try
    {
        const auto output =
            argc == 4 ? std::optional(juce::File(juce::String(argv[3]))) : std::nullopt;
        return run(juce::File(juce::String(argv[1])), std::atoi(argv[2]), output);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "host_loop_bench: %s\n", error.what());
        return 1;
    }
}

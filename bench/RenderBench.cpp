// Times the engine alone (no Python) on a 10-minute render through the probe
// synth with 0, 1 000 and 100 000 note events, and the share of it spent
// scheduling the events into blocks; then the cost of writing the same blocks
// through an unbuffered stream, as the driver does, against a buffered one.
//
//   render_bench [output folder]      (default: the system's temporary folder)

#include "BlockSize.h"
#include "EventSchedule.h"
#include "RenderEngine.h"
#include "RenderJob.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr double kSampleRate = 48000.0;
constexpr double kDuration = 600.0;
constexpr size_t kRuns = 5;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** kRuns timings of one piece of work, sorted. */
struct Timings
{
    std::vector<double> seconds;

    double median() const { return seconds[seconds.size() / 2]; }
    double min() const { return seconds.front(); }
    double max() const { return seconds.back(); }
};

template <typename Work>
Timings timeRuns(Work&& work)
{
    Timings timings;
    for (size_t run = 0; run < kRuns; ++run)
    {
        const auto start = Clock::now();
        work();
        timings.seconds.push_back(secondsSince(start));
    }
    std::sort(timings.seconds.begin(), timings.seconds.end());
    return timings;
}

template <typename Work>
double medianSeconds(Work&& work)
{
    return timeRuns(work).median();
}

void fillEvents(oxbrook::RenderJob& job, int count)
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> time(0.0, kDuration);
    job.midi.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const auto key = 36 + i % 48;
        job.midi.push_back(
            {time(random), i % 2 == 0 ? juce::MidiMessage::noteOn(1, key, juce::uint8{100})
                                      : juce::MidiMessage::noteOff(1, key, juce::uint8{0})});
    }
    oxbrook::sortMidiEvents(job.midi);
}

/** What the block loop spends on events alone: the schedule and every block's
    MIDI buffer, without plug-ins or the writer. */
double scheduleSeconds(const oxbrook::RenderJob& job, juce::int64 totalSamples)
{
    return medianSeconds(
        [&]
        {
            oxbrook::EventSchedule schedule(job.midi, job.sample_rate, totalSamples);
            juce::MidiBuffer midi;
            for (juce::int64 start = 0; start < totalSamples; start += oxbrook::kBlockSize)
            {
                midi.clear();
                schedule.addBlockEvents(midi, start,
                                        static_cast<int>(std::min<juce::int64>(
                                            totalSamples - start, oxbrook::kBlockSize)));
            }
        });
}

/** The same work done by scanning every event for every block, timed over the
    first blocks and scaled to the whole render. */
double scanSeconds(const oxbrook::RenderJob& job, juce::int64 totalSamples)
{
    constexpr juce::int64 sampledBlocks = 2000;
    const auto blocks = (totalSamples + oxbrook::kBlockSize - 1) / oxbrook::kBlockSize;
    const auto measured = medianSeconds(
        [&]
        {
            juce::MidiBuffer midi;
            for (juce::int64 block = 0; block < std::min(blocks, sampledBlocks); ++block)
            {
                midi.clear();
                const auto start = block * oxbrook::kBlockSize;
                const auto end = std::min(start + oxbrook::kBlockSize, totalSamples);
                for (const auto& event : job.midi)
                {
                    const auto product = event.time * job.sample_rate;
                    if (!(product > -9.2e18 && product < 9.2e18))
                        continue;
                    const auto index = static_cast<juce::int64>(product);
                    if (index >= start && index < end)
                        midi.addEvent(event.message.getRawData(), event.message.getRawDataSize(),
                                      static_cast<int>(index - start));
                }
            }
        });
    return measured * static_cast<double>(blocks) /
           static_cast<double>(std::min(blocks, sampledBlocks));
}

/** Writes the render's blocks of silence as the block loop does, through a
    stream with the given buffer size. */
double writeSeconds(const juce::File& output, size_t bufferSize, juce::int64 totalSamples)
{
    juce::AudioBuffer<float> samples(2, oxbrook::kBlockSize);
    samples.clear();
    return medianSeconds(
        [&]
        {
            output.deleteFile();
            std::unique_ptr<juce::OutputStream> stream = output.createOutputStream(bufferSize);
            const auto writer =
                juce::WavAudioFormat().createWriterFor(stream, juce::AudioFormatWriterOptions{}
                                                                   .withSampleRate(kSampleRate)
                                                                   .withNumChannels(2)
                                                                   .withBitsPerSample(24));
            for (juce::int64 start = 0; start < totalSamples; start += oxbrook::kBlockSize)
                writer->writeFromAudioSampleBuffer(samples, 0,
                                                   static_cast<int>(std::min<juce::int64>(
                                                       totalSamples - start, oxbrook::kBlockSize)));
        });
}

} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto folder = argc > 1 ? juce::File(juce::String(argv[1]))
                                 : juce::File::getSpecialLocation(juce::File::tempDirectory);
    const auto output = folder.getChildFile("oxbrook-render-bench.wav");
    const auto totalSamples = static_cast<juce::int64>(kDuration * kSampleRate);

    std::printf(
        "10-minute render at %.0f Hz (%lld samples, %lld blocks) through ProbeSynth, "
        "%zu runs\n",
        kSampleRate, static_cast<long long>(totalSamples),
        static_cast<long long>((totalSamples + oxbrook::kBlockSize - 1) / oxbrook::kBlockSize),
        kRuns);
    std::printf("%8s %28s %12s %8s %16s\n", "events", "render s: min / median / max", "schedule s",
                "share", "per-block scan s");

    constexpr std::array eventCounts{0, 1000, 100000};
    std::array<oxbrook::RenderJob, eventCounts.size()> jobs;
    std::array<Timings, eventCounts.size()> renders;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        jobs[i].plugin = juce::String(OXBROOK_PROBE_DIR) + "/ProbeSynth.vst3";
        jobs[i].output = output.getFullPathName();
        jobs[i].sample_rate = kSampleRate;
        jobs[i].duration = kDuration;
        fillEvents(jobs[i], eventCounts[i]);
    }

    // The configurations take turns, each run starting with the next one: every
    // render writes a large file, and the disk's write-back slows later renders
    // down, which would otherwise fall on one configuration.
    for (size_t run = 0; run < kRuns; ++run)
    {
        for (size_t turn = 0; turn < jobs.size(); ++turn)
        {
            const auto i = (run + turn) % jobs.size();
            juce::String errorText;
            const auto start = Clock::now();
            if (!oxbrook::renderToWav(jobs[i], errorText))
            {
                std::fprintf(stderr, "render failed: %s\n", errorText.toRawUTF8());
                return 1;
            }
            renders[i].seconds.push_back(secondsSince(start));
        }
    }

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        auto& render = renders[i];
        std::sort(render.seconds.begin(), render.seconds.end());
        const auto schedule = scheduleSeconds(jobs[i], totalSamples);
        std::printf("%8d %8.3f / %7.3f / %7.3f %12.4f %7.2f%% %16.3f\n", eventCounts[i],
                    render.min(), render.median(), render.max(), schedule,
                    100.0 * schedule / render.median(), scanSeconds(jobs[i], totalSamples));
    }

    std::printf("writing the blocks alone (medians): %.3f s unbuffered, %.3f s with a 32 KiB "
                "buffer\n",
                writeSeconds(output, 0, totalSamples), writeSeconds(output, 0x8000, totalSamples));

    output.deleteFile();
    return 0;
}

#include "RenderDriver.h"

#include "BlockLoop.h"
#include "BlockSize.h"
#include "EffectList.h"
#include "PluginLoader.h"
#include "RenderEngine.h"
#include "SampleIndex.h"
#include "WholeWriteFileStream.h"

#include <cmath>
#include <limits>
#include <optional>

namespace oxbrook
{

namespace
{

/** The effect chain, destroyed first effect first. */
struct EffectChain
{
    EffectChain() = default;
    EffectChain(const EffectChain&) = delete;
    EffectChain& operator=(const EffectChain&) = delete;

    ~EffectChain()
    {
        for (auto& effect : list)
            effect.reset();
    }

    EffectList list;
};

/** The effect's second bus layout and preparation: stereo main buses where the
    totals are not 2, no other buses, prepared again at the render's rate. */
void prepareEffect(juce::AudioPluginInstance& effect, double sampleRate)
{
    // JUCE's VST3 hosting hands a new layout to the plug-in, and sets its
    // processing up again, only while the instance is inactive: an active one
    // keeps the loader's layout (main input off) and skips a repeated preparation
    // at the same rate and block size, so the effect would never hear its input.
    effect.releaseResources();

    const auto stereo = juce::AudioChannelSet::stereo();
    if (effect.getTotalNumInputChannels() != 2)
        effect.setChannelLayoutOfBus(true, 0, stereo);
    // An effect that refuses a stereo input (a mono-only reverb) would keep the
    // input the loader turned off and hear nothing: give it its own layout back.
    if (effect.getBusCount(true) > 0 && effect.getMainBusNumInputChannels() == 0)
        effect.setChannelLayoutOfBus(true, 0, effect.getBus(true, 0)->getDefaultLayout());
    if (effect.getTotalNumOutputChannels() != 2)
        effect.setChannelLayoutOfBus(false, 0, stereo);
    effect.disableNonMainBuses();

    effect.setRateAndBufferSizeDetails(sampleRate, kBlockSize);
    effect.prepareToPlay(sampleRate, kBlockSize);
}

/** The rate the WAV header holds: JUCE's writer stores the rate as a whole number
    but derives the byte rate from the rate it is given, so only a whole rate
    gives a header that agrees with itself. The plug-ins run at the exact rate. */
double wavHeaderRate(double sampleRate) noexcept
{
    return std::trunc(sampleRate);
}

/** The header holds the rate and the byte rate (6 bytes a frame) as 32-bit ints:
    a rate of 0 or one that overflows them would belie the samples. */
bool rateFitsWavHeader(double headerRate) noexcept
{
    constexpr int bytesPerFrame = 2 * 3;
    return headerRate >= 1.0 && headerRate * bytesPerFrame <= std::numeric_limits<int>::max();
}

} // namespace

void restoreState(juce::AudioProcessor& plugin, const juce::String& stateText)
{
    juce::MemoryBlock state;
    // A malformed text leaves what was decoded so far; the plug-in gets that.
    state.fromBase64Encoding(stateText);
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

juce::int64 totalSamples(double duration, double sampleRate) noexcept
{
    return toSampleIndex(duration * sampleRate).value_or(0);
}

bool completeWavFile(juce::AudioFormatWriter& writer, WholeWriteFileStream& stream,
                     juce::int64 writtenSamples, juce::String& errorText)
{
    // JUCE's WAV writer rewrites its header, with the final length, on a flush; its
    // destructor would do it again, but too late to report a failure.
    writer.flush();
    if (stream.hasFailed() || !stream.close())
    {
        errorText = "Failed writing audio at sample " + juce::String(writtenSamples);
        return false;
    }
    return true;
}

bool renderToWav(const RenderJob& job, juce::String& errorText)
{
    // Locals are declared in order of creation, so that every way out, an
    // exception included, destroys them in reverse: writer, stream, file, effects
    // (first to last), instrument, format manager.
    juce::AudioPluginFormatManager formatManager;

    // Every plug-in holds a pointer to the play head, so its storage comes before
    // theirs and outlives them; it is made only once the instrument has its state.
    std::optional<RenderPlayHead> playHead;

    auto instrument = loadPlugin(formatManager, job.plugin, errorText, job.sample_rate);
    if (instrument == nullptr)
        return false;

    if (job.raw_state.isNotEmpty())
        restoreState(*instrument, job.raw_state);

    playHead.emplace(job.bpm, job.sample_rate);
    instrument->setPlayHead(&*playHead);

    EffectChain effects;
    // Reserved, so that taking an effect into the chain cannot fail and the chain
    // owns each effect from its load on.
    effects.list.reserve(job.fx_chain.size());

    for (size_t i = 0; i < job.fx_chain.size(); ++i)
    {
        const auto& entry = job.fx_chain[i];
        juce::String loadError;
        auto loaded = loadPlugin(formatManager, entry.plugin, loadError, job.sample_rate);
        if (loaded == nullptr)
        {
            errorText = "FX[" + juce::String(static_cast<int>(i)) + "] failed to load (" +
                        entry.plugin + "): " + loadError;
            return false;
        }

        auto& effect = *effects.list.emplace_back(std::move(loaded));
        prepareEffect(effect, job.sample_rate);
        if (entry.raw_state.isNotEmpty())
            restoreState(effect, entry.raw_state);
        effect.setPlayHead(&*playHead);
    }

    juce::WavAudioFormat wavFormat;
    const juce::File outputFile(job.output);

    // Only now, with every plug-in loaded, is the output path touched.
    outputFile.deleteFile();

    auto fileStream = WholeWriteFileStream::open(outputFile);
    if (fileStream == nullptr)
    {
        errorText = "Cannot write to: " + job.output;
        return false;
    }
    auto& wholeWriteStream = *fileStream;
    std::unique_ptr<juce::OutputStream> stream = std::move(fileStream);

    const auto headerRate = wavHeaderRate(job.sample_rate);
    const auto options = juce::AudioFormatWriterOptions{}
                             .withSampleRate(headerRate)
                             .withNumChannels(2)
                             .withBitsPerSample(24);

    // Takes the stream on success. After the last block the file is completed and
    // checked; after a failed block, destroying the writer completes it.
    auto writer =
        rateFitsWavHeader(headerRate) ? wavFormat.createWriterFor(stream, options) : nullptr;
    // The writer writes its header at once and is made even when the disk cannot
    // take it (a full disk); what part of the header fits is no WAV file.
    if (writer != nullptr && wholeWriteStream.hasFailed())
    {
        wholeWriteStream.discard();
        writer.reset();
    }
    if (writer == nullptr)
    {
        errorText = "Cannot create WAV writer for: " + job.output;
        return false;
    }

    const auto length = totalSamples(job.duration, job.sample_rate);
    if (!renderBlocks(job, *instrument, effects.list, *playHead, *writer, length, errorText))
        return false;
    return completeWavFile(*writer, wholeWriteStream, length, errorText);
}

} // namespace oxbrook

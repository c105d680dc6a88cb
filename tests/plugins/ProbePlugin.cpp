// A deterministic VST3 plug-in that records what its host does to it (see
// README.md here). The bus layout is chosen at compile time by PROBE_VARIANT_*.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Exactly one value is compiled in, through the PROBE_VARIANT_ macro. It decides the declared
// buses, the accepted layouts, whether MIDI is produced, and whether blocks play notes or process
// input.
enum class Variant
{
    synth,
    gain,
    mono,
    buses,
    split,
    quad,
    monoOnly
};

#if defined(PROBE_VARIANT_ProbeSynth)
constexpr auto variant = Variant::synth;
#elif defined(PROBE_VARIANT_ProbeGain)
constexpr auto variant = Variant::gain;
#elif defined(PROBE_VARIANT_ProbeMono)
constexpr auto variant = Variant::mono;
#elif defined(PROBE_VARIANT_ProbeBuses)
constexpr auto variant = Variant::buses;
#elif defined(PROBE_VARIANT_ProbeSplit)
constexpr auto variant = Variant::split;
#elif defined(PROBE_VARIANT_ProbeQuad)
constexpr auto variant = Variant::quad;
#elif defined(PROBE_VARIANT_ProbeMonoOnly)
constexpr auto variant = Variant::monoOnly;
#else
#error "PROBE_VARIANT_<name> must be defined"
#endif

using Set = juce::AudioChannelSet;

// Returns true on the first equal set; an empty list gives false.
bool oneOf(const Set& set, std::initializer_list<Set> allowed)
{
    for (const auto& a : allowed)
        if (set == a)
            return true;
    return false;
}

// %.17g prints enough significant digits to recover the double exactly: 44100 prints as 44100,
// while 0.1 prints as 0.10000000000000001. The text is returned quoted, as a JSON string.
std::string number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return std::string("\"") + text + "\"";
}

// An empty optional becomes an unquoted JSON null.
template <typename T>
std::string optionalNumber(const juce::Optional<T>& value)
{
    return value.hasValue() ? number(static_cast<double>(*value)) : "null";
}

// Writes two lowercase digits per byte, with the separator only between bytes: 0x90 0x3c with " "
// gives "90 3c", and zero bytes give an empty string.
std::string hex(const juce::uint8* data, size_t size, const char* separator)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i)
    {
        if (i > 0)
            text += separator;
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// Behaviour read from the plug-in's state text. The defaults leave the audio unchanged, add no
// MIDI and never throw or sleep.
struct Settings
{
    float gain = 1.0f;
    float add = 0.0f;
    std::optional<std::pair<int, int>> emit; // offset, key
    std::optional<long> throwAtBlock;
    std::optional<long> throwIntAtBlock;
    std::vector<float> fill; // per main output channel, from channel 0
    int sleepPerBlock = 0;   // milliseconds

    // Each line is key=value, with whitespace trimmed on both sides; unknown keys are ignored. A
    // later line overrides an earlier one, except fill, whose items accumulate. For example,
    // "emit=12:60" gives offset 12 and key 60, and "fill=0.5,-1" gives {0.5, -1}. Non-numeric
    // values read as 0.
    static Settings parse(const std::string& text)
    {
        Settings s;
        for (const auto& line :
             juce::StringArray::fromLines(juce::String::fromUTF8(text.data(), (int)text.size())))
        {
            const auto key = line.upToFirstOccurrenceOf("=", false, false).trim();
            const auto value = line.fromFirstOccurrenceOf("=", false, false).trim();
            if (key == "gain")
                s.gain = value.getFloatValue();
            else if (key == "add")
                s.add = value.getFloatValue();
            else if (key == "emit")
                s.emit = std::pair{value.upToFirstOccurrenceOf(":", false, false).getIntValue(),
                                   value.fromFirstOccurrenceOf(":", false, false).getIntValue()};
            else if (key == "throw_at_block")
                s.throwAtBlock = value.getLargeIntValue();
            else if (key == "throw_int_at_block")
                s.throwIntAtBlock = value.getLargeIntValue();
            else if (key == "sleep_per_block")
                s.sleepPerBlock = value.getIntValue();
            else if (key == "fill")
                for (const auto& item : juce::StringArray::fromTokens(value, ",", ""))
                    s.fill.push_back(item.getFloatValue());
        }
        return s;
    }
};

class ProbeProcessor final : public juce::AudioProcessor
{
public:
    // The buses come from the compiled-in variant. Reporting is on only when OXBROOK_PROBE_REPORT
    // is set and non-empty; otherwise record keeps nothing and the destructor writes nothing.
    ProbeProcessor() : AudioProcessor(busesOfVariant())
    {
        if (const char* path = std::getenv("OXBROOK_PROBE_REPORT"); path != nullptr && *path != 0)
            reportPath = path;
    }

    // Writes one JSON object per instance: the plug-in name plus every recorded call in order.
    // Each entry of calls is already a complete JSON object.
    ~ProbeProcessor() override
    {
        if (reportPath.empty())
            return;
        std::string line = "{\"plugin\": \"" JucePlugin_Name "\", \"calls\": [";
        for (size_t i = 0; i < calls.size(); ++i)
            line += (i > 0 ? ", " : "") + calls[i];
        line += "]}\n";
        // One appending write, so reports of several instances never interleave.
        const int fd = ::open(reportPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    bool acceptsMidi() const override { return true; }
    // The synth and split variants declare no MIDI output; every other variant does.
    bool producesMidi() const override
    {
        return variant != Variant::synth && variant != Variant::split;
    }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    // Each variant accepts only the listed sets per bus. For example, gain takes a disabled or
    // stereo input only together with a stereo output, and quad takes quadraphonic on both sides.
    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        const auto in = [&](int bus) { return layout.getChannelSet(true, bus); };
        const auto out = [&](int bus) { return layout.getChannelSet(false, bus); };
        switch (variant)
        {
        case Variant::synth:
            return oneOf(out(0), {Set::mono(), Set::stereo()});
        case Variant::gain:
            return oneOf(in(0), {Set::disabled(), Set::stereo()}) && out(0) == Set::stereo();
        case Variant::mono:
            return oneOf(in(0), {Set::disabled(), Set::mono(), Set::stereo()}) &&
                   oneOf(out(0), {Set::mono(), Set::stereo()});
        case Variant::buses:
            return oneOf(in(0), {Set::disabled(), Set::stereo()}) &&
                   oneOf(in(1), {Set::disabled(), Set::stereo()}) && out(0) == Set::stereo() &&
                   oneOf(out(1), {Set::disabled(), Set::stereo()});
        case Variant::split:
            return out(0) == Set::mono() && oneOf(out(1), {Set::disabled(), Set::mono()});
        case Variant::quad:
            return in(0) == Set::quadraphonic() && out(0) == Set::quadraphonic();
        case Variant::monoOnly:
            return in(0) == Set::mono() && out(0) == Set::mono();
        }
        // Reached only by a value outside the enumerators.
        return false;
    }

    void prepareToPlay(double sampleRate, int blockSize) override
    {
        record("{\"call\": \"prepare\", \"sampleRate\": " + number(sampleRate) +
               ", \"blockSize\": " + std::to_string(blockSize) +
               ", \"inputs\": " + busChannels(true) + ", \"outputs\": " + busChannels(false) + "}");
    }

    void releaseResources() override { record("{\"call\": \"release\"}"); }
    void reset() override { record("{\"call\": \"reset\"}"); }

    // The base class is updated before the call is recorded, so isNonRealtime() already returns
    // the new value.
    void setNonRealtime(bool isNonRealtime) noexcept override
    {
        AudioProcessor::setNonRealtime(isNonRealtime);
        record(std::string("{\"call\": \"setNonRealtime\", \"value\": ") +
               (isNonRealtime ? "true" : "false") + "}");
    }

    void getStateInformation(juce::MemoryBlock& destination) override
    {
        // Returns exactly the bytes last given to setStateInformation; before any setState this is
        // empty.
        destination.replaceAll(state.data(), state.size());
    }

    // A negative size is treated as 0. Each call replaces the whole state and reparses it, so
    // settings absent from the new text fall back to their defaults.
    void setStateInformation(const void* data, int size) override
    {
        const auto* bytes = static_cast<const juce::uint8*>(data);
        state.assign(reinterpret_cast<const char*>(bytes),
                     static_cast<size_t>(juce::jmax(0, size)));
        settings = Settings::parse(state);
        record("{\"call\": \"setState\", \"size\": " + std::to_string(size) + ", \"hex\": \"" +
               hex(bytes, state.size(), "") + "\"}");
    }

    // The block is recorded before any throw, so a failing block still appears in the report. The
    // throw checks run before blocksProcessed is incremented. With throw_at_block=2, blocks 0 and
    // 1 run and the third call throws. Because the counter then never advances, every later call
    // throws too.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (!reportPath.empty())
            recordBlock(buffer, midi);

        // A slow plug-in, so that a test can act while a render is running.
        if (settings.sleepPerBlock > 0)
            juce::Thread::sleep(settings.sleepPerBlock);

        if (settings.throwAtBlock && *settings.throwAtBlock == blocksProcessed)
            throw std::runtime_error("probe failure");
        // Not a standard exception: a host has nothing to read from it.
        if (settings.throwIntAtBlock && *settings.throwIntAtBlock == blocksProcessed)
            throw 7;
        ++blocksProcessed;

        if (variant == Variant::synth)
        {
            playNotes(buffer, midi);
        }
        else
        {
            // Output channels without an input start from silence, not from
            // whatever the plug-in's buffer held.
            for (int channel = getTotalNumInputChannels(); channel < buffer.getNumChannels();
                 ++channel)
                buffer.clear(channel, 0, buffer.getNumSamples());
            // Both are views of the host's samples, processed in place.
            auto audio =
                variant == Variant::buses
                    ? getBusBuffer(buffer, false, 0)
                    : juce::AudioBuffer<float>(buffer.getArrayOfWritePointers(),
                                               buffer.getNumChannels(), buffer.getNumSamples());
            // Only the buses variant limits the arithmetic to the main output bus; the other
            // variants apply it to every channel of the buffer.
            applyArithmetic(audio);
        }
        // The fill runs after the notes or the arithmetic, so filled channels hold exactly the
        // fill values.
        fillChannels(getBusBuffer(buffer, false, 0));

        // Adds a note-on with velocity 100 on channel 1 to every block, at the configured sample
        // offset.
        if (settings.emit)
            midi.addEvent(juce::MidiMessage::noteOn(1, settings.emit->second, juce::uint8{100}),
                          settings.emit->first);
    }

private:
    // Static because the base-class constructor needs its result before the object exists.
    static BusesProperties busesOfVariant()
    {
        const BusesProperties none;
        switch (variant)
        {
        case Variant::synth:
            return none.withOutput("Output", Set::stereo());
        case Variant::gain:
            return none.withInput("Input", Set::stereo()).withOutput("Output", Set::stereo());
        case Variant::mono:
            return none.withInput("Input", Set::mono()).withOutput("Output", Set::mono());
        case Variant::buses:
            return none.withInput("Input", Set::stereo())
                .withInput("Sidechain", Set::stereo())
                .withOutput("Output", Set::stereo())
                .withOutput("Aux", Set::stereo());
        case Variant::split:
            return none.withOutput("Output", Set::mono()).withOutput("Aux", Set::mono());
        case Variant::quad:
            return none.withInput("Input", Set::quadraphonic())
                .withOutput("Output", Set::quadraphonic());
        case Variant::monoOnly:
            return none.withInput("Input", Set::mono()).withOutput("Output", Set::mono());
        }
        return none;
    }

    // With reporting off nothing is stored, so a run without a report path keeps no call history.
    void record(std::string call)
    {
        if (!reportPath.empty())
            calls.push_back(std::move(call));
    }

    // Lists each bus's channel count, with 0 for a disabled bus; the buses variant with a disabled
    // sidechain gives "[2, 0]".
    std::string busChannels(bool isInput) const
    {
        std::string text = "[";
        for (int bus = 0; bus < getBusCount(isInput); ++bus)
        {
            const auto* b = getBus(isInput, bus);
            text += (bus > 0 ? ", " : "") +
                    std::to_string(b->isEnabled() ? b->getNumberOfChannels() : 0);
        }
        return text + "]";
    }

    // Each MIDI event becomes [position, "hex bytes"]; a note-on at sample 5 might read [5, "90 3c
    // 64"]. Checking events.size() > 1 tells whether an event has already followed the opening
    // bracket. The position is null with no play head or no position, and each absent field is
    // null on its own.
    void recordBlock(const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
    {
        std::string events = "[";
        for (const auto metadata : midi)
        {
            events += (events.size() > 1 ? ", [" : "[") + std::to_string(metadata.samplePosition) +
                      ", \"" + hex(metadata.data, static_cast<size_t>(metadata.numBytes), " ") +
                      "\"]";
        }
        events += "]";

        std::string position = "null";
        if (auto* head = getPlayHead())
        {
            if (const auto info = head->getPosition())
            {
                const auto metre = info->getTimeSignature();
                position =
                    "{\"samples\": " +
                    (info->getTimeInSamples() ? std::to_string(*info->getTimeInSamples())
                                              : "null") +
                    ", \"seconds\": " + optionalNumber(info->getTimeInSeconds()) +
                    ", \"ppq\": " + optionalNumber(info->getPpqPosition()) +
                    ", \"bpm\": " + optionalNumber(info->getBpm()) +
                    ", \"numerator\": " + (metre ? std::to_string(metre->numerator) : "null") +
                    ", \"denominator\": " + (metre ? std::to_string(metre->denominator) : "null") +
                    ", \"playing\": " + (info->getIsPlaying() ? "true" : "false") +
                    ", \"recording\": " + (info->getIsRecording() ? "true" : "false") +
                    ", \"looping\": " + (info->getIsLooping() ? "true" : "false") + "}";
            }
        }

        record("{\"call\": \"process\", \"samples\": " + std::to_string(buffer.getNumSamples()) +
               ", \"channels\": " + std::to_string(buffer.getNumChannels()) +
               ", \"midi\": " + events + ", \"position\": " + position + "}");
    }

    // An impulse of velocity / 127 on every output channel at each note-on.
    void playNotes(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) const
    {
        // The output starts silent, so only the impulses reach it.
        buffer.clear();
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            // Events at or past the block's length are skipped. isNoteOn(true) also accepts
            // velocity 0, which adds nothing.
            if (!message.isNoteOn(true) || metadata.samplePosition >= buffer.getNumSamples())
                continue;
            // Velocity 100 gives about 0.787; two notes on the same sample add up.
            const float height = static_cast<float>(message.getVelocity()) / 127.0f;
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.addSample(channel, metadata.samplePosition, height);
        }
    }

    void applyArithmetic(juce::AudioBuffer<float>& audio) const
    {
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            auto* samples = audio.getWritePointer(channel);
            for (int i = 0; i < audio.getNumSamples(); ++i)
                samples[i] = samples[i] * settings.gain + settings.add;
        }
    }

    // Every sample of main output channel i becomes fill[i], so a test sees
    // exactly which of a wide plug-in's channels reach the file.
    void fillChannels(juce::AudioBuffer<float> output) const
    {
        // Fill entries beyond the bus's channels are ignored, and channels without an entry keep
        // their samples.
        const auto channels =
            std::min(output.getNumChannels(), static_cast<int>(settings.fill.size()));
        for (int channel = 0; channel < channels; ++channel)
            juce::FloatVectorOperations::fill(output.getWritePointer(channel),
                                              settings.fill[static_cast<size_t>(channel)],
                                              output.getNumSamples());
    }

    // Empty when reporting is off.
    std::string reportPath;
    // JSON objects, one per recorded call, in the order they happened.
    std::vector<std::string> calls;
    std::string state;
    Settings settings;
    // Counts blocks that got past the throw checks; those checks compare it with their block
    // number.
    long blocksProcessed = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProbeProcessor)
};

} // namespace

// JUCE's plug-in client creates the processor through this factory; it owns
// the raw pointer it gets back.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ProbeProcessor();
}

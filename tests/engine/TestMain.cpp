#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Plug-in instances are created synchronously only on JUCE's message thread, so
// the tests start JUCE's message system here, on the main thread, and load there.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}

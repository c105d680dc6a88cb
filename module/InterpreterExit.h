#pragma once

namespace oxbrook
{

/** Makes the interpreter's exit wait for a running render and close renders, once
    the interpreter is finalised and before the process's exit handlers shut JUCE
    down and unload the plug-ins' modules, under a daemon thread's render. Opens
    renders again for an interpreter that follows an earlier one. Called by the
    module body with renderMutex held; throws when Python cannot take the step. */
void closeRendersAtExit();

} // namespace oxbrook

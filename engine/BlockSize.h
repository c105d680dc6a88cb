#pragma once

namespace oxbrook
{

/** Every plug-in is prepared for, and every plug-in call processes, blocks of
    this many samples. */
inline constexpr int kBlockSize = 512;

} // namespace oxbrook

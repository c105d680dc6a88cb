#pragma once

namespace oxbrook
{

/** Makes every child that a fork creates while another thread holds renderMutex
    (a render's thread, which the child does not have) give renders up instead of
    waiting for a lock that nothing in it can release. Registered once per
    process; called by the module body with renderMutex held; throws when the
    handler cannot be registered. */
void giveUpRendersInForkedChildren();

} // namespace oxbrook

#include "state/PresetSnapshot.h"

#include <algorithm>

bool isExpendableSnapshot (const PresetSnapshot& snapshot) noexcept
{
    return ! snapshot.edited && snapshot.label.isNotEmpty();
}

void pushHistory (std::vector<PresetSnapshot>& stack, PresetSnapshot snapshot)
{
    // Only the newest entry is compared, so an equal state further down does not stop the push.
    if (! stack.empty() && stack.back().stateXml == snapshot.stateXml && stack.back().category == snapshot.category)
        return;

    stack.push_back (std::move (snapshot));

    while (stack.size() > maxHistoryEntries)
    {
        // With 21 entries the search covers 0 to 19; finding none, it returns olderEnd and entry 0
        // goes.
        const auto olderEnd = stack.end() - 1;   // the newest entry is never erased
        auto victim = std::find_if (stack.begin(), olderEnd, isExpendableSnapshot);
        stack.erase (victim != olderEnd ? victim : stack.begin());
    }
}

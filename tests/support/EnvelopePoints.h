#pragma once

#include "modulation/EnvelopeShape.h"

#include <vector>

namespace fxtest
{
    /** The two point lists hold exactly the same points and handles, in the same order. */
    inline bool samePoints (const std::vector<EnvelopePoint>& a, const std::vector<EnvelopePoint>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].cx != b[i].cx || a[i].cy != b[i].cy)
                return false;
        return true;
    }
}

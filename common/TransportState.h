#pragma once

/** The host transport as one audio block sees it. Made once per block by the processor and handed
    to the ORBIT timing and the modulation engine. */
struct TransportState
{
    bool playing = false;
    double bpm = 120.0;        // 120 when the host gives no tempo
    double ppqPosition = 0.0;  // quarter notes
};

#pragma once

/** True when the test program found an X display (under xvfb-run) and prepared it for desktop
    windows; tests that put windows on the desktop skip themselves otherwise. */
[[nodiscard]] bool fxTestDisplayAvailable() noexcept;

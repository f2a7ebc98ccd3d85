#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the whole test suite.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FX_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

# Tests never see the real home folder: each test program also makes its own fresh one.
export HOME="$(mktemp -d)"
cd "$build"

# Tests that pace real threads against the clock run alone, after the rest have run in parallel,
# so a loaded machine cannot make a worker miss its deadline.
# So do the tests that look at the whole display or open real popup menus, since all test programs
# share one virtual display: another program's window could cover an X screenshot, and JUCE closes
# a menu as soon as another program's window takes the keyboard focus (as it takes the keys a
# test sends to a focused list).
alone='SpectralFrameWorker\.|FrameWakeSignal\.|SpectralVoice\.TryLock|SpectralVoice\.AWorkerPump|PortholeLights\.'
alone+='|ChannelSwitch\.|EnvPage\.|KnobFixture\.|FreezeFixture\.|MatrixPage\.|PresetBar\.|Browser\.TheListsReturnAndDelete'
# Editor tests open real windows: every test program runs on a virtual X display.
display=(xvfb-run -a -s "-screen 0 1280x1024x24")
"${display[@]}" ctest --output-on-failure --timeout 900 -j "$(nproc)" -E "$alone"
"${display[@]}" ctest --output-on-failure --timeout 900 -R "$alone"

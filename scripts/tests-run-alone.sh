# Sourced by scripts/test.sh and scripts/test-sanitizers.sh: `alone`, the ctest pattern of the
# tests that run one at a time after the rest have run in parallel.
#
# Tests that pace real threads against the clock, so a loaded machine cannot make a worker miss
# its deadline. And the tests that look at the whole display or open real popup menus, since all
# test programs share one virtual display: another program's window could cover an X screenshot,
# and JUCE closes a menu as soon as another program's window takes the keyboard focus (as it
# takes the keys a test sends to a focused list).
alone='SpectralFrameWorker\.|FrameWakeSignal\.|SpectralVoice\.TryLock|SpectralVoice\.AWorkerPump|PortholeLights\.'
alone+='|ChannelSwitch\.|EnvPage\.|KnobFixture\.|FreezeFixture\.|MatrixPage\.|PresetBar\.|Browser\.TheListsReturnAndDelete'

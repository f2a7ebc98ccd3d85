// Every seed of the fuzz corpus and every input that ever made a fuzz target fail, fed through the
// same reader functions the fuzz targets run, so that a fixed fault stays fixed without a fuzzer.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <algorithm>
#include <ostream>
#include <string>

namespace fxfuzz
{
    // Test names and failure messages show the target's name.
    void PrintTo (const Target& target, std::ostream* out)
    {
        *out << target.name;
    }
}

namespace
{
    const juce::File fuzzData { FX_FUZZ_DATA_DIR };

    /** The inputs of a folder, by name (its README and .gitkeep are no input). */
    juce::Array<juce::File> inputsIn (const juce::File& folder)
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, "*");
        files.removeIf ([] (const juce::File& f) { return f.getFileName() == "README.md" || f.getFileName() == ".gitkeep"; });
        std::sort (files.begin(), files.end());
        return files;
    }

    bool feed (const fxfuzz::Target& target, const juce::File& file)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        return target.read (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
    }

    class FuzzReplay : public ::testing::TestWithParam<fxfuzz::Target> {};
}

// The seeds are files the program itself wrote (tools/MakeFuzzSeeds.cpp): each reader must take
// every one, or the fuzzer would start from inputs stopped at the first check.
TEST_P (FuzzReplay, EverySeedIsTakenForAFileOfItsKind)
{
    const auto seeds = inputsIn (fuzzData.getChildFile ("corpus").getChildFile (GetParam().name));
    ASSERT_FALSE (seeds.isEmpty()) << "no seed for " << GetParam().name;
    for (const auto& seed : seeds)
        EXPECT_TRUE (feed (GetParam(), seed)) << seed.getFullPathName();
}

// Past crashes, leaks and hangs: the reader must come back from each, whatever it makes of it.
TEST_P (FuzzReplay, EveryPastFailureIsReadWithoutFault)
{
    for (const auto& input : inputsIn (fuzzData.getChildFile ("regressions").getChildFile (GetParam().name)))
    {
        SCOPED_TRACE (input.getFullPathName().toStdString());
        feed (GetParam(), input);
    }
}

INSTANTIATE_TEST_SUITE_P (Readers, FuzzReplay, ::testing::ValuesIn (fxfuzz::targets),
                          [] (const auto& info) { return std::string (info.param.name); });

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    fxfuzz::setUpProcess();
    const int result = RUN_ALL_TESTS();
    fxfuzz::tearDownProcess (true);
    return result;
}

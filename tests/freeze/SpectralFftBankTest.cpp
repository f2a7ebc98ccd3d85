/*
 * Checks the tables a bank prepares for each transform order, the window's overlap property and
 * the origin of the transforms. Tables are indexed by order, so preparing a larger order fills in
 * the ones below it too, down to 11. The last test compares raw output bits with FFTW called
 * directly.
 */
#include "freeze/SpectralFftBank.h"

#include <gtest/gtest.h>
#include <fftw3.h>
#include <dlfcn.h>
#include <cmath>
#include <cstring>
#include <vector>

TEST (SpectralFftBank, PreparesEveryOrderFromElevenUpAndRebuildsOnlyOnAChange)
{
    SpectralFftBank bank;
    // An order below the minimum is raised to 11, giving 2^11 = 2048 samples.
    bank.prepare (5);
    EXPECT_EQ (bank.order, 11);
    EXPECT_EQ (bank.size, 2048);
    // The order itself is the index, so 11 needs 12 entries and the lower ones stay null.
    ASSERT_EQ (bank.ffts.size(), 12u);
    EXPECT_NE (bank.ffts[11], nullptr);
    EXPECT_EQ (bank.ffts[10], nullptr);
    EXPECT_EQ (bank.windows[11].size(), 2048u);

    bank.prepare (15);
    EXPECT_EQ (bank.size, 32768);
    for (int n = 11; n <= 15; ++n)
    {
        EXPECT_NE (bank.ffts[(size_t) n], nullptr) << n;
        EXPECT_EQ (bank.windows[(size_t) n].size(), (size_t) 1 << n) << n;
    }
    // A quarter of the size plus one: 32768 / 4 + 1.
    EXPECT_EQ (bank.peakCapacity, 8193);
    EXPECT_EQ (bank.blockRms.size(), 130u);
    EXPECT_EQ (bank.spectrum0.size(), 65536u);
    EXPECT_GE (bank.spectrum1.size(), 32770u);

    const auto* kept = bank.ffts[15].get();
    bank.prepare (15);
    // The same address shows that the transform was kept, not rebuilt.
    EXPECT_EQ (bank.ffts[15].get(), kept);

    bank.prepare (13);
    EXPECT_EQ (bank.ffts.size(), 14u);
    EXPECT_EQ (bank.windows.size(), 14u);
    EXPECT_EQ (bank.flat0.size(), 8192u);
    EXPECT_GE (bank.magnitudes.size(), 4097u);
}

TEST (SpectralFftBank, WindowIsASquareRootHannWhoseSquaresOverlapToOne)
{
    SpectralFftBank bank;
    bank.prepare (11);
    const auto& w = bank.windows[11];
    EXPECT_EQ (w[0], 0.0f);
    EXPECT_NEAR (w[512], std::sqrt (0.5f), 1.0e-6f);
    EXPECT_NEAR (w[1024], 1.0f, 1.0e-6f);
    // Half a window apart the values act as sine and cosine, so their squares add to 1. Windowing
    // before and after the transform therefore keeps unit gain at half overlap.
    for (size_t j = 0; j < 1024; ++j)
        ASSERT_NEAR (w[j] * w[j] + w[j + 1024] * w[j + 1024], 1.0f, 1.0e-5f) << j;
}

TEST (SpectralFftBank, TheTransformsAreFftwsFromItsSharedLibrary)
{
    // FFTW comes from the shared library the program records, not from a copy built in.
    Dl_info where {};
    ASSERT_NE (dladdr (reinterpret_cast<void*> (&fftwf_execute_dft), &where), 0);
    ASSERT_NE (where.dli_fname, nullptr);
    EXPECT_NE (std::strstr (where.dli_fname, "libfftw3f.so.3"), nullptr) << where.dli_fname;

    // Every order's transform gives FFTW's own bits: JUCE's fallback rounds differently.
    SpectralFftBank bank;
    bank.prepare (SpectralFftBank::maximumOrder);
    juce::Random random (3);
    for (int order = SpectralFftBank::minimumOrder; order <= SpectralFftBank::maximumOrder; ++order)
    {
        SCOPED_TRACE (order);
        const int n = 1 << order;
        std::vector<juce::dsp::Complex<float>> in ((size_t) n), out ((size_t) n), expected ((size_t) n);
        for (auto& x : in)
            x = { random.nextFloat() - 0.5f, random.nextFloat() - 0.5f };

        auto* fftwIn = reinterpret_cast<fftwf_complex*> (in.data());
        auto* fftwOut = reinterpret_cast<fftwf_complex*> (expected.data());
        // FFTW_ESTIMATE plans without overwriting the input filled above, and FFTW_UNALIGNED is
        // needed because a std::vector promises no SIMD alignment.
        auto plan = fftwf_plan_dft_1d (n, fftwIn, fftwOut, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
        ASSERT_NE (plan, nullptr);
        fftwf_execute_dft (plan, fftwIn, fftwOut);
        fftwf_destroy_plan (plan);

        bank.ffts[(size_t) order]->perform (in.data(), out.data(), false);
        // Comparing bytes is stricter than comparing floats: even 0.0 against -0.0 fails.
        EXPECT_EQ (std::memcmp (out.data(), expected.data(), sizeof (float) * 2 * (size_t) n), 0);
    }
}

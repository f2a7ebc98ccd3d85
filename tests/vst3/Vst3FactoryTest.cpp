/*
 * Loads the built bundle's shared library with dlopen and checks the identity its factory reports:
 * vendor, classes, IDs, category and version. A scoped loader enters the module and fetches the
 * factory, then undoes both when the test ends, also after a failed assertion. Class IDs are
 * compared as hex text, so a mismatch shows readable digits.
 */
#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>
#include <cstring>
#include <string>

// The bundle's own factory, read straight through the exported entry point (JUCE's host tidies
// some of these texts, for example it trims the vendor name).
namespace
{
    using namespace Steinberg;

    struct LoadedFactory
    {
        LoadedFactory()
        {
            const std::string binary = std::string (FX_VST3_BUNDLE) + "/Contents/x86_64-linux/Velmora FX.so";
            handle = ::dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
            // Nothing may call dlsym before the test's first assertion, whose dlerror() text would
            // otherwise no longer describe this failure.
            if (handle == nullptr)
                return;

            using ModuleEntry = bool (*) (void*);
            if (auto entry = reinterpret_cast<ModuleEntry> (::dlsym (handle, "ModuleEntry")))
                entered = entry (handle);

            using GetFactory = IPluginFactory* (*)();
            if (auto get = reinterpret_cast<GetFactory> (::dlsym (handle, "GetPluginFactory")))
                factory = get();
        }

        // Teardown reverses loading: the factory's code lives in the library, so it must be
        // released before dlclose.
        ~LoadedFactory()
        {
            if (factory != nullptr)
                factory->release();
            if (handle != nullptr)
            {
                using ModuleExit = bool (*)();
                // ModuleExit pairs with a ModuleEntry that returned true; if entry was absent or
                // failed, it is skipped.
                if (auto exit = reinterpret_cast<ModuleExit> (::dlsym (handle, "ModuleExit")); exit != nullptr && entered)
                    exit();
                ::dlclose (handle);
            }
        }

        void* handle = nullptr;
        bool entered = false;
        IPluginFactory* factory = nullptr;
    };

    std::string uidText (const TUID id)
    {
        static const char* digits = "0123456789ABCDEF";
        std::string text;
        for (int i = 0; i < 16; ++i)
        {
            // Plain char may be signed, and a negative value would index before digits. As
            // unsigned, 0xAB gives digits[10] and digits[11], "AB".
            const auto byte = (unsigned char) id[i];
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    }

    // INLINE_UID (l1, l2, l3, l4) as the SDK lays it out on this platform (COM-compatible off).
    std::string inlineUidText (uint32 l1, uint32 l2, uint32 l3, uint32 l4)
    {
        const FUID uid (l1, l2, l3, l4);
        return uidText (uid.toTUID());
    }
}

TEST (Vst3Factory, ReportsTheMakerAndBothClasses)
{
    LoadedFactory loaded;
    ASSERT_NE (loaded.handle, nullptr) << ::dlerror();
    ASSERT_NE (loaded.factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (loaded.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Tarnwick ");
    EXPECT_NE (info.flags & PFactoryInfo::kUnicode, 0);

    // The count is fatal because indices 0 and 1 are read below, effect first and controller
    // second.
    ASSERT_EQ (loaded.factory->countClasses(), 2);

    // Packs four characters with the first in the top byte: 'T', 'r', 'w', 'k' become 0x5472776B.
    const uint32 trwk = ('T' << 24) | ('r' << 16) | ('w' << 8) | 'k';
    const uint32 vmfx = ('V' << 24) | ('m' << 16) | ('F' << 8) | 'x';

    PClassInfo effect {}, controller {};
    ASSERT_EQ (loaded.factory->getClassInfo (0, &effect), kResultOk);
    ASSERT_EQ (loaded.factory->getClassInfo (1, &controller), kResultOk);

    EXPECT_STREQ (effect.name, "Velmora FX");
    EXPECT_STREQ (effect.category, "Audio Module Class");
    EXPECT_EQ (uidText (effect.cid), inlineUidText (0xABCDEF01, 0x9182FAEB, trwk, vmfx));
    EXPECT_STREQ (controller.category, "Component Controller Class");
    EXPECT_EQ (uidText (controller.cid), inlineUidText (0xABCDEF01, 0x1234ABCD, trwk, vmfx));

    // A successful queryInterface adds a reference, given back at the end while the library is
    // still loaded.
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (loaded.factory->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    PClassInfo2 effect2 {};
    ASSERT_EQ (factory2->getClassInfo2 (0, &effect2), kResultOk);
    EXPECT_STREQ (effect2.subCategories, "Fx");
    EXPECT_STREQ (effect2.vendor, "Tarnwick ");
    EXPECT_STREQ (effect2.version, "1.0.0");
    factory2->release();
}

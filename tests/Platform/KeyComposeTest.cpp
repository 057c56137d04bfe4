// Dead keys and the Compose key: which locale's compose table the keys
// follow (read from the environment, never the process's locale), and
// sequences of a compose file written here, with the rule of the desktop's
// input method for a sequence broken off (the key that breaks it types
// nothing).

#include "Platform/KeyCompose.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tmb;
using tmbtest::EnvScope;
using tmbtest::TempFolder;

namespace {

struct LocaleCase {
    std::optional<std::string> all, ctype, lang;
    const char* locale;
};

TEST(KeyComposer, TheTableIsTheLocaleOfTheEnvironmentsFirstSetNameAndUtf8ForThePlainLocale)
{
    const LocaleCase cases[] = {
        {"pl_PL.UTF-8", "el_GR.UTF-8", "ru_RU.UTF-8", "pl_PL.UTF-8"},
        {std::nullopt, "el_GR.UTF-8", "ru_RU.UTF-8", "el_GR.UTF-8"},
        {"", "", "ru_RU.UTF-8", "ru_RU.UTF-8"}, // an empty name is no name
        {std::nullopt, std::nullopt, "es_ES.UTF-8", "es_ES.UTF-8"},
        {"C", std::nullopt, "de_DE.UTF-8", "C.UTF-8"},
        {std::nullopt, "POSIX", std::nullopt, "C.UTF-8"},
        {std::nullopt, std::nullopt, std::nullopt, "C.UTF-8"},
    };
    for (const LocaleCase& c : cases) {
        EnvScope all("LC_ALL", c.all), ctype("LC_CTYPE", c.ctype), lang("LANG", c.lang);
        EXPECT_EQ(KeyComposer::localeOfEnvironment(), c.locale) << c.locale;
    }
}

// A press of the sequence, and what it does.
struct Press {
    uint32_t keySym;
    KeyComposer::Step step;
    std::u16string text; // what a sequence's last press types
};

constexpr uint32_t kDeadAcute = 0xfe51, kDeadDiaeresis = 0xfe57, kMultiKey = 0xff20, kShiftL = 0xffe1;

TEST(KeyComposer, SequencesOfTheUsersFileComposeAndABrokenSequenceTypesNothing)
{
    TempFolder folder;
    // The user's file: rules of its own, one of them giving a keysym only,
    // and a later rule for a sequence replacing an earlier one.
    const std::string file = folder.makeFile("XCompose", "<dead_acute> <e> : \"\xC3\xA9\"\n"
                                                         "<dead_diaeresis> <u> : \"\xC3\xBC\"\n"
                                                         "<Multi_key> <o> <c> : \"\xC2\xA9\"\n"
                                                         "<Multi_key> <x> <x> : \"\xC3\x97\"\n"
                                                         "<Multi_key> <x> <x> : \"\xD0\x96\"\n"
                                                         "<Multi_key> <s> <m> : \"\xF0\x9F\x98\x80!\"\n"
                                                         "<Multi_key> <l> <slash> : lstroke\n");
    EnvScope compose("XCOMPOSEFILE", file);
    KeyComposer composer;
    ASSERT_TRUE(composer.hasTable());
    using S = KeyComposer::Step;
    const std::vector<Press> presses = {
        {'a', S::Pass, u""},
        {kDeadAcute, S::Wait, u""},
        {'e', S::Composed, u"\u00e9"},
        {kDeadDiaeresis, S::Wait, u""},
        {kShiftL, S::Pass, u""}, // a modifier on the way changes nothing
        {'u', S::Composed, u"\u00fc"},
        {kMultiKey, S::Wait, u""},
        {'o', S::Wait, u""},
        {'c', S::Composed, u"\u00a9"},
        {kMultiKey, S::Wait, u""},
        {'x', S::Wait, u""},
        {'x', S::Composed, u"\u0416"},
        {kMultiKey, S::Wait, u""},
        {'s', S::Wait, u""},
        {'m', S::Composed, u"\U0001F600!"},
        {kMultiKey, S::Wait, u""},
        {'l', S::Wait, u""},
        {'/', S::Composed, u"\u0142"}, // the keysym's character
        // Broken off: the breaking key types nothing, the next one itself.
        {kDeadAcute, S::Wait, u""},
        {'q', S::Dropped, u""},
        {'q', S::Pass, u""},
    };
    for (size_t i = 0; i < presses.size(); ++i) {
        const Press& p = presses[i];
        const KeyComposer::Result r = composer.feed(p.keySym);
        EXPECT_EQ(r.step, p.step) << "press " << i;
        EXPECT_EQ(r.text, p.text) << "press " << i;
    }
    // A sequence in progress is forgotten at a reset.
    composer.feed(kDeadAcute);
    composer.reset();
    EXPECT_EQ(composer.feed('e').step, S::Pass);
}

// Without any compose table every key types itself; dead keys are left to
// the caller.
TEST(KeyComposer, WithoutATableEveryKeyPasses)
{
    TempFolder folder;
    EnvScope compose("XCOMPOSEFILE", folder.pathOf("missing"));
    EnvScope locales("XLOCALEDIR", folder.path);
    KeyComposer composer;
    EXPECT_FALSE(composer.hasTable());
    EXPECT_EQ(composer.feed(kDeadAcute).step, KeyComposer::Step::Pass);
    EXPECT_EQ(composer.feed('e').step, KeyComposer::Step::Pass);
}

} // namespace

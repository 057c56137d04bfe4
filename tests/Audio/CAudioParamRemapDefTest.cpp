// The small definitions beside a process definition's parameters: remaps
// ("audio:param-remap"), scopes ("audio:param-scope") and parameter slots
// ("audio:param-alloc"); the resolution of remap names against a process and
// the refusal of alias cycles.

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamScopeDef.h"

#include "Core/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tmb {
namespace {

using objtest::ObjectTreeTest;
using tmbtest::Lines;
using tmbtest::take;

using Attrs = std::vector<std::pair<const char*, const char*>>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The strings are the type names that load() writes into its documents, so a type has to be listed
// here before a test can load it. The row of null pointers ends the table, and new rows go above
// it.
const ObjectFactoryEntry kRemapTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"audio:param-alloc", &CAudioParamAllocDef::create, &CObject::registerAttrs},
    {"audio:param-remap", &CAudioParamRemapDef::create, &CObject::registerAttrs},
    {"audio:param-scope", &CAudioParamScopeDef::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// Copies the pairs out in list order as plain strings, so one comparison checks the texts, their
// number and their order.
Pairs pairsOf(const CAudioParamRemapDef* def)
{
    Pairs out;
    for (int32_t i = 0; i < def->getRemapCount(); ++i)
        out.emplace_back(def->getRemap(i).orig.toUtf8(), def->getRemap(i).newName.toUtf8());
    return out;
}

class CAudioParamRemapDefTest : public ObjectTreeTest {
protected:
    CAudioParamRemapDefTest() : ObjectTreeTest(kRemapTable) {}

    // A document of one process definition "proc" holding one node of the
    // type with the attributes and, for a remap, children (tag, value).
    Lines load(const char* type, const Attrs& attrs, const Attrs& children = {})
    {
        // The tree is root, "proc", "node", then the children. The node's full name is therefore
        // "proc.node", which is both the path looked up below and the name that the expected
        // location lines end with.
        CObjectDocumentWriter w;
        int32_t proc = w.addObject(CObjectDocumentWriter::kRoot, CString("core:object"), CString("proc"));
        int32_t node = w.addObject(proc, CString(type), CString("node"));
        for (auto& [k, v] : attrs)
            w.addAttr(node, CString(k), CString(v));
        for (auto& [tag, value] : children) {
            int32_t child = w.addObject(node, CString(tag), CString("c"));
            w.addAttr(child, CString("value"), CString(value));
        }
        // Counting up first gives each document of a test its own resource name, the first being
        // "remapdef-1.xml". That is why the callers trace documents + 1: it is the number of the
        // document about to be loaded.
        std::string name = "remapdef-" + std::to_string(++documents) + ".xml";
        registerDocument(name.c_str(), w);
        // Each load gets a root of its own, so that the "proc" of one case does not meet the
        // "proc" of the case before it.
        CObject* target = newRoot();
        CError* err = target->loadFromResource(CString(name.c_str()), true);
        // After a failed load the member keeps what an earlier load found. Tests that loop over
        // cases set it to null first, so a stale node cannot pass for a new one.
        if (!err)
            loaded = target->findObject(CString("proc.node"));
        // The root is kept after a failure too, for TearDown() to release. It must outlive this
        // call because the loaded pointer refers to a node inside its tree.
        roots.push_back(target);
        return take(err);
    }

    void TearDown() override
    {
        // The trees go before the base fixture is torn down. From here on the loaded pointer is
        // dangling and must not be used.
        for (CObject* r : roots)
            CObject::release(r);
        ObjectTreeTest::TearDown();
    }

    int documents = 0;
    std::vector<CObject*> roots;
    CObject* loaded = nullptr;
};

// The first line of a failed load and the class's own location line.
Lines head(const Lines& lines)
{
    // A list of fewer than two lines is returned as it is. A load that unexpectedly succeeds gives
    // an empty list and thus a plain mismatch, not a read past the end.
    return lines.size() >= 2 ? Lines{lines[0], lines[1]} : lines;
}

TEST_F(CAudioParamRemapDefTest, PairsFromAttributesAndContentChildren)
{
    struct Case {
        Attrs attrs;
        Attrs children;
        Pairs pairs;
    };
    // The attribute pair comes first, then the pairs of each "content" child. "c=d  e=f" shows
    // that a run of blanks separates like one, and "x==y" that a doubled equals sign still gives x
    // and y. An "orig" without a "new" adds no pair, nor do an empty content or a child with
    // another tag; these are no errors as long as some other pair exists.
    const std::vector<Case> cases = {
        {{{"orig", "index"}, {"new", "/plugin.modMain.lp-oversampling-enable"}},
         {},
         {{"index", "/plugin.modMain.lp-oversampling-enable"}}},
        {{{"orig", "a"}, {"new", "b"}},
         {{"content", "c=d  e=f"}},
         {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        {{{"orig", "a"}}, {{"content", " x==y "}}, {{"x", "y"}}},
        {{}, {{"content", ""}, {"content", "lp.mod.freq=freq"}}, {{"lp.mod.freq", "freq"}}},
        {{}, {{"other", "p=q"}, {"content", "routing=^io-params.in-routing"}}, {{"routing", "^io-params.in-routing"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(documents + 1);
        loaded = nullptr;
        ASSERT_EQ(load("audio:param-remap", k.attrs, k.children), Lines{});
        auto* def = dynamic_cast<CAudioParamRemapDef*>(loaded);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(pairsOf(def), k.pairs);
    }
}

TEST_F(CAudioParamRemapDefTest, RemapErrors)
{
    const std::string loc = "/libtmb/Sources/Audio/CAudioParamRemapDef( ";
    struct Case {
        Attrs attrs;
        Attrs children;
        Lines head;
    };
    // Half a pair in the attributes counts as no pair, so those cases fail for an empty list and
    // not for bad syntax. Bad syntax in a content string fails the load even beside a good pair:
    // "a=b c=" is refused although a=b is complete, and the message quotes the whole string, not
    // the faulty word.
    const std::vector<Case> cases = {
        {{{"orig", "a"}}, {}, {"No remappings defined.", loc + "46 ) // proc.node"}},
        {{{"new", "a"}}, {{"content", ""}}, {"No remappings defined.", loc + "46 ) // proc.node"}},
        {{}, {{"other", "p=q"}}, {"No remappings defined.", loc + "46 ) // proc.node"}},
        {{}, {{"content", "a=b=c"}}, {"Invalid remapping string 'a=b=c' defined.", loc + "37 ) // proc.node"}},
        {{}, {{"content", "a=b =c"}}, {"Invalid remapping string 'a=b =c' defined.", loc + "37 ) // proc.node"}},
        {{}, {{"content", "a=b c="}}, {"Invalid remapping string 'a=b c=' defined.", loc + "37 ) // proc.node"}},
        {{}, {{"content", "ab"}}, {"Invalid remapping string 'ab' defined.", loc + "37 ) // proc.node"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(documents + 1);
        EXPECT_EQ(head(load("audio:param-remap", k.attrs, k.children)), k.head);
    }
}

TEST_F(CAudioParamRemapDefTest, ScopeFlags)
{
    struct Case {
        const char* group0Text;   // null: absent
        const char* element0Text; // null: absent
        bool group0Given, group0, element0Given, element0;
    };
    // Given and value are separate results. "true" and "1" set a flag; other non-empty text, such
    // as "TRUE", "yes" or "other", gives the flag as false, so the comparison is case-sensitive.
    // Empty text counts as not given.
    const std::vector<Case> cases = {
        {"true", nullptr, true, true, false, false},
        {"1", "0", true, true, true, false},
        {"TRUE", "0", true, false, true, false},
        // A document drops a "false" of a new attribute: the flag is then not
        // given and the process definition's flag holds.
        {"false", "other", false, false, true, false},
        {"yes", "true", true, false, true, true},
        {"", "", false, false, false, false},
    };
    for (const Case& k : cases) {
        // The name is set in every case because a scope without one does not load, as the check
        // after the loop shows.
        Attrs attrs = {{"param-name", "freq"}};
        if (k.group0Text)
            attrs.push_back({"is-group0", k.group0Text});
        if (k.element0Text)
            attrs.push_back({"is-element0", k.element0Text});
        loaded = nullptr;
        ASSERT_EQ(load("audio:param-scope", attrs), Lines{});
        auto* scope = dynamic_cast<CAudioParamScopeDef*>(loaded);
        ASSERT_NE(scope, nullptr);
        EXPECT_EQ(scope->paramName.toUtf8(), "freq");
        EXPECT_EQ(scope->group0Given, k.group0Given);
        EXPECT_EQ(scope->group0, k.group0);
        EXPECT_EQ(scope->element0Given, k.element0Given);
        EXPECT_EQ(scope->element0, k.element0);
    }
    EXPECT_EQ(head(load("audio:param-scope", {{"is-group0", "1"}})),
              (Lines{"Invalid parameter name specified.", "/libtmb/Sources/Audio/CAudioParamScopeDef( 16 ) // proc.node"}));
}

TEST_F(CAudioParamRemapDefTest, ParameterSlots)
{
    ASSERT_EQ(load("audio:param-alloc",
                   {{"param-name", "routing"}, {"index", "3"}, {"use-all-groups", "true"}, {"use-all-elements", "1"}}),
              Lines{});
    auto* alloc = dynamic_cast<CAudioParamAllocDef*>(loaded);
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(alloc->paramName.toUtf8(), "routing");
    EXPECT_EQ(alloc->index, 3);
    EXPECT_TRUE(alloc->useAllGroups && alloc->useAllElements);
    // Loading fills what the attributes carry. The two pointers to other definitions are still
    // null at this point, so code that uses a freshly loaded slot has to expect that.
    EXPECT_EQ(alloc->paramDef, nullptr);
    EXPECT_EQ(alloc->scope, nullptr);

    // An index that is not a number reads as 0 and is no error, and flags that are absent read as
    // false.
    ASSERT_EQ(load("audio:param-alloc", {{"param-name", "count"}, {"index", "x"}}), Lines{});
    alloc = dynamic_cast<CAudioParamAllocDef*>(loaded);
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(alloc->index, 0);
    EXPECT_FALSE(alloc->useAllGroups || alloc->useAllElements);

    EXPECT_EQ(head(load("audio:param-alloc", {{"index", "1"}})),
              (Lines{"Invalid parameter name specified.", "/libtmb/Sources/Audio/CAudioParamAllocDef( 17 ) // proc.node"}));
}

TEST(CAudioParamRemapNames, ResolveAgainstTheProcess)
{
    struct Case {
        const char* process;
        const char* name;
        const char* full;
    };
    // A leading "/" makes the rest a full name and the process is ignored. Each leading "^" drops
    // the last part of the process name: "^^x" on "plugin.modMain.band.sat" drops "sat" and "band"
    // and gives "plugin.modMain.x". More carets than parts stop at the top, so "^^^x" on "plugin"
    // is "x". A dot after the carets is not doubled, and a caret alone gives the parent itself,
    // without a trailing dot.
    const std::vector<Case> cases = {
        {"plugin.modMain.sw", "/plugin.modMain.lp-oversampling-enable", "plugin.modMain.lp-oversampling-enable"},
        {"plugin.modMain.router", "^io-params.in-routing", "plugin.modMain.io-params.in-routing"},
        {"plugin.modMain.band.sat", "^^x", "plugin.modMain.x"},
        {"plugin.modMain.xover", "lp.mod.freq", "plugin.modMain.xover.lp.mod.freq"},
        {"plugin.modMain.xover", ".freq", "plugin.modMain.xover.freq"},
        {"plugin.modMain.xover", "^.freq", "plugin.modMain.freq"},
        {"plugin", "^x", "x"},
        {"plugin", "^^^x", "x"},
        {"", "x", "x"},
        {"a.b", "^", "a"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(CAudioParamRemapDef::resolveName(CString(k.process), CString(k.name)).toUtf8(), k.full)
            << k.process << " / " << k.name;
}

TEST(CAudioParamRemapNames, AliasCyclesAreFoundBeforeTheyAreEntered)
{
    std::map<std::string, CString> aliases;
    // Gives the next name of a chain, or null where the chain ends. The pointer refers to the
    // map's own entry, which stays put while the cycle check follows it.
    auto targetOf = [&](const CString& name) -> const CString* {
        auto it = aliases.find(name.toUtf8());
        return it == aliases.end() ? nullptr : &it->second;
    };
    // The check runs before the map is touched, so a refused alias leaves no entry behind and the
    // map stays free of cycles for the next check.
    auto enter = [&](const char* orig, const char* target) {
        if (CAudioParamRemapDef::wouldCreateCycle(CString(orig), CString(target), targetOf))
            return false;
        aliases[orig] = CString(target);
        return true;
    };
    EXPECT_TRUE(enter("a", "b"));
    EXPECT_TRUE(enter("b", "c"));
    EXPECT_TRUE(enter("x", "c"));
    EXPECT_FALSE(enter("c", "a")); // a -> b -> c -> a
    EXPECT_FALSE(enter("d", "d")); // a name mapped to itself never ends either
    EXPECT_TRUE(enter("a", "c"));  // re-pointing an entry along the chain is fine
    // The entries are a, b and x: the refused c and d were not stored, and the second alias for a
    // replaced its first.
    EXPECT_EQ(aliases.size(), 3u);
}

} // namespace
} // namespace tmb

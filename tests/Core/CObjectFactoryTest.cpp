/*
 * Checks how object types are registered from tables, created by type name and driven by command
 * name. A test registers a factory table and an optional resource table, then looks rows up with
 * findCreator, makes objects through createObjectOfType or addChild, and runs commands whose
 * effects land in a trail or in recorded probe calls. The registrations, the log sink and the
 * trail pointer are shared by the whole process, so the fixture resets them around each test.
 * Registration has to come before any lookup or creation, and objects have to go before the tables
 * they refer to.
 */
#include "Core/CObjectFactory.h"

#include "Core/CObject.h"
#include "Core/CResourceMap.h"
#include "Core/ObjectTestSupport.h"

#include <gtest/gtest.h>

using namespace tmb;
using namespace tmb::objtest;

namespace {

// Two blobs: four size bytes (little-endian), then the bytes.
const unsigned char kBlobA[] = {3, 0, 0, 0, 'a', 'b', 'c'};
const unsigned char kBlobB[] = {1, 0, 0, 0, 'z'};
// The table carries no count; the row of null pointers ends it.
const EmbeddedResourceEntry kTestResources[] = {
    {kBlobA, "a.bin"},
    {kBlobB, "b.bin"},
    {nullptr, nullptr},
};

// A base and a derived class: the base registers "cmd" and "other"; the
// derived class overrides "cmd"'s operation and binds "other" again.
constexpr CErrorLocation kLocBaseCmd{"Sources/Test/CBase", 11};
constexpr CErrorLocation kLocBaseOther{"Sources/Test/CBase", 12};
constexpr CErrorLocation kLocDerivedOther{"Sources/Test/CDerived", 21};

// Points at the running fixture's list. The handlers below write through it without a null check,
// so they may run only between SetUp and TearDown.
std::vector<std::string>* trail = nullptr;

// Both handlers are virtual, but the derived class treats them differently: it overrides one and
// leaves the other alone, which separates C++ overriding from rebinding a name in the command map.
class CBase : public CObject {
public:
    virtual CError* onCmd()
    {
        trail->push_back("base cmd");
        return nullptr;
    }
    virtual CError* onOther(CEventParams&)
    {
        trail->push_back("base other");
        return nullptr;
    }
    static void registerAttrs(CClassInfo& info)
    {
        // Brings in the command "release-child-bridged", which is why the last test finds three
        // names for the derived class although these two classes bind only "cmd" and "other".
        CObject::registerAttrs(info);
        TMB_COMMAND(info, CBase, "cmd", onCmd, kLocBaseCmd);
        TMB_COMMAND(info, CBase, "other", onOther, kLocBaseOther);
    }
};

class CDerived : public CBase {
public:
    // Needs no registration of its own. The binding of "cmd" made by the base class calls the
    // virtual function, so it arrives here for a derived object.
    CError* onCmd() override
    {
        trail->push_back("derived cmd");
        return nullptr;
    }
    // A new function with another name and no parameters, so it does not override onOther. It is
    // reached only through the new binding of "other".
    virtual CError* onOtherDerived()
    {
        trail->push_back("derived other");
        return nullptr;
    }
    static void registerAttrs(CClassInfo& info)
    {
        // The base has to register first, because a later binding of the same name replaces the
        // earlier one. In the other order "other" would end up bound to onOther again.
        CBase::registerAttrs(info);
        TMB_COMMAND(info, CDerived, "other", onOtherDerived, kLocDerivedOther);
    }
};

// The third row repeats the name of the first. "test:a" stands before the repeat and "test:b"
// after it, so a test can tell which rows were handled before registration stopped.
const ObjectFactoryEntry kDuplicateTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"test:a", &CObject::create, &CObject::registerAttrs},
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"test:b", &CObject::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// Passed in place of the module table, so only these three type names exist in the tests that use
// it. A root is made with new and needs no row.
const ObjectFactoryEntry kClassTable[] = {
    {"test:base", &createObjectOf<CBase>, &CBase::registerAttrs},
    {"test:derived", &createObjectOf<CDerived>, &CDerived::registerAttrs},
    {"test:probe", &createObjectOf<CProbe>, &CProbe::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// Lists the names in the map's own order, which is not the order of registration:
// "release-child-bridged" is registered before "cmd" and "other" but comes out after them.
std::vector<std::string> commandNames(const CClassInfo& info)
{
    std::vector<std::string> out;
    for (auto* n = info.commands.firstNode(); n; n = info.commands.next(n))
        out.push_back(n->key.toUtf8());
    return out;
}

class CObjectFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLogSink(&log);
        // The tables outlive a single test, so tables still registered at this point are dropped
        // and each test starts with none.
        if (isApplicationTablesRegistered())
            releaseApplicationTables();
        trail = &seen;
    }
    void TearDown() override
    {
        // Objects hold pointers into the class information of their rows, so they are released
        // while the tables still exist. The log sink is detached last, so that lines logged during
        // the releases still reach the collector.
        for (CObject* o : made)
            CObject::release(o);
        releaseApplicationTables();
        trail = nullptr;
        setLogSink(nullptr);
    }
    // The fixture owns what this returns, so a test must not release it as well. An unknown type
    // gives null, which is passed on but not recorded.
    CObject* create(const char* type)
    {
        CObject* o = createObjectOfType(CString(type));
        if (o)
            made.push_back(o);
        return o;
    }

    LogCollector log;
    std::vector<std::string> seen;
    std::vector<CObject*> made;
};

} // namespace

TEST_F(CObjectFactoryTest, RegistersTheModuleTableWithOneClassInfoPerRow)
{
    ASSERT_EQ(registerApplicationTables(kTestResources), nullptr);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"Initializing application..."}));

    // Every row of the module table has its own class information, registered
    // in table order.
    std::vector<const CClassInfo*> infos;
    // The null creator marks the end of the table, so the loop tests that field and not the name.
    for (const ObjectFactoryEntry* row = moduleFactoryTable(); row->creator; ++row) {
        const CCreatorEntry* entry = findCreator(CString(row->typeName));
        ASSERT_NE(entry, nullptr) << row->typeName;
        EXPECT_EQ(entry->creator, row->creator) << row->typeName;
        infos.push_back(entry->classInfo);
    }
    // Has to hold before the loop below, which uses one index for the class information list, for
    // infos and for the module table.
    ASSERT_EQ(getClassInfoCount(), (int32_t)infos.size());
    for (int32_t i = 0; i < getClassInfoCount(); ++i)
        EXPECT_EQ(getClassInfo(i), infos[(size_t)i]) << moduleFactoryTable()[i].typeName;

    // The plain-object types: equal, but distinct, class informations.
    const char* plainTypes[] = {"core:object", "ui:param-data", "ui:state-data", "ui:textview-p"};
    std::vector<const CClassInfo*> plain;
    for (const char* type : plainTypes) {
        const CCreatorEntry* entry = findCreator(CString(type));
        ASSERT_NE(entry, nullptr) << type;
        plain.push_back(entry->classInfo);
    }
    // Compares contents with fixed values and addresses with each other: rows with the same
    // creator and the same commands must still not share one class information.
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(commandNames(*plain[i]), (std::vector<std::string>{"release-child-bridged"}));
        EXPECT_EQ(plain[i]->attributes.getCount(), 0);
        for (size_t j = 0; j < plain.size(); ++j) {
            if (i != j) {
                EXPECT_NE(plain[i], plain[j]);
            }
        }
    }
    // Index 2 is "ui:state-data", so this depends on the order of plainTypes.
    const CClassInfo* stateData = plain[2];

    // A created object refers to its row's maps; an unknown type gives none.
    CObject* data = create("ui:state-data");
    ASSERT_NE(data, nullptr);
    // The addresses are compared, not the contents: the object points at the maps of its row and
    // has no copy, so the class information must outlive it.
    EXPECT_EQ(data->classCommands, &stateData->commands);
    EXPECT_EQ(data->classAttributes, &stateData->attributes);
    EXPECT_EQ(data->pendingSetters, nullptr);
    EXPECT_EQ(createObjectOfType(CString("no-such:type")), nullptr);
    EXPECT_EQ(findCreator(CString("")), nullptr);

    // Type names given as UTF-16 find the 8-bit registration.
    CString wide("ui:textview-p");
    wide.makeWide();
    // Two failed lookups would also compare equal, but the loop over plainTypes has already shown
    // that this type is found.
    EXPECT_EQ(findCreator(wide), findCreator(CString("ui:textview-p")));

    // Resources are registered with their sizes.
    CResourceData blob;
    ASSERT_TRUE(resourceMap.find(CString("a.bin"), blob));
    EXPECT_EQ(blob.size, 3);
    // The data is used in place, not copied. The size bytes 3, 0, 0, 0 give the size 3, and the
    // pointer skips those four bytes to reach 'a'.
    EXPECT_EQ(blob.data, kBlobA + 4);
}

// Compares the whole list at once, so a missing, extra, renamed or moved row fails the test.
TEST_F(CObjectFactoryTest, ModuleTableHoldsEveryLayersRowsInTheTablesOrder)
{
    // Every row of the module's table, in order: the audio layer, the graphic
    // resources, the core, the other layer, the user interface. A new type's
    // row is added here at the same place.
    const std::vector<std::string> expected = {
        "audio:audio-env", "audio:cctable", "audio:cvt-bw", "audio:cvt-enum", "audio:cvt-freq", "audio:cvt-gain",
        "audio:cvt-percent", "audio:cvt-real", "audio:cvt-text", "audio:cvt-time", "audio:tmbdk-context",
        "audio:ext-param", "audio:ext-param-list", "audio:fltgen-array", "audio:fltgen-array-item",
        "audio:fltgen-bypass", "audio:fltgen-firlp", "audio:fltgen-hbf", "audio:fltgen-lphp1",
        "audio:fltgen-magnus", "audio:fltgen-rbj", "audio:fltgen-serial", "audio:fltgen-serial-item",
        "audio:interface-base", "audio:interface-client", "audio:modBypass", "audio:modDecimator",
        "audio:modDenorm", "audio:modFilterFIR", "audio:modFilterIIR", "audio:modGain", "audio:modInterpolator",
        "audio:modLatencyUniformer", "audio:modMSCoder", "audio:modMeter", "audio:modMix", "audio:modMult",
        "audio:modMute", "audio:modNode", "audio:modOutput", "audio:modProcessSwitch", "audio:modResampler",
        "audio:modRouter", "audio:modSatTanh", "audio:modSatThirdF", "audio:modSatVS", "audio:modTriode",
        "audio:modWSSmoother", "audio:param", "audio:param-alloc", "audio:param-collector", "audio:param-filter-fx",
        "audio:param-registry", "audio:param-remap", "audio:param-scope", "audio:process-bypass-state",
        "audio:process-def", "audio:process-link", "audio:viz-collector", "brushset", "font", "imageset", "palette",
        "core:attr-doubler", "core:object", "core:shared-attribute", "core:timer",
        "other:param-interface-base-connector-uni", "other:param-interface-client-connector-uni", "ui:button-ab", "ui:button-base",
        "ui:color-swatch", "ui:control-array", "ui:control-surface", "ui:control-surface-layer", "ui:dynlist-presets",
        "ui:dynlist-value-list", "ui:dynlist-whats-new", "ui:frame",
        "ui:global-settings", "ui:group-label", "ui:history",
        "ui:knob",
        "ui:knob-labels",
        "ui:knob-multichange-item", "ui:last-check-date", "ui:level-meter", "ui:level-meter-base", "ui:level-meter-listener", "ui:min-max",
        "ui:overlay-global-light",
        "ui:overlay-gradient", "ui:param-bridge", "ui:param-data", "ui:param-group-controller",
        "ui:param-group-selector", "ui:picture", "ui:plugin-control", "ui:preset-manager", "ui:readout", "ui:ruler",
        "ui:scroller-bar",
        "ui:selector-group",
        "ui:selector-group-minimal",
        "ui:selector-palette",
        "ui:selector-scale",
        "ui:selector-shared-attr",
        "ui:shadow", "ui:spectrum-container", "ui:state-data", "ui:state-switch", "ui:style",
        "ui:textview", "ui:textview-p", "ui:ui-event-bridge", "ui:ui-param",
        "ui:ui-param-controller",
        "ui:ui-param-converter", "ui:url-opener", "ui:value-list",
        "ui:value-list-manual", "ui:view", "ui:view-color-slot", "ui:view-command", "ui:view-state", "ui:viz-exchange",
        "ui:win-error-message", "ui:window-closer", "ui:window-drag", "ui:window-opener", "ui:window-renderer",
        "ui:window-shared-data",
    };
    std::vector<std::string> names;
    for (const ObjectFactoryEntry* row = moduleFactoryTable(); row->creator; ++row) {
        // Building a std::string from a null pointer is undefined, so a row with a creator but no
        // name ends the test here.
        ASSERT_NE(row->typeName, nullptr);
        names.push_back(row->typeName);
    }
    EXPECT_EQ(names, expected);
}

TEST_F(CObjectFactoryTest, DefaultClassInfoHasOnlyReleaseChildBridged)
{
    // Before registration the default class information is empty; registering the tables fills it,
    // even when no resources are given.
    EXPECT_EQ(defaultClassInfo().commands.getCount(), 0);
    ASSERT_EQ(registerApplicationTables(nullptr), nullptr);
    const CClassInfo& info = defaultClassInfo();
    EXPECT_EQ(info.attributes.getCount(), 0);
    // Stops the test if the command is missing, because the entry looked up next is dereferenced
    // without a check.
    ASSERT_EQ(commandNames(info), (std::vector<std::string>{"release-child-bridged"}));
    const CCommandEntry* entry = info.findCommand(CString("release-child-bridged"));
    EXPECT_TRUE(entry->takesParams);
    EXPECT_EQ(entry->plainHandler, nullptr);
    EXPECT_NE(entry->paramHandler, nullptr);

    // A root is bound to it: "release-child-bridged" runs (with or without
    // parameters), every other name is unknown.
    CObject* r = new CObject();
    // Made with new and not by type name, so no row of a table applies and the object falls back
    // to the default class information.
    made.push_back(r);
    r->resetLinks();
    EXPECT_EQ(r->classCommands, &info.commands);
    CEventParams params;
    EXPECT_EQ(r->runEvent(CString("release-child-bridged"), params), nullptr);
    EXPECT_EQ(r->runEvent(CString("release-child-bridged")), nullptr);
    // The two forms of runEvent report different location lines, 532 without parameters and 501
    // with them. The root's lines end without the " // name" part that a named object adds.
    EXPECT_EQ(takeLines(r->runEvent(CString("close"))),
              (std::vector<std::string>{"Unknown event 'close'.", "/libtmb/Sources/Core/CObject( 532 )"}));
    EXPECT_EQ(takeLines(r->runEvent(CString("close"), params)),
              (std::vector<std::string>{"Unknown event 'close'.", "/libtmb/Sources/Core/CObject( 501 )"}));
}

TEST_F(CObjectFactoryTest, DuplicateTypeNameStopsTheRegistration)
{
    // Rows one and two are accepted, row three is refused as a repeat of "core:object", and row
    // four is not reached.
    CError* err = registerApplicationTables(kTestResources, kDuplicateTable);
    EXPECT_EQ(takeLines(err), (std::vector<std::string>{"Creator for 'core:object' has already been registered.",
                                                        "/libtmb/Sources/Core/CObject( 1930 )",
                                                        "/libtmb/Sources/Core/CApplication( 57 )"}));
    // Rows accepted before the failure are not rolled back: "test:a" can still be found after the
    // error.
    EXPECT_NE(findCreator(CString("test:a")), nullptr);
    EXPECT_EQ(findCreator(CString("test:b")), nullptr);
    // The class information of the refused row stays in the list.
    EXPECT_EQ(getClassInfoCount(), 3);
    CResourceData blob;
    // When the type table fails, the resources are left unregistered too.
    EXPECT_FALSE(resourceMap.find(CString("a.bin"), blob));
}

TEST_F(CObjectFactoryTest, DispatchByNameWithLocationLines)
{
    ASSERT_EQ(registerApplicationTables(nullptr, kClassTable), nullptr);
    CObject* r = new CObject();
    made.push_back(r);
    r->resetLinks();
    CObject* child = nullptr;
    // The child is created by type name, so this needs the "test:probe" row of the class table
    // registered above.
    ASSERT_EQ(r->addChild(&child, CString("test:probe"), CString("p"), false), nullptr);
    CProbe* p = dynamic_cast<CProbe*>(child);
    ASSERT_NE(p, nullptr);
    std::vector<ProbeCall> calls;
    CProbe::record = &calls;

    // With a parameter set, a command without parameters ignores it; by name
    // alone, a command with parameters gets an empty set.
    CEventParams params;
    params.at(CString("x")).setString(CString("1"));
    EXPECT_EQ(p->runEvent(CString("on-plain"), params), nullptr);
    EXPECT_EQ(p->runEvent(CString("on-event")), nullptr);
    EXPECT_EQ(p->runEvent(CString("on-event"), params), nullptr);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].command, "on-plain");
    EXPECT_TRUE(calls[1].params.empty());
    EXPECT_EQ(calls[2].params, (std::map<std::string, std::string>{{"x", "1"}}));

    // A command name in UTF-16 finds the 8-bit registration.
    CString wide("on-plain");
    wide.makeWide();
    EXPECT_EQ(p->runEvent(wide), nullptr);

    // Handler errors: the handler's lines, the forwarding line (class header,
    // no context) and the dispatch line with the object's full name.
    struct Case {
        // The expected lines run from the inside out: message, handler, forwarding line of the
        // class, dispatch line. A missing command has no handler, so only the message and the
        // dispatch line remain. Each mix of handler kind and call form has its own dispatch line,
        // for example 492 for "on-event" with parameters and 523 without.
        const char* command;
        bool withParams;
        std::vector<std::string> lines;
    } cases[] = {
        {"on-event", true, {"failed", "Sources/Test/Handler( 9 )", "Sources/Test/CProbe( 31 )", "/libtmb/Sources/Core/CObject( 492 ) // p"}},
        {"on-plain", true, {"failed", "Sources/Test/Handler( 9 )", "Sources/Test/CProbe( 32 )", "/libtmb/Sources/Core/CObject( 496 ) // p"}},
        {"on-event", false, {"failed", "Sources/Test/Handler( 9 )", "Sources/Test/CProbe( 31 )", "/libtmb/Sources/Core/CObject( 523 ) // p"}},
        {"on-plain", false, {"failed", "Sources/Test/Handler( 9 )", "Sources/Test/CProbe( 32 )", "/libtmb/Sources/Core/CObject( 527 ) // p"}},
        {"missing", true, {"Unknown event 'missing'.", "/libtmb/Sources/Core/CObject( 501 ) // p"}},
        {"missing", false, {"Unknown event 'missing'.", "/libtmb/Sources/Core/CObject( 532 ) // p"}},
    };
    // Set only now, because the calls above must succeed. The first word of this text does not
    // show up in the error lines; only "failed" does.
    p->failWith = "@tmbstr_Test_failed failed";
    for (const Case& c : cases) {
        CError* err = c.withParams ? p->runEvent(CString(c.command), params) : p->runEvent(CString(c.command));
        EXPECT_EQ(takeLines(err), c.lines) << c.command << (c.withParams ? " with params" : "");
    }

    // Setters are forwarded the same way.
    CAttrSetter setter = p->classAttributes->find(CString("level"))->value;
    CAttrValue value;
    value.setInt(7);
    // The setter is taken from the class map and called directly, not through runEvent, so the
    // error has no dispatch line at its end.
    EXPECT_EQ(takeLines(setter(p, value)),
              (std::vector<std::string>{"failed", "Sources/Test/Setter( 7 )", "Sources/Test/CProbe( 33 )"}));
    // The value was stored although the setter returned an error, so a failing setter does not
    // mean an unchanged object.
    EXPECT_EQ(p->level, 7);
    // The record pointer is static and refers to a local vector, so it is cleared before that
    // vector goes out of scope.
    CProbe::record = nullptr;
}

TEST_F(CObjectFactoryTest, DerivedClassesOverrideOperationsAndReplaceBindings)
{
    ASSERT_EQ(registerApplicationTables(nullptr, kClassTable), nullptr);
    CObject* base = create("test:base");
    CObject* derived = create("test:derived");
    ASSERT_TRUE(base && derived);
    // Both objects get the same two names, base first. For the derived object "cmd" goes through
    // the base's binding to the override, while "other" goes through the replaced binding to
    // onOtherDerived, so "base other" appears just once in the trail.
    for (CObject* o : {base, derived}) {
        EXPECT_EQ(o->runEvent(CString("cmd")), nullptr);
        EXPECT_EQ(o->runEvent(CString("other")), nullptr);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"base cmd", "base other", "derived cmd", "derived other"}));
    // The derived binding replaced the base's in place: same names, and the
    // "other" entry is now a command without parameters.
    const CClassInfo* info = findCreator(CString("test:derived"))->classInfo;
    EXPECT_EQ(commandNames(*info), (std::vector<std::string>{"cmd", "other", "release-child-bridged"}));
    EXPECT_FALSE(info->findCommand(CString("other"))->takesParams);
}

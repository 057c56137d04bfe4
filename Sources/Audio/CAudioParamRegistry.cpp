/*
 * Sets a registry up from its attributes, lets parameters join it and finds them again by key.
 * Joining has two stages: addParam only queues a parameter under the pending lock, and
 * takePendingParams later moves the queue into paramMap, which findParam and done trigger under
 * the map lock. init has to run before initChilds, because addParam reads the prefix, flags and
 * preset-name parameter that init stores, and initChilds hands the registry to the collector. done
 * removes the links and the registration again; the destructor frees what the registry owns.
 */
#include "Audio/CAudioParamRegistry.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioParamRegistry";
constexpr CErrorLocation kLocInit{kFile, 42};
constexpr CErrorLocation kLocInvalidRemap{kFile, 75};
constexpr CErrorLocation kLocCollector{kFile, 86};
constexpr CErrorLocation kLocInitChilds{kFile, 203};

// ---- the operations the collector and the parameters call ----

CAudioParamRegistry* opsAsRegistry(CObject* object)
{
    // Gives null when the object is of another class, so the result doubles as a type test.
    return dynamic_cast<CAudioParamRegistry*>(object);
}

CObject* opsAsObject(CAudioParamRegistry* registry)
{
    return registry;
}

bool opsIsEnumerated(CAudioParamRegistry* registry)
{
    return registry->isEnumerated;
}

int32_t opsGetPrefixLength(CAudioParamRegistry* registry)
{
    // The length includes the dot that init appends.
    return registry->hierarchyPrefix.getLength();
}

bool opsAddParam(CAudioParamRegistry* registry, const CString& fullName, CAudioParam* param)
{
    return registry->addParam(fullName, param);
}

int32_t opsApplyInitialProgram(CAudioParamRegistry* registry)
{
    registry->applyInitialProgram();
    return 0;
}

void opsOnEnumParamChange(CAudioParamRegistry* registry, const CAudioParamChange& change,
                          const CAudioParamSetContext& context)
{
    registry->onEnumParamChange(change, context);
}

// The entries are matched to the struct's members by position, so their order has to follow the
// declaration of CAudioParamRegistryOps.
const CAudioParamRegistryOps kRegistryOps = {
    &opsAsRegistry,    &opsAsObject,           &opsIsEnumerated,     &opsGetPrefixLength,
    &opsAddParam,      &opsApplyInitialProgram, &opsOnEnumParamChange,
};

} // namespace

void CAudioParamRegistry::installOps()
{
    // Both registerAttrs and create come through here, so repeated calls are normal; the table is
    // set only when another one, or none, is installed.
    if (getAudioParamRegistryOps() != &kRegistryOps)
        setAudioParamRegistryOps(&kRegistryOps);
}

void CAudioParamRegistry::registerAttrs(CClassInfo& info)
{
    installOps();
    CObject::registerAttrs(info);
}

CObject* CAudioParamRegistry::create(CClassInfo* info)
{
    installOps();
    return createObjectOf<CAudioParamRegistry>(info);
}

CAudioParamRegistry::CAudioParamRegistry()
{
    nameBridge.owner = this;
}

CAudioParamRegistry::~CAudioParamRegistry()
{
    // No registry listener may reach the registry while it goes.
    detachBridges();
    nameBridge.connect(nullptr, 0);
    if (enumList)
        deletePooled(enumList);
    enumList = nullptr;
    if (pending)
        deletePooled(pending);
    pending = nullptr;
    // A slot can be null, as the current program's history is not kept in this list.
    for (int32_t i = 0; i < programHistories.getCount(); ++i)
        if (programHistories[i])
            deletePooled(programHistories[i]);
    programHistories.releaseStorage();
    paramMap.clear();
    if (shadowHistory)
        deletePooled(shadowHistory);
    shadowHistory = nullptr;
    if (shadowPreset)
        deletePooled(shadowPreset);
    shadowPreset = nullptr;
    if (sessionBank)
        deletePooled(sessionBank);
    sessionBank = nullptr;
    if (factoryRom)
        deletePooled(factoryRom);
    factoryRom = nullptr;
    remapPairs.release();
}

// ---- set-up ---------------------------------------------------------------------------

CError* CAudioParamRegistry::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);

    // With "hierarchy" set to "Main" the prefix becomes "Main.", so "Main.Gain" belongs to this
    // registry and "Mainframe.Gain" does not.
    hierarchyPrefix = getAttrString(CString("hierarchy"));
    hierarchyPrefix.append(CString("."));

    remapPairs.release();
    defNamePrefix = getAttrString(CString("def-name-prefix"));
    if (!defNamePrefix.isEmpty()) {
        // The pair takes the name before the dot is appended: "Synth" gives a pair with newName
        // "Synth", while defNamePrefix ends as "Synth.". It is made first, so it precedes the
        // pairs of "def-name-remap".
        CAudioParamRemapPair* pair = CAudioParamRemapPair::appendNew(remapPairs);
        pair->newName = defNamePrefix;
        defNamePrefix.append(CString("."));
    }

    const CString remapText = getAttrString(CString("def-name-remap"));
    // The text is a list of orig=new pieces separated by spaces: "A=B C=D" gives the pairs A to B
    // and C to D. A piece without "=" yields one part and fails init, with the whole text in the
    // message.
    if (!remapText.isEmpty()) {
        CStringArray pieces;
        remapText.split(pieces, ' ', true);
        for (int32_t i = 0; i < pieces.getCount(); ++i) {
            CStringArray parts;
            pieces.get(i).split(parts, '=', true);
            if (parts.getCount() != 2)
                return makeError(nullptr, kLocInvalidRemap, getFullName(),
                                 CString("@tmbstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string "
                                         "'%1' defined."),
                                 remapText);
            CAudioParamRemapPair* pair = CAudioParamRemapPair::appendNew(remapPairs);
            pair->orig = parts.get(0);
            pair->newName = parts.get(1);
        }
    }

    isMaster = getAttrBool(CString("is-master"));
    isEnumerated = getAttrBool(CString("is-enumerated"));
    isElementEnum = getAttrBool(CString("is-element-enum"));
    id = getAttrString(CString("id"));

    if (CError* e = findObjectByAttr<CAudioParamCollector>(&collector, CString("param-collector"), true))
        return makeError(e, kLocCollector, getFullName(), emptyString);

    presetNaming = getAttrString(CString("preset-naming"));

    // The parameters are looked up before the program lock is taken: the
    // collector's lock is never taken inside it.
    presetNameParam = nullptr;
    groupNamesParam = nullptr;
    const CString& nameParamName = getAttrString(CString("preset-name-param"));
    if (!nameParamName.isEmpty())
        presetNameParam = collector->getParam(nameParamName);
    const CString& groupParamName = getAttrString(CString("group-names-param"));
    if (!groupParamName.isEmpty())
        groupNamesParam = collector->getParam(groupParamName);

    ProgramLockScope holdPrograms(*this);
    currentProgram = 0;
    undo = nullptr;
    const CString& undoPath = getAttrString(CString("param-undo"));
    if (!undoPath.isEmpty())
        undo = dynamic_cast<CAudioParamUndo*>(findObject(undoPath));

    // The master flag wins: a registry with both flags set gets its programs but no enumerated
    // list. Both set-up calls need the program lock taken above.
    if (isMaster) {
        initPrograms();
        return nullptr;
    }
    if (isEnumerated)
        return initEnumList();
    return nullptr;
}

CError* CAudioParamRegistry::initChilds()
{
    if (CError* e = CObject::initChilds())
        return makeError(e, kLocInitChilds, getFullName(), emptyString);
    if (presetNameParam && collector) {
        nameBridge.owner = this;
        nameBridge.connect(collector, CAudioParamCollector::keyOf(presetNameParam));
    }
    if (collector)
        collector->addRegistry(this);
    return nullptr;
}

void CAudioParamRegistry::done()
{
    if (presetNameParam) {
        // Same condition as in addParam, which links parameters only for registries that are
        // neither enumerated nor master.
        if (!isEnumerated && !isMaster) {
            CCriticalSectionLock holdMap(paramMapLock);
            // Parameters still in the queue were already linked when they joined. They have to be
            // in the map before the walk, or they would keep their link.
            takePendingParams();
            unlinkPresetName();
        }
        nameBridge.connect(nullptr, 0);
    }
    if (collector)
        collector->removeRegistry(this);
    CObject::done();
}

void CAudioParamRegistry::unlinkPresetName()
{
    for (auto* node = paramMap.firstNode(); node; node = paramMap.next(node)) {
        CAudioParam* param = node->value;
        if (param && param != presetNameParam)
            param->removeLinkedName(presetNameParam);
    }
}

// ---- parameters -----------------------------------------------------------------------

bool CAudioParamRegistry::addParam(const CString& fullName, CAudioParam* param)
{
    const int32_t prefixLength = hierarchyPrefix.getLength();
    // A name equal to the prefix is refused too, so an accepted name leaves a key of at least one
    // character.
    if (prefixLength >= fullName.getLength())
        return false;
    for (int32_t i = 0; i < prefixLength; ++i)
        if (fullName.charAt(i) != hierarchyPrefix.charAt(i))
            return false;

    CCriticalSectionLock holdPending(pendingLock);
    if (!pending)
        pending = newPooled<PendingList>();
    // Only the address of the name is stored, so the caller's string has to stay alive and
    // unchanged until takePendingParams has read it.
    pending->append(PendingParam{param, &fullName});
    // The preset-name parameter is not linked to itself; unlinkPresetName skips it in the same
    // way.
    if (presetNameParam && !isEnumerated && !isMaster && param != presetNameParam)
        param->addLinkedName(presetNameParam);
    return true;
}

void CAudioParamRegistry::takePendingParams()
{
    PendingList* taken = nullptr;
    {
        // The list is detached under the lock and worked through after it is released, so addParam
        // can start a new list meanwhile and is not held up by the map inserts.
        CCriticalSectionLock holdPending(pendingLock);
        taken = pending;
        pending = nullptr;
    }
    if (!taken)
        return;
    const int32_t prefixLength = hierarchyPrefix.getLength();
    // Walking backwards lets the parameter that joined first win when two in one batch share a
    // key, since the last write stays. A key already in the map from an earlier batch is
    // overwritten.
    for (int32_t i = taken->getCount() - 1; i >= 0; --i) {
        const PendingParam& entry = (*taken)[i];
        const CString& name = *entry.fullName;
        // The key is the name without the prefix: "Main.Gain" with the prefix "Main." is stored as
        // "Gain".
        CString key = prefixLength < name.getLength() ? name.substring(prefixLength, -1) : CString();
        paramMap.findOrInsert(key)->value = entry.param;
    }
    deletePooled(taken);
}

CAudioParam* CAudioParamRegistry::findParam(const CString& key)
{
    // The map lock is taken before the pending lock inside takePendingParams. It covers the lookup
    // as well, but not the use of the returned parameter.
    CCriticalSectionLock holdMap(paramMapLock);
    takePendingParams();
    auto* node = paramMap.find(key);
    return node ? node->value : nullptr;
}

} // namespace tmb

#pragma once

// The node of every object tree.
//
// Include order: this header includes Core/CClassInfo.h (the command entries
// of the listen map are held by value), so CClassInfo.h must not include this
// header; it forward-declares CObject.

#include "Core/CAttrValue.h"
#include "Core/CAttrValueMap.h"
#include "Core/CClassInfo.h"
#include "Core/CError.h"
#include "Core/CNameMap.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

class CClassInfo;
class CCommandEntry;
class CDocumentCursor;
class CNotifyServer;
class CObjectEventBridge;
class CTemplate;
class CStringPool;
class CObject;

// How far an object's construction has progressed.
enum CObjectState : int32_t {
    ObjectStateConstructed = 0, // constructor
    ObjectStateInit = 1,        // end of init: template attributes and overrides applied
    ObjectStateInitLate = 2,    // initLate: queued setters have run
    ObjectStateChilds = 3,      // initChilds: children are built
    ObjectStateReady = 4,       // set by the document loader after initChilds
};

// The root of the shared tree; none until start-up creates it. "shared::"
// paths and template look-ups end there; objects built while it is none
// become read-only.
extern CObject* sharedRootObject;

// The index of children of one base name: index to child.
using CObjectIndexMap = CTreeMap<int32_t, CObject*>;

class CObject : public CCheckedObject {
public:
    // ---- fields, in declared order ----------------------------------------
    const CNameMap<CAttrSetter>* classAttributes = nullptr;   // setters of the class (set by creator / resetLinks)
    CAttrValueMap attrs;                                      // attribute values by name
    CAttrValue* pendingSetters = nullptr;                     // queued setter cells, newest first
    CSmallArray<CObject*, 4> childs;                          // children in order of addition
    CObjectEventBridge* eventBridge = nullptr;                // own event bridge, null unless it owns one
    const CNameMap<CCommandEntry>* classCommands = nullptr;   // commands of the class (set by creator / resetLinks)
    CString fullName;                                         // empty for a root
    CObjectState state = ObjectStateConstructed;
    bool isReadOnly = false;
    CTemplate* templateRecord = nullptr;                      // owned; set on template objects only
    const CAttrValueMap* attrOverrides = nullptr;             // not owned; read by init
    CObject* sourceTemplate = nullptr;                        // template this object was made from
    CNameMap<int32_t> nameCounters;                           // base name -> highest index handed out
    CNameMap<CObjectIndexMap> childsByName;                   // base name -> index -> child
    CNameMap<CNameMap<CCommandEntry>> listens;                // sender full name -> event -> handler
    CNotifyServer* notifyServer = nullptr;                    // owned by the root of the tree
    CObject* parent = nullptr;
    CObject* root = nullptr;
    int32_t objectId = -1;
    CString tag;                                              // type name or tag of creation
    CNameMap<CObject*> templates;                             // template children by name
    uint32_t eventBridgeThreadId = 0;
    bool inheritsEventBridge = true;
    CTreeMap<CObject*, CNameMap<CString>> attrLinks;          // dependent -> source attr -> dependent attr
    CTreeSet<CObject*> linkSources;                           // objects this one follows
    // Set once this object follows an object of the shared tree: changes of
    // the shared object then reach it from other threads, so its own
    // attribute writes take the shared links' lock too.
    bool linksIntoShared = false;
    // Where addChild entered the object in its parent's indexes (base name
    // and index), so that removal takes out exactly those entries.
    CString baseName;
    int32_t nameIndex = 0;

    CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // ---- virtual operations, in slot order --------------------------------
    virtual ~CObject();
    virtual CError* init();
    virtual CError* initLate();
    virtual CError* initChilds();
    virtual CError* onAddChild(CObject* child);
    virtual void removeChild(CObject* child);
    virtual void onRemoveChild(CObject* child);
    virtual void done();
    virtual void detach();
    virtual CError* setAttrValue(CObject* source, const CString& name, CAttrValue& value);
    virtual CError* onReleaseChildBridged(CEventParams& params);

    // ---- tree (CObject.cpp) ------------------------------------------------
    // done, release of the children newest first, detach, deletion.
    static void release(CObject* object);
    // Turns a freshly constructed object into a root bound to the default
    // class information.
    void resetLinks();
    // Binds a root to a notify server (or none) and gives it an object id.
    void setNotifyServer(CNotifyServer* server);
    // The id of the tree's notify server; requires one.
    int32_t getNotifyServerId() const;
    // The creator's binding: class setters and commands of info (the default
    // class information when null), setter queue emptied.
    void bindClassInfo(const CClassInfo* info);
    // Creator of "core:object" (and the other rows that make plain objects).
    static CObject* create(CClassInfo* info);
    void removeFromNameIndex(CObject* child);
    bool isWithinPath(const CString& prefix) const;
    bool hasFullName(const CString& prefix) const;
    CObject* getParent() const { return parent; }
    CObject* getRoot() const { return root; }
    const CString& getFullName() const { return fullName; }
    int32_t getChildCount() const { return childs.getCount(); }
    CObject* getChild(int32_t index) const { return childs[index]; }

    // ---- document loader (CObject.cpp) -------------------------------------
    // Reads the document of a resource into this object.
    CError* loadFromResource(const CString& resourceName, bool runPhases);
    // Reads one node at the cursor into this object and advances the cursor
    // past it; every read is checked against the cursor's end and string count.
    CError* readNode(CDocumentCursor& cursor, CStringPool* pool, bool bodiesInPlace, bool runPhases,
                     bool skipTypeIndex, bool skipAttributes, bool skipChildren);
    // Creates a child by tag (or run-time template), links it and names it.
    CError* addChild(CObject** child, const CString& tag, const CString& name, bool useTemplates);

    // ---- run-time templates (CObject.cpp) ----------------------------------
    // Whether a template of that name is visible from object (or only the
    // shared root's, when object is none).
    static bool findTemplate(const CObject* object, const CString& name);
    bool findTemplate(const CString& name) const { return findTemplate(this, name); }
    // The template object of that name visible from object, or none.
    static CObject* findTemplateObject(const CObject* object, const CString& name);
    // Builds a named child from a template through init, initLate and
    // initChilds. A child whose initialisation fails is released and the out
    // child is none.
    CError* createChild(CObject** child, const CString& templateName, const CString& childName,
                        bool requireTemplate, const CAttrValueMap* overrides, const CAttrValueMap* attrMap);
    // Typed form: the child must be of class T (or derived). Its location
    // lines name this header by the path of the calling source file. Call it
    // as createChild<CObject>(...) to get these lines for plain objects.
    template <class T>
    CError* createChild(T** child, const CString& templateName, const CString& childName, bool requireTemplate,
                        const CAttrValueMap* overrides, const CAttrValueMap* attrMap,
                        const char* includerFile = __builtin_FILE());
    // Sets every attribute of the map (setters queued), then optionally runs
    // the queue.
    CError* setAttrs(const CAttrValueMap& map, bool runSetters);
    // Runs the queued setters newest first (initLate's first step).
    CError* runPendingSetters();

    // ---- attribute values (CObject.cpp) ------------------------------------
    // Own attributes only; missing or refused conversions give the defaults.
    bool getAttrBool(const CString& name);
    int32_t getAttrInt(const CString& name);
    double getAttrDouble(const CString& name);
    const CString& getAttrString(const CString& name);
    bool hasAttr(const CString& name) const { return attrs.find(name) != nullptr; }
    CAttrValue* findAttr(const CString& name) const { return attrs.findValue(name); }

    // ---- attribute setting, expressions, live links (CObject.cpp) ----------
    CError* setAttr(const CString& name, const CString& text, bool applyNow);
    CError* setAttrCell(const CString& name, const CAttrValue& value, bool applyNow);
    CError* applyAttr(const CString& name, CAttrValue& cell, bool applyNow);
    CError* propagateAttr(const CString& name, CAttrValue& cell);
    CError* sendToBridges(const CString& name, CAttrValue& cell) { return propagateAttr(name, cell); }
    CString resolveAttrRef(const CString& reference, const CString& attrName, const CString& defaultText,
                           bool ownOnly);
    CString resolveStarRef(const CString& attrName, const CString& reference);
    // Expands the brace expressions of text in place for the attribute
    // attrName; replaced tells whether at least one expression was replaced.
    // An expansion that does not settle within its bounds (number of
    // expansions, length of the text) is an error and text is left as given.
    CError* expandAttrText(const CString& attrName, CString& text, bool* replaced);
    // The bounds of expansion and of live-link propagation.
    static constexpr int32_t kMaxExpansions = 1024;
    static constexpr int32_t kMaxExpandedLength = 1 << 16;
    static constexpr int32_t kMaxLinkDepth = 64;

    // Typed setters: store a native value, run or queue its setter, tell the
    // live links. No brace expansion.
    CError* setAttrInt(const CString& name, int32_t value, bool applyNow,
                       const char* includerFile = __builtin_FILE())
    {
        SharedAttrWriteGuard guard(this);
        CAttrValue* cell = beginTypedSet(name);
        if (!cell)
            return nullptr;
        cell->setInt(value);
        return finishTypedSet(name, *cell, applyNow, 1229, includerFile);
    }
    CError* setAttrDouble(const CString& name, double value, bool applyNow,
                          const char* includerFile = __builtin_FILE())
    {
        SharedAttrWriteGuard guard(this);
        CAttrValue* cell = beginTypedSet(name);
        if (!cell)
            return nullptr;
        cell->setDouble(value);
        return finishTypedSet(name, *cell, applyNow, 1212, includerFile);
    }
    CError* setAttrPtr(const CString& name, void* value, bool applyNow,
                       const char* includerFile = __builtin_FILE())
    {
        SharedAttrWriteGuard guard(this);
        CAttrValue* cell = beginTypedSet(name);
        if (!cell)
            return nullptr;
        cell->setPointer(value);
        return finishTypedSet(name, *cell, applyNow, 1258, includerFile);
    }

    // ---- paths and look-up (CObject.cpp) -----------------------------------
    CObject* findObject(const CString& path) const;
    CObject* findChild(const CString& name) const;
    CString getFullPath(const CString& path) const;
    CError* findObjectByAttr(CObject** result, const CString& attrName, bool required);
    // Typed forms (class check by dynamic_cast); location lines name this
    // header by the path of the calling source file.
    template <class T>
    CError* findObjectByAttr(T** result, const CString& attrName, bool required,
                             const char* includerFile = __builtin_FILE());
    template <class T>
    CError* findObjectChecked(T** result, const CString& path, const char* includerFile = __builtin_FILE());

    // The path of this header as the source file includerFile reaches it
    // ("/libtmb/Sources/Core/CObject" from the core, "/libtmb/Sources/UI/../Core/CObject"
    // from Sources/UI, ...).
    static CString headerPathFor(const char* includerFile);

    // --- events (CObjectEvents.cpp) ----------------------------------------
    // Default registration: only the command "release-child-bridged".
    static void registerAttrs(CClassInfo& info);
    void listenObject(const CString& senderFullName, const CString& eventName, const CString& handlerName);
    void unlistenObject(const CString& senderFullName, const CString& eventName);
    CError* sendEvent(const CString& eventName, CEventParams& params, bool force);
    CError* sendEvent(const CString& eventName, bool force);
    // Posts a run of one of this object's own commands through its bridge.
    void runEventBridged(const CString& sender, const CString& commandName, CEventParams& params);
    // The bridged run of one command on one target object.
    static void notifyListeners(CObject* target, const CString& senderName, const CString& commandName,
                                CEventParams& params);
    // Asks the parent, through the event bridge, to release this object.
    void sendReleaseChildBridged();
    // Nearest object from object upwards that owns an event bridge; the out
    // arguments are written only when one is found.
    static CObject* findEventBridgeOwner(CObject* object, uint32_t* threadId, CObjectEventBridge** bridge);
    // Command dispatch by name.
    CError* runEvent(const CString& commandName, CEventParams& params);
    CError* runEvent(const CString& commandName);
    // --- end events ----------------------------------------------------------

protected:
    // Holds the shared links' lock while an attribute of a shared object (or
    // of an object that follows one) is written, applied and handed on:
    // other threads read those cells when they link to them, and write into
    // the followers when the shared object changes.
    class SharedAttrWriteGuard {
    public:
        explicit SharedAttrWriteGuard(const CObject* object);
        ~SharedAttrWriteGuard();
        SharedAttrWriteGuard(const SharedAttrWriteGuard&) = delete;
        SharedAttrWriteGuard& operator=(const SharedAttrWriteGuard&) = delete;

    private:
        bool held;
    };
    // Typed setter steps: the cell to set (null on a read-only object or for
    // an empty name), then setter and live links with the header's lines.
    CAttrValue* beginTypedSet(const CString& name);
    CError* finishTypedSet(const CString& name, CAttrValue& cell, bool applyNow, int32_t ownLine,
                           const char* includerFile);
    // Hands a change to the dependents without a location line of its own.
    CError* propagateAttrRaw(const CString& name, CAttrValue& cell);
    // Resolves the cell's setter once; returns it (may be null).
    CAttrSetter resolveSetter(const CString& name, CAttrValue& cell);
    // Builds an error for header-inline code: a new message (or none) plus a
    // location line of this header at line.
    CError* makeHeaderError(CError* previous, const char* includerFile, int32_t line, const CString& message,
                            const CString& a1 = emptyString, const CString& a2 = emptyString,
                            const CString& a3 = emptyString) const;
    // Applies a node's attribute pairs.
    CError* readNodeAttributes(CDocumentCursor& cursor, CStringPool* pool);
    // Naming of a new child (addChild step).
    void nameNewChild(CObject* child, const CString& requestedName);
};

// ---- typed templates ---------------------------------------------------------

template <class T>
CError* CObject::createChild(T** child, const CString& templateName, const CString& childName,
                             bool requireTemplate, const CAttrValueMap* overrides, const CAttrValueMap* attrMap,
                             const char* includerFile)
{
    if (requireTemplate && !findTemplate(this, templateName))
        return makeHeaderError(nullptr, includerFile, 558,
                               "@tmbstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.",
                               templateName);
    *child = nullptr;
    CObject* created = nullptr;
    if (CError* err = addChild(&created, templateName, childName, true))
        return makeHeaderError(err, includerFile, 565, emptyString);
    T* typed = dynamic_cast<T*>(created);
    if (!typed) {
        release(created);
        return makeHeaderError(nullptr, includerFile, 573,
                               "@tmbstr_CObject_createChild_InvalidObjectClass Object of invalid class created "
                               "(child tag '%1', child name '%2').",
                               templateName, childName);
    }
    created->attrOverrides = overrides;
    CError* err = nullptr;
    int32_t line = 0;
    if (attrMap && (err = created->setAttrs(*attrMap, false)) != nullptr)
        line = 582;
    else if ((err = created->init()) != nullptr)
        line = 585;
    else if ((err = created->initLate()) != nullptr)
        line = 586;
    else if ((err = created->initChilds()) != nullptr)
        line = 587;
    created->attrOverrides = nullptr;
    if (err) {
        // A child that could not be completed is not left half-built in the tree.
        release(created);
        return makeHeaderError(err, includerFile, line, emptyString);
    }
    *child = typed;
    return nullptr;
}

template <class T>
CError* CObject::findObjectByAttr(T** result, const CString& attrName, bool required, const char* includerFile)
{
    const CString& text = getAttrString(attrName);
    if (text.isEmpty()) {
        *result = nullptr;
        if (!required)
            return nullptr;
        return makeHeaderError(nullptr, includerFile, 754,
                               "@tmbstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be empty.",
                               attrName);
    }
    CString path = text; // the cell may change while we look
    CObject* found = findObject(path);
    if (!found)
        return makeHeaderError(nullptr, includerFile, 765,
                               "@tmbstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to a "
                               "non-existent object '%2' ('%3')",
                               attrName, path, getFullPath(path));
    *result = dynamic_cast<T*>(found);
    if (!*result)
        return makeHeaderError(nullptr, includerFile, 774,
                               "@tmbstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to object "
                               "'%2' ('%3') of incompatible type.",
                               attrName, path, getFullPath(path));
    return nullptr;
}

template <class T>
CError* CObject::findObjectChecked(T** result, const CString& path, const char* includerFile)
{
    CObject* found = findObject(path);
    if (!found)
        return makeHeaderError(nullptr, includerFile, 684,
                               "@tmbstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')", path,
                               getFullPath(path));
    *result = dynamic_cast<T*>(found);
    if (!*result)
        return makeHeaderError(nullptr, includerFile, 693,
                               "@tmbstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' ('%2')",
                               path, getFullPath(path));
    return nullptr;
}

} // namespace tmb

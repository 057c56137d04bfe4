/*
 * Builds, names, searches and releases a tree of objects whose behaviour is driven by attributes.
 * A document is checked as a whole and then read by readNode, which sets a node's attributes, runs
 * init and initLate, adds and reads the children, and ends with initChilds. Template nodes are
 * kept unparsed; createChild replays such a body in two passes, attributes in init and children in
 * initLate. An attribute write expands expressions, stores the value, runs or queues the setter,
 * and then passes the value on to the objects linked to that attribute. Links that touch the
 * shared tree, and the writes that travel along them, run under one re-entrant lock.
 */
#include "Core/CObject.h"

#include "Core/CClassInfo.h"
#include "Core/CNotifyServer.h"
#include "Core/CObjectDocument.h"
#include "Core/CObjectFactory.h"
#include "Core/CResourceReader.h"
#include "Core/CStringPool.h"
#include "Core/CTemplate.h"

#include "Platform/CCriticalSection.h"

#include <cstring>
#include <mutex>

namespace tmb {

namespace {

constexpr const char* kObjectPath = "/libtmb/Sources/Core/CObject";

// loader
constexpr CErrorLocation kLocLoadOpen{kObjectPath, 57};
constexpr CErrorLocation kLocLoadSize{kObjectPath, 69};
constexpr CErrorLocation kLocLoadTooLarge{kObjectPath, 71};
constexpr CErrorLocation kLocLoadRead{kObjectPath, 75};
constexpr CErrorLocation kLocLoadDocument{kObjectPath, 86};
// phases
constexpr CErrorLocation kLocInitTemplate{kObjectPath, 103};
constexpr CErrorLocation kLocInitOverride{kObjectPath, 111};
constexpr CErrorLocation kLocInitLateSetter{kObjectPath, 123};
constexpr CErrorLocation kLocInitLateTemplate{kObjectPath, 133};
// createChild
constexpr CErrorLocation kLocCreateNoTemplate{kObjectPath, 516};
constexpr CErrorLocation kLocCreateAddChild{kObjectPath, 523};
constexpr CErrorLocation kLocCreateSetAttrs{kObjectPath, 540};
constexpr CErrorLocation kLocCreateInit{kObjectPath, 543};
constexpr CErrorLocation kLocCreateInitLate{kObjectPath, 544};
constexpr CErrorLocation kLocCreateInitChilds{kObjectPath, 545};
// setAttrs and the setter queue
constexpr CErrorLocation kLocSetAttrsAttr{kObjectPath, 579};
constexpr CErrorLocation kLocSetAttrsSetter{kObjectPath, 584};
constexpr CErrorLocation kLocRunSetter{kObjectPath, 614};
// findObjectByAttr
constexpr CErrorLocation kLocByAttrEmpty{kObjectPath, 754};
constexpr CErrorLocation kLocByAttrFind{kObjectPath, 765};
// setAttrValue
constexpr CErrorLocation kLocSetAttrValue{kObjectPath, 906};
// readNode
constexpr CErrorLocation kLocNodeFormat{kObjectPath, 962};
constexpr CErrorLocation kLocTemplateInitLate{kObjectPath, 974};
constexpr CErrorLocation kLocTemplateInitChilds{kObjectPath, 975};
constexpr CErrorLocation kLocNodeAttr{kObjectPath, 1017};
constexpr CErrorLocation kLocNodeInit{kObjectPath, 1023};
constexpr CErrorLocation kLocNodeInitLate{kObjectPath, 1024};
constexpr CErrorLocation kLocNodeAddChild{kObjectPath, 1040};
constexpr CErrorLocation kLocNodeChild{kObjectPath, 1043};
constexpr CErrorLocation kLocNodeInitChilds{kObjectPath, 1058};
// addChild
constexpr CErrorLocation kLocAddChildReadOnly{kObjectPath, 1106};
constexpr CErrorLocation kLocAddChildHook{kObjectPath, 1268};
// attribute setting
constexpr CErrorLocation kLocSetAttrCellExpand{kObjectPath, 1396};
constexpr CErrorLocation kLocSetAttrCellApply{kObjectPath, 1398};
constexpr CErrorLocation kLocSetAttrCellPropagate{kObjectPath, 1399};
constexpr CErrorLocation kLocExpandUnbounded{kObjectPath, 1452};
constexpr CErrorLocation kLocSetAttrExpand{kObjectPath, 1497};
constexpr CErrorLocation kLocSetAttrApply{kObjectPath, 1499};
constexpr CErrorLocation kLocSetAttrPropagate{kObjectPath, 1500};
constexpr CErrorLocation kLocApplyAttr{kObjectPath, 1789};
constexpr CErrorLocation kLocPropagateDepth{kObjectPath, 1826};
constexpr CErrorLocation kLocPropagateAttr{kObjectPath, 1835};

// Lines of the typed setters (this header, reached from the caller's file).
constexpr int32_t kLineTypedApply = 1789;
constexpr int32_t kLineTypedApplyStep = 1866;
constexpr int32_t kLineTypedPropagate = 1835;
constexpr int32_t kLineTypedPropagateStep = 1867;

const CString& nameKey()
{
    static const CString key("name");
    return key;
}

const CString& fullNameKey()
{
    static const CString key("full-name");
    return key;
}

// Splits a name at its first "#": the base name before it and the index
// after it (0 when that text is empty or not a number). Without "#" the
// whole name is the base name, index 0.
void splitIndexedName(const CString& name, CString& base, int32_t& index)
{
    int32_t hash = name.findChar('#', 0);
    if (hash < 0) {
        base = name;
        index = 0;
        return;
    }
    base = name.substring(0, hash);
    index = name.substring(hash + 1, name.getLength() - hash - 1).toInt(0);
}

// Index 0 is left out, so "row#0" and "row" are the same name, while base "row" with index 3 gives
// "row#3". The template map is keyed by this form.
CString uniqueNameOf(const CString& base, int32_t index)
{
    if (index == 0)
        return base;
    CString result = base;
    result.append(CString("#"));
    result.append(CString::fromInt(index));
    return result;
}

CString joinFullName(const CString& parentFullName, const CString& name)
{
    if (parentFullName.isEmpty())
        return name;
    CString result = parentFullName;
    result.append(CString("."));
    result.append(name);
    return result;
}

bool startsWithText(const CString& text, const char* prefix)
{
    int32_t n = (int32_t)std::strlen(prefix);
    if (text.getLength() < n)
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (text.charAt(i) != (uint8_t)prefix[i])
            return false;
    return true;
}

// A start at or past the end gives an empty string, so callers can pass the index after a
// separator without checking whether anything follows it.
CString tail(const CString& text, int32_t start)
{
    if (start >= text.getLength())
        return CString();
    return text.substring(start, text.getLength() - start);
}

// The plain object made for a tag that no type or template names.
CObject* newPlainObject()
{
    CObject* object = new CObject();
    object->bindClassInfo(nullptr);
    return object;
}

// The root an object's paths start at: its root, or the top of its parent
// chain for an object that was never made a root.
const CObject* treeRootOf(const CObject* object)
{
    if (object->root)
        return object->root;
    while (object->parent)
        object = object->parent;
    return object;
}

// True for an object of the shared tree, which every instance tree of the
// process can reach.
bool inSharedTree(const CObject* object)
{
    // While no shared root is set this is false for every object, so nothing takes the shared lock
    // on that ground.
    return sharedRootObject && treeRootOf(object) == sharedRootObject;
}

// The shared tree's lock over live links: instance trees are built and
// released on different host threads, and each can link into the shared
// tree, so the link maps of shared objects (and the propagation that walks
// them) are only touched under it. Re-entrant: a propagation may release or
// link objects on its way.
CCriticalSection& sharedLinksLock()
{
    // Made on first use, which C++ does once even when several threads arrive together.
    static CCriticalSection lock;
    return lock;
}

// Holds the shared links' lock when asked to.
class SharedLinksGuard {
public:
    explicit SharedLinksGuard(bool needed) : held(needed)
    {
        if (held)
            sharedLinksLock().enter();
    }
    ~SharedLinksGuard()
    {
        if (held)
            sharedLinksLock().leave();
    }
    bool isHeld() const { return held; }
    SharedLinksGuard(const SharedLinksGuard&) = delete;
    SharedLinksGuard& operator=(const SharedLinksGuard&) = delete;

private:
    bool held;
};

} // namespace

// The lock is taken not only for shared objects but also for an object that has linked to one: a
// change in the shared tree is written into such an object's cells from whichever thread made the
// change, so its own writes must exclude that.
CObject::SharedAttrWriteGuard::SharedAttrWriteGuard(const CObject* object)
    : held(object->linksIntoShared || inSharedTree(object))
{
    if (held)
        sharedLinksLock().enter();
}

CObject::SharedAttrWriteGuard::~SharedAttrWriteGuard()
{
    if (held)
        sharedLinksLock().leave();
}

namespace {

// A cursor over a template body. The body must hold its type index and an
// object node: a template node there would make the object a template of
// itself.
CError* openTemplateBody(const CTemplate* t, const CString& context, CDocumentCursor& cursor)
{
    // Four bytes of type index come first and the node kind is the byte at offset 4, so five bytes
    // are the least a body can have; the length is tested before that byte is read. Kind 0 is an
    // object node. Names and values in the body are indexes into the pool, so a template without a
    // pool cannot be read.
    if (t->bodyLength < 5 || t->body[4] != 0 || !t->stringPool)
        return makeError(nullptr, kLocNodeFormat, context,
                         "@tmbstr_CObject_readNode_BadTemplateBody Template body of type '%1' is not an object node.",
                         t->typeName);
    cursor = CDocumentCursor(t->body, t->body + t->bodyLength, t->stringPool->stringCount);
    return nullptr;
}

// Whether a text holds an opening brace (and so may hold an expression).
bool hasOpeningBrace(const CString& text)
{
    for (int32_t i = 0; i < text.getLength(); ++i)
        if (text.charAt(i) == '{')
            return true;
    return false;
}

// Depth of nested live-link propagation on this thread.
thread_local int32_t linkPropagationDepth = 0;

// Keeps a cursor's node nesting balanced on every exit path.
class NodeScope {
public:
    explicit NodeScope(CDocumentCursor& c) : cursor(c) {}
    CError* enter()
    {
        CError* err = cursor.enterNode();
        entered = err == nullptr;
        return err;
    }
    ~NodeScope()
    {
        // A failed enter has opened no level, so there is none to leave.
        if (entered)
            cursor.leaveNode();
    }

private:
    CDocumentCursor& cursor;
    bool entered = false;
};

} // namespace

CObject* sharedRootObject = nullptr;

// ---- construction and destruction -------------------------------------------------

CObject::~CObject()
{
    // The root of an instance or editor tree ends its tree's server.
    if (!parent && notifyServer) {
        // Children carry the same server pointer but do not end the server, because detach leaves
        // their parent pointer set. Only an object without a parent gets here.
        CNotifyServer* server = notifyServer;
        notifyServer = nullptr;
        server->destroyAndDelete();
    }
    attrLinks.clear();
    linkSources.clear();
    templates.clear();
    listens.clear();
    childsByName.clear();
    nameCounters.clear();
    if (templateRecord) {
        delete templateRecord;
        templateRecord = nullptr;
    }
    // Only the array is freed. The child objects are deleted by release, which takes the whole
    // subtree down before it deletes the object itself.
    childs.releaseStorage();
    attrs.clear();
}

void CObject::resetLinks()
{
    parent = nullptr;
    root = this;
    sourceTemplate = nullptr;
    attrOverrides = nullptr;
    bindClassInfo(nullptr);
}

void CObject::bindClassInfo(const CClassInfo* info)
{
    // Without class info the object gets the default tables. Bind before attributes are set: the
    // setter queue is emptied here, and a cell that has already looked up its setter keeps it.
    const CClassInfo* bound = info ? info : &defaultClassInfo();
    classAttributes = &bound->attributes;
    classCommands = &bound->commands;
    pendingSetters = nullptr;
}

CObject* CObject::create(CClassInfo* info)
{
    CObject* object = new CObject();
    object->bindClassInfo(info);
    return object;
}

void CObject::setNotifyServer(CNotifyServer* server)
{
    notifyServer = server;
    // An object without a server has the id -1.
    objectId = server ? server->takeObjectId() : -1;
}

int32_t CObject::getNotifyServerId() const
{
    return notifyServer->getId();
}

// ---- release ------------------------------------------------------------------------

void CObject::release(CObject* object)
{
    // Listeners and links are withdrawn before the subtree goes, so no event or linked change
    // reaches an object that is partly taken apart. The children follow from last to first, each
    // through the same steps, and the object leaves its parent just before it is deleted.
    object->done();
    // Each child's detach changes childs: work on a copy.
    CSmallArray<CObject*, 16> copy;
    for (int32_t i = 0; i < object->childs.getCount(); ++i)
        copy.append(object->childs[i]);
    for (int32_t i = copy.getCount() - 1; i >= 0; --i)
        release(copy[i]);
    object->detach();
    delete object;
}

void CObject::done()
{
    // Mirrors what the server holds for this object: sender full names, each with its event names.
    // Every pair is withdrawn, since the server stores the listener's bare address.
    for (auto* sender = listens.firstNode(); sender; sender = listens.next(sender)) {
        if (notifyServer)
            for (auto* ev = sender->value.firstNode(); ev; ev = sender->value.next(ev))
                notifyServer->removeListener(this, sender->key, ev->key);
        sender->value.clear();
    }
    // Links may cross into the shared tree (or come from other trees into
    // this shared object, whose maps those trees change at any time):
    // unlinked under the shared links' lock.
    SharedLinksGuard guard(inSharedTree(this) || !linkSources.isEmpty() || !attrLinks.isEmpty());
    // A link is recorded at both ends: the source keeps its dependent in attrLinks, the dependent
    // keeps its source in linkSources. The two loops erase the far ends, so that no source later
    // writes to a deleted object and no dependent later unlinks itself from one. resolveStarRef
    // refuses a link from an object to itself, so the erasures do not touch the map being walked.
    for (auto* src = linkSources.firstNode(); src; src = linkSources.next(src)) {
        auto* entry = src->key->attrLinks.find(this);
        if (entry)
            src->key->attrLinks.erase(entry);
    }
    for (auto* dep = attrLinks.firstNode(); dep; dep = attrLinks.next(dep)) {
        auto* entry = dep->key->linkSources.find(this);
        if (entry)
            dep->key->linkSources.erase(entry);
    }
}

void CObject::detach()
{
    if (parent)
        parent->removeChild(this);
}

void CObject::onRemoveChild(CObject*) {}

CError* CObject::onAddChild(CObject*)
{
    return nullptr;
}

void CObject::removeChild(CObject* child)
{
    // The hook runs while the child is still in the list and can still be found by name.
    onRemoveChild(child);
    for (int32_t i = 0; i < childs.getCount(); ++i) {
        if (childs[i] == child) {
            childs.remove(i);
            break;
        }
    }
    removeFromNameIndex(child);
    if (child->templateRecord) {
        // The same key under which readNode entered the child. The value is compared too, so an
        // entry that belongs to another object under that name stays.
        auto* entry = templates.find(uniqueNameOf(child->baseName, child->nameIndex));
        if (entry && entry->value == child)
            templates.erase(entry);
    }
}

void CObject::removeFromNameIndex(CObject* child)
{
    // The base name and index addChild entered (the "name" attribute may read
    // back in another form, e.g. "007" as "7").
    auto* byName = childsByName.find(child->baseName);
    if (!byName)
        return;
    auto* slot = byName->value.find(child->nameIndex);
    if (slot && slot->value == child)
        byName->value.erase(slot);
    // The base name goes with its last child, but nameCounters is left alone, so numbering goes on
    // from where it was.
    if (byName->value.isEmpty())
        childsByName.erase(byName);
}

bool CObject::isWithinPath(const CString& prefix) const
{
    const int32_t n = prefix.getLength();
    if (n == 0)
        return true;
    // The character after the prefix is tested first, so that a name matches only at a level
    // boundary. With prefix "a.b", "a.b.c" is within the path, "a.bc" is not, and neither is "a.b"
    // itself, which hasFullName accepts by its own comparison.
    if (fullName.getLength() <= n || fullName.charAt(n) != '.')
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (fullName.charAt(i) != prefix.charAt(i))
            return false;
    return true;
}

bool CObject::hasFullName(const CString& prefix) const
{
    if (prefix.isEmpty() || CString::compare(prefix, fullName) == 0)
        return true;
    return isWithinPath(prefix);
}

// ---- phases ---------------------------------------------------------------------------

CError* CObject::init()
{
    if (sourceTemplate && sourceTemplate->templateRecord) {
        CTemplate* t = sourceTemplate->templateRecord;
        CDocumentCursor cursor;
        CError* err = openTemplateBody(t, fullName, cursor);
        // Reads only the attributes of the template's body: the phases are off because this is one
        // of them, and the children wait for initLate, when the attributes are in place and their
        // setters have run.
        if (!err)
            err = readNode(cursor, t->stringPool, t->isBodyInResource, false, true, false, true);
        if (err)
            return passError(err, kLocInitTemplate, fullName);
    }
    // The overrides come after the template's attributes and so replace them. Their setters are
    // only queued here; initLate runs them together with those of the template.
    if (attrOverrides && !isReadOnly) {
        for (auto* entry = attrOverrides->firstNode(); entry; entry = attrOverrides->next(entry)) {
            if (CError* err = setAttrCell(entry->key, entry->value, false))
                return passError(passError(err, kLocSetAttrsAttr, fullName), kLocInitOverride, fullName);
        }
    }
    state = ObjectStateInit;
    return nullptr;
}

CError* CObject::runPendingSetters()
{
    // The whole list is taken off first, so a cell queued by a setter lands on a fresh list and
    // waits for the next run. Cells are added at the front, so setters run in reverse: attributes
    // set as a, b, c run as c, b, a.
    CAttrValue* cell = pendingSetters;
    pendingSetters = nullptr;
    while (cell) {
        // The link is read and the flag cleared before the setter is called, because the setter
        // may queue this very cell again, which sets both anew.
        CAttrValue* following = cell->next;
        cell->flags &= ~CAttrValue::Queued;
        cell->next = nullptr;
        if (cell->setter) {
            if (CError* err = cell->setter(this, *cell)) {
                // The cells not yet run go back to the queue, behind anything
                // queued meanwhile, so "queued" and "on the list" stay the same.
                if (following) {
                    // The remaining cells are joined in front of the newly queued ones: if c fails
                    // with b and a still to run, and x was queued meanwhile, the list becomes b,
                    // a, x. The failed cell itself is not put back.
                    CAttrValue* last = following;
                    while (last->next)
                        last = last->next;
                    last->next = pendingSetters;
                    pendingSetters = following;
                }
                return passError(err, kLocRunSetter, fullName);
            }
        }
        cell = following;
    }
    return nullptr;
}

CError* CObject::initLate()
{
    if (!isReadOnly) {
        if (CError* err = runPendingSetters())
            return passError(err, kLocInitLateSetter, fullName);
    }
    state = ObjectStateInitLate;
    if (sourceTemplate && sourceTemplate->templateRecord) {
        CTemplate* t = sourceTemplate->templateRecord;
        CDocumentCursor cursor;
        CError* err = openTemplateBody(t, fullName, cursor);
        // The second pass over the same body steps over the attributes that init has applied and
        // builds the children. Each child runs all its phases inside readNode, so the template's
        // children are complete when this returns.
        if (!err)
            err = readNode(cursor, t->stringPool, t->isBodyInResource, false, true, true, false);
        if (err)
            return passError(err, kLocInitLateTemplate, fullName);
    }
    return nullptr;
}

CError* CObject::initChilds()
{
    // Set only while no shared root exists; never cleared.
    if (!sharedRootObject)
        isReadOnly = true;
    state = ObjectStateChilds;
    return nullptr;
}

CError* CObject::setAttrValue(CObject*, const CString& name, CAttrValue& value)
{
    // The way in for changes that arrive over a live link. The setter runs at once, as no later
    // phase would empty the queue for this object.
    return passError(setAttrCell(name, value, true), kLocSetAttrValue, fullName);
}

// ---- document loader -------------------------------------------------------------------

CError* CObject::loadFromResource(const CString& resourceName, bool runPhases)
{
    CResourceReader reader;
    if (CError* err = reader.open(resourceName))
        return passError(err, kLocLoadOpen, fullName);

    uint64_t size = 0;
    if (CError* err = reader.getSize(size))
        return passError(err, kLocLoadSize, fullName);
    // The document reader and the cursor take lengths as int32_t, so a larger size could not be
    // passed on.
    if (size > (uint64_t)INT32_MAX)
        return makeError(nullptr, kLocLoadTooLarge, fullName,
                         "@tmbstr_CObject_loadFromResource_TooLarge Document '%1' is too large.", resourceName);

    // The loader's own hold on the pool, given up with releaseRef on every way out below.
    CStringPool* pool = new CStringPool();
    const uint8_t* bytes = reader.getDataPointer();
    // Bytes that can be used where they lie also serve the template bodies, which then just point
    // into them. Otherwise each body is copied, so a template does not depend on the read buffer.
    const bool inPlace = bytes != nullptr;
    if (!inPlace) {
        // A file under the resource's name: the pool owns the whole document.
        uint8_t* buffer = (uint8_t*)allocMemory(size > 0 ? size : 1);
        // The buffer goes to the pool before the read, so the failure path has only the pool to
        // release.
        pool->isTableBorrowed = false;
        pool->ownedBytes = buffer;
        if (size > 0) {
            if (CError* err = reader.read(buffer, (int32_t)size)) {
                pool->releaseRef();
                return passError(err, kLocLoadRead, fullName);
            }
        }
        bytes = buffer;
    }

    // The whole document is checked before any object is built from it.
    CObjectDocument document;
    CError* err = document.open(bytes, (int32_t)size, true);
    if (!err)
        err = document.validate();
    if (err) {
        pool->releaseRef();
        return passError(err, kLocLoadDocument, fullName);
    }
    pool->stringCount = document.getStringCount();
    pool->tableStart = document.getTableStart();
    // Strings are taken in table order, because nodes refer to names and values by their index in
    // this list.
    for (int32_t i = 0; i < pool->stringCount; ++i)
        pool->strings.append(document.takeString(i));

    CDocumentCursor cursor = document.getNodeCursor();
    // The root node begins with a type index that is stepped over; its attributes and children go
    // into this object. If a later child fails, the children finished before it stay attached.
    err = readNode(cursor, pool, inPlace, runPhases, true, false, false);
    pool->releaseRef();
    if (err)
        return passError(err, kLocLoadDocument, fullName);
    return nullptr;
}

CError* CObject::readNodeAttributes(CDocumentCursor& cursor, CStringPool* pool)
{
    int32_t count = 0;
    if (CError* err = cursor.readAttrCount(count))
        return passError(err, kLocNodeFormat, fullName);
    // Setters are queued rather than run, so they see all attributes of the node whatever their
    // order. A pair skipped below leaves no cell, so an expression that refers to it from here
    // looks further up, at the parent.
    for (int32_t i = 0; i < count; ++i) {
        int32_t nameIndex = 0;
        int32_t valueIndex = 0;
        if (CError* err = cursor.readAttrPair(nameIndex, valueIndex))
            return passError(err, kLocNodeFormat, fullName);
        const CString& name = pool->get(nameIndex);
        const CString& value = pool->get(valueIndex);
        // An empty or "false" value only replaces an attribute that exists.
        if ((value.isEmpty() || value.equals("false")) && !attrs.find(name))
            continue;
        if (CError* err = setAttr(name, value, false))
            return passError(err, kLocNodeAttr, fullName);
    }
    return nullptr;
}

// One reader serves the document root, child nodes and both passes over a template body; the flags
// choose the parts. A node is an optional type index, a kind byte, the attributes, then a child
// count with each child's tag and name followed directly by its own node. The parts lie one after
// another, so every read must leave the cursor exactly where the next part begins.
CError* CObject::readNode(CDocumentCursor& cursor, CStringPool* pool, bool bodiesInPlace, bool runPhases,
                          bool skipTypeIndex, bool skipAttributes, bool skipChildren)
{
    NodeScope scope(cursor);
    if (CError* err = scope.enter())
        return passError(err, kLocNodeFormat, fullName);
    if (skipTypeIndex) {
        if (CError* err = cursor.skip(4))
            return passError(err, kLocNodeFormat, fullName);
    }
    uint8_t kind = 0;
    if (CError* err = cursor.readKind(kind))
        return passError(err, kLocNodeFormat, fullName);

    // A template node is not built now. Its body is kept in a record on this object, which then
    // only stands for the template, and the pool goes along because the body's indexes mean
    // nothing without it. There are no attributes to apply, so init is left out.
    if (kind != 0) {
        int32_t typeIndex = 0;
        const uint8_t* body = nullptr;
        int32_t bodyLength = 0;
        if (CError* err = cursor.readTemplateHeader(typeIndex, body, bodyLength))
            return passError(err, kLocNodeFormat, fullName);
        CTemplate* record = new CTemplate(pool, pool->get(typeIndex));
        if (bodiesInPlace)
            record->setBodyInPlace(body, bodyLength);
        else
            record->setBodyCopy(body, bodyLength);
        // A second template node read into the same object replaces the first record.
        delete templateRecord;
        templateRecord = record;
        if (CError* err = initLate())
            return passError(err, kLocTemplateInitLate, fullName);
        if (CError* err = initChilds())
            return passError(err, kLocTemplateInitChilds, fullName);
        state = ObjectStateReady;
        return nullptr;
    }

    // The attributes are unwanted but lie before the children, so they must still be counted and
    // stepped over.
    if (skipAttributes) {
        int32_t count = 0;
        CError* err = cursor.readAttrCount(count);
        if (!err)
            err = cursor.skipAttrs(count);
        if (err)
            return passError(err, kLocNodeFormat, fullName);
    } else if (CError* err = readNodeAttributes(cursor, pool)) {
        return err;
    }

    // Both phases run before the children are read, so a child's expressions that look up the
    // parent chain find the attributes of this object, and its setters have already run.
    if (runPhases) {
        if (CError* err = init())
            return passError(err, kLocNodeInit, fullName);
        if (CError* err = initLate())
            return passError(err, kLocNodeInitLate, fullName);
    }

    if (!skipChildren) {
        int32_t count = 0;
        if (CError* err = cursor.readChildCount(count))
            return passError(err, kLocNodeFormat, fullName);
        for (int32_t i = 0; i < count; ++i) {
            int32_t tagIndex = 0;
            int32_t nameIndex = 0;
            if (CError* err = cursor.readChildEntry(tagIndex, nameIndex))
                return passError(err, kLocNodeFormat, fullName);
            CObject* child = nullptr;
            // Tags in a document name types only; run-time templates are not looked up for them.
            if (CError* err = addChild(&child, pool->get(tagIndex), pool->get(nameIndex), false))
                return passError(err, kLocNodeAddChild, fullName);
            // The child reads on with the same cursor, since its node follows its entry. On an
            // error the child is released with everything built below it.
            if (CError* err = child->readNode(cursor, pool, bodiesInPlace, true, false, false, false)) {
                release(child);
                return passError(err, kLocNodeChild, fullName);
            }
            // Known only after the child's node has been read. From here on createChild can find
            // the template by its unique name, from this object and from any object below it.
            if (child->templateRecord)
                templates.findOrInsert(uniqueNameOf(child->baseName, child->nameIndex))->value = child;
        }
    }

    if (runPhases) {
        if (CError* err = initChilds())
            return passError(err, kLocNodeInitChilds, fullName);
        state = ObjectStateReady;
    }
    return nullptr;
}

// Picks the first free index for a base name. Three requests for "row" give "row", "row#1" and
// "row#2": the first finds no counter and starts it at 0, the others find 0 taken and raise it.
// After a first "row#5" the counter is 5, so "row" still gets 0 because it is free, and another
// "row" becomes "row#6".
void CObject::nameNewChild(CObject* child, const CString& requestedName)
{
    CString base;
    int32_t index = 0;
    splitIndexedName(requestedName, base, index);

    auto* counter = nameCounters.find(base);
    if (!counter) {
        nameCounters.findOrInsert(base)->value = index;
    } else {
        auto* byName = childsByName.find(base);
        while (byName && byName->value.find(index)) {
            // Added as unsigned, so that stepping past the largest index wraps round instead of
            // being undefined signed overflow.
            counter->value = (int32_t)((uint32_t)counter->value + 1u);
            index = counter->value;
        }
    }
    childsByName.findOrInsert(base)->value.findOrInsert(index)->value = child;
    child->baseName = base;
    child->nameIndex = index;

    CString unique = uniqueNameOf(base, index);
    child->fullName = joinFullName(fullName, unique);
    // The cells are written directly, so naming a child runs no setter and notifies no linked
    // object.
    child->attrs.at(nameKey()).setString(unique);
    child->attrs.at(fullNameKey()).setString(child->fullName);
}

CError* CObject::addChild(CObject** child, const CString& tag, const CString& name, bool useTemplates)
{
    if (isReadOnly)
        return makeError(nullptr, kLocAddChildReadOnly, fullName,
                         "@tmbstr_CObject_addChild_ReadOnly Error adding child to read-only object.");

    CObject* created = nullptr;
    CObject* fromTemplate = nullptr;
    CString childTag = tag;
    const CString* unknownType = nullptr; // the type name a plain object stands for
    // The tag is tried as a template name first, and the template's recorded type then decides the
    // class. If no template of that name exists, the tag itself is taken as the type. A type that
    // cannot be created gives a plain object, so an unknown tag is logged rather than refused.
    if (useTemplates) {
        fromTemplate = findTemplateObject(this, tag);
        if (fromTemplate && fromTemplate->templateRecord) {
            const CString& typeName = fromTemplate->templateRecord->typeName;
            created = createObjectOfType(typeName);
            if (created) {
                childTag = typeName;
            } else {
                created = newPlainObject();
                unknownType = &typeName;
            }
        } else {
            // Keeps sourceTemplate either null or an object with a record, so init and initLate
            // find a body to replay whenever it is set.
            fromTemplate = nullptr;
        }
    }
    if (!created) {
        created = createObjectOfType(tag);
        if (!created) {
            created = newPlainObject();
            unknownType = &tag;
        }
    }
    // These two tags are expected to have no type of their own and are not worth a message.
    if (unknownType && !unknownType->equals("template") && !unknownType->equals("content"))
        logMessage(fullName, "Creating CObject \"%s\" (tag \"%s\")", logArg(name), logArg(*unknownType));

    // The links, the server and the object id are all set before onAddChild is called, so the hook
    // sees a child that already has its place, its names and its root.
    created->sourceTemplate = fromTemplate;
    created->parent = this;
    created->notifyServer = notifyServer;
    created->objectId = notifyServer ? notifyServer->takeObjectId() : -1;
    created->root = root ? root : this;
    created->tag = childTag;
    created->attrOverrides = nullptr;
    *child = created;

    nameNewChild(created, name);
    childs.append(created);

    if (CError* err = onAddChild(created))
        return passError(err, kLocAddChildHook, fullName);
    return nullptr;
}

// ---- run-time templates ---------------------------------------------------------------

CObject* CObject::findTemplateObject(const CObject* object, const CString& name)
{
    // The nearest ancestor with the name wins, so a template defined lower in the tree hides one
    // of the same name further up, and both hide the shared one.
    for (const CObject* o = object; o; o = o->parent) {
        auto* entry = o->templates.find(name);
        if (entry) {
            if (entry->value)
                return entry->value;
            break;
        }
    }
    if (sharedRootObject) {
        auto* entry = sharedRootObject->templates.find(name);
        if (entry)
            return entry->value;
    }
    return nullptr;
}

bool CObject::findTemplate(const CObject* object, const CString& name)
{
    for (const CObject* o = object; o; o = o->parent)
        if (o->templates.find(name))
            return true;
    return sharedRootObject && sharedRootObject->templates.find(name);
}

CError* CObject::createChild(CObject** child, const CString& templateName, const CString& childName,
                             bool requireTemplate, const CAttrValueMap* overrides, const CAttrValueMap* attrMap)
{
    // Without this demand a missing template is no error: addChild then takes the name as a type
    // or makes a plain object.
    if (requireTemplate && !findTemplate(this, templateName))
        return makeError(nullptr, kLocCreateNoTemplate, fullName,
                         "@tmbstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.",
                         templateName);
    *child = nullptr;
    CObject* created = nullptr;
    if (CError* err = addChild(&created, templateName, childName, true))
        return passError(err, kLocCreateAddChild, fullName);
    created->attrOverrides = overrides;
    CError* err = nullptr;
    const CErrorLocation* where = nullptr;
    // The first step that fails sets err and its place, and the later ones are not tried. attrMap
    // goes in before init, so the template's expressions can use its values and the template can
    // replace them; the overrides follow inside init and win over both.
    if (attrMap && (err = created->setAttrs(*attrMap, false)) != nullptr)
        where = &kLocCreateSetAttrs;
    else if ((err = created->init()) != nullptr)
        where = &kLocCreateInit;
    else if ((err = created->initLate()) != nullptr)
        where = &kLocCreateInitLate;
    else if ((err = created->initChilds()) != nullptr)
        where = &kLocCreateInitChilds;
    // The overrides belong to the caller; nothing reads them after init.
    created->attrOverrides = nullptr;
    if (err) {
        // A child that could not be completed is not left half-built in the tree.
        release(created);
        return passError(err, *where, fullName);
    }
    *child = created;
    return nullptr;
}

CError* CObject::setAttrs(const CAttrValueMap& map, bool runSetters)
{
    if (isReadOnly)
        return nullptr;
    // All values are stored before any setter runs, so a setter can rely on the whole map. With
    // runSetters false the setters stay queued until a later run of the queue.
    for (auto* entry = map.firstNode(); entry; entry = map.next(entry)) {
        if (CError* err = setAttrCell(entry->key, entry->value, false))
            return passError(err, kLocSetAttrsAttr, fullName);
    }
    if (runSetters) {
        if (CError* err = runPendingSetters())
            return passError(err, kLocSetAttrsSetter, fullName);
    }
    return nullptr;
}

// ---- attribute values -------------------------------------------------------------------

bool CObject::getAttrBool(const CString& name)
{
    // The typed getters look only at this object's own cells and do not go on to the parent, as
    // expressions do. A missing attribute reads as false, 0, 0.0 or an empty string.
    CAttrValue* cell = attrs.findValue(name);
    return cell ? cell->getBool(false) : false;
}

int32_t CObject::getAttrInt(const CString& name)
{
    CAttrValue* cell = attrs.findValue(name);
    return cell ? cell->getInt(0) : 0;
}

double CObject::getAttrDouble(const CString& name)
{
    CAttrValue* cell = attrs.findValue(name);
    return cell ? cell->getDouble(0.0) : 0.0;
}

const CString& CObject::getAttrString(const CString& name)
{
    CAttrValue* cell = attrs.findValue(name);
    return cell ? cell->getString() : emptyString;
}

// ---- attribute setting --------------------------------------------------------------------

CError* CObject::setAttr(const CString& name, const CString& text, bool applyNow)
{
    if (isReadOnly || name.isEmpty())
        return nullptr;
    // A text without "{" is stored as it is (setString copies first, so text
    // may be the cell's own string).
    const CString* stored = &text;
    CString expanded;
    if (hasOpeningBrace(text)) {
        expanded = text;
        bool replaced = false;
        if (CError* err = expandAttrText(name, expanded, &replaced))
            return passError(err, kLocSetAttrExpand, fullName);
        stored = &expanded;
    }
    // Taken after the expansion, which may have linked this object into the
    // shared tree.
    SharedAttrWriteGuard guard(this);
    CAttrValue& cell = attrs.at(name);
    cell.setString(*stored);
    // The value is stored first, then this object's setter runs, then the linked objects get it.
    // If the setter fails, the new value stays in the cell and the linked objects are not told.
    if (CError* err = applyAttr(name, cell, applyNow))
        return passError(err, kLocSetAttrApply, fullName);
    if (CError* err = propagateAttr(name, cell))
        return passError(err, kLocSetAttrPropagate, fullName);
    return nullptr;
}

CError* CObject::setAttrCell(const CString& name, const CAttrValue& value, bool applyNow)
{
    if (isReadOnly || name.isEmpty())
        return nullptr;
    bool replaced = false;
    CString text;
    // Only strings can hold expressions; a number or other typed value is copied with its type and
    // never turned into text.
    if (value.type == CAttrValueType::String) {
        const CString& source = value.stringValue ? *value.stringValue : emptyString;
        if (hasOpeningBrace(source)) {
            text = source;
            if (CError* err = expandAttrText(name, text, &replaced))
                return passError(err, kLocSetAttrCellExpand, fullName);
        }
    }
    // Taken after the expansion, which may have linked this object into the
    // shared tree.
    SharedAttrWriteGuard guard(this);
    CAttrValue* cell = &attrs.at(name);
    // A text with a brace but no complete expression, such as "{abc", counts as not replaced and
    // is copied as it came.
    if (replaced)
        cell->setString(text);
    else
        *cell = value;
    if (CError* err = applyAttr(name, *cell, applyNow))
        return passError(err, kLocSetAttrCellApply, fullName);
    if (CError* err = propagateAttr(name, *cell))
        return passError(err, kLocSetAttrCellPropagate, fullName);
    return nullptr;
}

CAttrSetter CObject::resolveSetter(const CString& name, CAttrValue& cell)
{
    // The lookup is done once per cell. The flag is separate from the pointer so that "has no
    // setter" is remembered too and the table is not searched at every write.
    if (!(cell.flags & CAttrValue::SetterResolved)) {
        CAttrSetter found = nullptr;
        if (classAttributes) {
            auto* entry = classAttributes->find(name);
            if (entry)
                found = entry->value;
        }
        cell.setter = found;
        cell.flags |= CAttrValue::SetterResolved;
    }
    return cell.setter;
}

CError* CObject::applyAttr(const CString& name, CAttrValue& cell, bool applyNow)
{
    CAttrSetter setter = resolveSetter(name, cell);
    if (!setter)
        return nullptr;
    if (applyNow)
        return passError(setter(this, cell), kLocApplyAttr, fullName);
    // A cell set several times before the queue runs is queued once, and its setter then sees the
    // last value. The queue links the cells themselves, so a queued cell must keep its address and
    // must not be erased.
    if (!(cell.flags & CAttrValue::Queued)) {
        cell.flags |= CAttrValue::Queued;
        cell.next = pendingSetters;
        pendingSetters = &cell;
    }
    return nullptr;
}

CError* CObject::propagateAttrRaw(const CString& name, CAttrValue& cell)
{
    // A shared object's dependents live in trees of other threads, which
    // link and unlink them at any time: even the look whether there are any
    // is taken under the shared links' lock, and so are the walk and the
    // calls, so that none is unlinked and released meanwhile.
    SharedLinksGuard guard(inSharedTree(this));
    if (attrLinks.isEmpty())
        return nullptr;
    // Dependents that follow this attribute, taken first: a dependent's
    // setter may add or remove links while the change travels.
    CSmallArray<CObject*, 8> dependents;
    for (auto* entry = attrLinks.firstNode(); entry; entry = attrLinks.next(entry))
        if (entry->value.find(name))
            dependents.append(entry->key);
    if (dependents.getCount() == 0)
        return nullptr;
    // Links may form a ring: with a following b and b following a, each write starts the other,
    // one level deeper each time. The depth limit turns that into an error instead of exhausting
    // the stack.
    if (linkPropagationDepth >= kMaxLinkDepth)
        return makeError(nullptr, kLocPropagateDepth, fullName,
                         "@tmbstr_CObject_propagateAttr_TooDeep Live links of attribute '%1' nest deeper than %2 "
                         "levels (links form a cycle).",
                         name, CString::fromInt(kMaxLinkDepth));
    ++linkPropagationDepth;
    CError* result = nullptr;
    for (int32_t i = 0; i < dependents.getCount(); ++i) {
        // Looked up again for each dependent, because an earlier one's setter may have unlinked or
        // released it. Until this lookup succeeds the pointer is used only as a key.
        auto* entry = attrLinks.find(dependents[i]);
        if (!entry)
            continue;
        auto* mapped = entry->value.find(name);
        if (!mapped)
            continue;
        // Copied, as the setter may change the map that holds it.
        CString target = mapped->value;
        if (CError* err = dependents[i]->setAttrValue(this, target, cell)) {
            // Leaves the loop rather than the method, so the depth is counted down after a failure
            // too.
            result = err;
            break;
        }
    }
    --linkPropagationDepth;
    return result;
}

CError* CObject::propagateAttr(const CString& name, CAttrValue& cell)
{
    // Adds this place to an error. finishTypedSet calls the raw form instead, because it reports
    // the places of its own caller.
    return passError(propagateAttrRaw(name, cell), kLocPropagateAttr, fullName);
}

// ---- expressions -------------------------------------------------------------------------

CError* CObject::expandAttrText(const CString& attrName, CString& text, bool* replaced)
{
    *replaced = false;
    CString work = text;
    int32_t expansions = 0;
    for (;;) {
        const int32_t n = work.getLength();
        int32_t open = -1;
        for (int32_t i = n - 1; i >= 0; --i) {
            if (work.charAt(i) == '{') {
                open = i;
                break;
            }
        }
        // An opening brace with nothing closing it ends the work for the whole text, including
        // expressions before it: "{a} {b" stays as written.
        if (open < 0 || open == n - 1)
            break;
        int32_t close = work.findChar('}', open + 1);
        if (close < 0)
            break;
        if (++expansions > kMaxExpansions)
            return makeError(nullptr, kLocExpandUnbounded, fullName,
                             "@tmbstr_CObject_expandAttr_Unbounded Expressions of attribute '%1' do not settle "
                             "after %2 expansions.",
                             attrName, CString::fromInt(kMaxExpansions));
        CString inside = work.substring(open + 1, close - open - 1);
        CString reference = inside;
        CString defaultText;
        // Only the first question mark separates; any later one belongs to the default text.
        int32_t question = inside.findChar('?', 0);
        if (question >= 0) {
            reference = inside.substring(0, question);
            defaultText = tail(inside, question + 1);
        }
        CString value;
        // An empty reference, as in "{}" or "{?red}", means the attribute being set. "@" stays
        // with this object instead of climbing to the parents, and "*" makes a live link, for
        // which the default text is not used.
        if (reference.isEmpty())
            value = resolveAttrRef(attrName, attrName, defaultText, false);
        else if (reference.charAt(0) == '@')
            value = resolveAttrRef(tail(reference, 1), attrName, defaultText, true);
        else if (reference.charAt(0) == '*')
            value = resolveStarRef(attrName, tail(reference, 1));
        else
            value = resolveAttrRef(reference, attrName, defaultText, false);

        // Checked before the new text is built, and in 64 bits so the sum cannot overflow. Ten
        // characters with a 4-character expression and a value of 7 give 13.
        if ((int64_t)n - (close - open + 1) + value.getLength() > kMaxExpandedLength)
            return makeError(nullptr, kLocExpandUnbounded, fullName,
                             "@tmbstr_CObject_expandAttr_TooLong Expressions of attribute '%1' grow beyond %2 "
                             "characters.",
                             attrName, CString::fromInt(kMaxExpandedLength));
        CString next = work.substring(0, open);
        next.append(value);
        next.append(tail(work, close + 1));
        work = next;
        *replaced = true;
    }
    text = work;
    return nullptr;
}

CString CObject::resolveAttrRef(const CString& reference, const CString& attrName, const CString& defaultText,
                                bool ownOnly)
{
    const CString& key = reference.isEmpty() ? attrName : reference;
    const CObject* start = this;
    CString name;
    // A slash names another object to start from, with the attribute after a blank: "/panel.title
    // color" reads color from panel.title. Without the blank, the attribute being set is read
    // there. If the object does not exist, the default is used at once.
    if (key.getLength() > 0 && key.charAt(0) == '/') {
        int32_t blank = key.findChar(' ', 0);
        CString path;
        if (blank >= 0) {
            path = key.substring(1, blank - 1);
            name = tail(key, blank + 1);
        } else {
            path = tail(key, 1);
            name = attrName;
        }
        start = findObject(path);
        if (!start)
            return defaultText;
    } else {
        name = key;
    }
    // Climbs from the starting object to the root until an object has the attribute. A cell that
    // is present but empty counts as found, so the default stands in only for an attribute that no
    // object on the way has.
    for (const CObject* o = start; o; o = ownOnly ? nullptr : o->parent) {
        CAttrValue* cell = o->attrs.findValue(name);
        if (cell)
            return cell->getString();
    }
    return defaultText;
}

CString CObject::resolveStarRef(const CString& attrName, const CString& reference)
{
    // Words: a run of blanks separates two words; the text after the last
    // blank is a word even when empty.
    CString words[2];
    int32_t wordCount = 0;
    const int32_t n = reference.getLength();
    int32_t start = 0;
    // Stops after two words, so "btn color x" gives "btn" and "color" and the rest is ignored. In
    // "btn color" the loop closes only the first word, and the tail supplies the second.
    for (int32_t i = 0; i < n && wordCount < 2; ++i) {
        if (reference.charAt(i) != ' ')
            continue;
        words[wordCount++] = reference.substring(start, i - start);
        while (i + 1 < n && reference.charAt(i + 1) == ' ')
            ++i;
        start = i + 1;
    }
    if (wordCount < 2) {
        if (wordCount == 0)
            return CString(); // a single word: no attribute name
        words[wordCount++] = tail(reference, start);
    }
    const CString& objectWord = words[0];
    const CString& sourceAttr = words[1];

    CObject* source = nullptr;
    if (objectWord.getLength() > 0 && objectWord.charAt(0) == '/') {
        source = findObject(tail(objectWord, 1));
    } else {
        // Looks at the children of this object, then of each ancestor, so the nearest match wins,
        // siblings included; among equal names the lowest index is taken. The word is compared
        // with base names, which hold no "#", so "btn#2" finds nothing here.
        for (const CObject* o = this; o && !source; o = o->parent) {
            auto* byName = o->childsByName.find(objectWord);
            if (byName && !byName->value.isEmpty())
                source = byName->value.firstNode()->value;
        }
    }
    // A read-only source ignores attribute writes and would have nothing to pass on, and a link to
    // itself would make each write start another. Such a reference gives an empty text and no
    // link.
    if (!source || source->isReadOnly || source == this)
        return CString();

    // The source's link map and its attribute cells (which its own thread
    // writes under the same lock) are read and changed under the lock.
    SharedLinksGuard guard(inSharedTree(source));
    // The source now knows which of its attributes feeds which attribute here, and linkSources
    // records the way back for done. A later write to the source reaches this object through
    // propagateAttrRaw.
    source->attrLinks.findOrInsert(this)->value.findOrInsert(sourceAttr)->value = attrName;
    linkSources.findOrInsert(source);
    // From now on this object's writes take the shared lock as well; setAttr and setAttrCell
    // create their guard after the expansion so that it sees this flag.
    if (guard.isHeld())
        linksIntoShared = true;

    // The link is made but the present value is not handed over; only later changes of this
    // attribute arrive.
    if (sourceAttr.equals("scheme"))
        return CString();
    CAttrValue* cell = source->attrs.findValue(sourceAttr);
    return cell ? CString(cell->getString()) : CString();
}

// ---- typed setters ---------------------------------------------------------------------------

CAttrValue* CObject::beginTypedSet(const CString& name)
{
    if (isReadOnly || name.isEmpty())
        return nullptr;
    // The caller stores its value in this cell and then passes it to finishTypedSet. A null result
    // means there is nothing to set, for a read-only object or an empty name.
    return &attrs.at(name);
}

// Does for a stored typed value what applyAttr and propagateAttr do for the others, in the same
// order. It differs in the error places, which name the header as seen from the including file;
// that path is built only after a failure.
CError* CObject::finishTypedSet(const CString& name, CAttrValue& cell, bool applyNow, int32_t ownLine,
                                const char* includerFile)
{
    CAttrSetter setter = resolveSetter(name, cell);
    if (setter) {
        if (applyNow) {
            if (CError* err = setter(this, cell)) {
                const CString path = headerPathFor(includerFile);
                makeError(err, path, kLineTypedApply, fullName, emptyString);
                makeError(err, path, kLineTypedApplyStep, fullName, emptyString);
                return makeError(err, path, ownLine, fullName, emptyString);
            }
        } else if (!(cell.flags & CAttrValue::Queued)) {
            cell.flags |= CAttrValue::Queued;
            cell.next = pendingSetters;
            pendingSetters = &cell;
        }
    }
    if (CError* err = propagateAttrRaw(name, cell)) {
        const CString path = headerPathFor(includerFile);
        makeError(err, path, kLineTypedPropagate, fullName, emptyString);
        makeError(err, path, kLineTypedPropagateStep, fullName, emptyString);
        return makeError(err, path, ownLine, fullName, emptyString);
    }
    return nullptr;
}

CString CObject::headerPathFor(const char* includerFile)
{
    static const CString corePath(kObjectPath);
    if (!includerFile)
        return corePath;
    std::string file(includerFile);
    for (char& c : file)
        if (c == '\\')
            c = '/';
    // The last "Sources/" counts, and only as a whole folder name, so "MySources/" gives the plain
    // Core path.
    size_t at = file.rfind("Sources/");
    if (at == std::string::npos || (at > 0 && file[at - 1] != '/'))
        return corePath;
    std::string rest = file.substr(at + 8);
    size_t slash = rest.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : rest.substr(0, slash);
    if (folder == "Core")
        return corePath;
    // Writes the path as the including folder would reach the header, with one step up per folder
    // level: a file in UI gives "/libtmb/Sources/UI/../Core/CObject", one in UI/Menu gives
    // "/libtmb/Sources/UI/Menu/../../Core/CObject".
    std::string result = "/libtmb/Sources/";
    if (!folder.empty()) {
        result += folder;
        result += '/';
        int depth = 1;
        for (char c : folder)
            if (c == '/')
                ++depth;
        for (int i = 0; i < depth; ++i)
            result += "../";
    }
    result += "Core/CObject";
    return CString(result.c_str());
}

CError* CObject::makeHeaderError(CError* previous, const char* includerFile, int32_t line, const CString& message,
                                 const CString& a1, const CString& a2, const CString& a3) const
{
    return makeError(previous, headerPathFor(includerFile), line, fullName, message, a1, a2, a3);
}

// ---- paths ----------------------------------------------------------------------------------

CObject* CObject::findChild(const CString& name) const
{
    int32_t hash = name.findChar('#', 0);
    CString base = hash < 0 ? name : name.substring(0, hash);
    auto* byName = childsByName.find(base);
    if (!byName || byName->value.isEmpty())
        return nullptr;
    const CObjectIndexMap& indexes = byName->value;
    if (hash < 0)
        return indexes.firstNode()->value;
    CString selector = tail(name, hash + 1);
    if (selector.isEmpty())
        return indexes.lastNode()->value;
    uint32_t first = selector.charAt(0);
    if (first == '+' || first == '-') {
        int32_t steps = tail(selector, 1).toInt(0);
        auto* node = first == '+' ? indexes.firstNode() : indexes.lastNode();
        // Steps past either end leave no node, and the result is then null.
        for (int32_t i = 0; i < steps && node; ++i)
            node = first == '+' ? indexes.next(node) : indexes.prev(node);
        return node ? node->value : nullptr;
    }
    auto* node = indexes.find(selector.toInt(0));
    return node ? node->value : nullptr;
}

namespace {

// The walk of an object path: where it ends, or the object below which the
// first missing name was met (with that name's position in the path), or
// nothing when the path cannot start or end.
struct PathWalk {
    const CObject* object = nullptr;
    const CObject* missingBelow = nullptr;
    int32_t missingFrom = 0;
};

PathWalk walkPath(const CObject* from, const CString& path)
{
    PathWalk walk;
    const int32_t n = path.getLength();
    if (n == 0)
        return walk;
    const CObject* ownRoot = treeRootOf(from);
    const CObject* current = nullptr;
    int32_t i = 0;
    uint32_t c0 = path.charAt(0);
    // A leading dot or caret starts at the asking object, "shared::" at the shared root, and
    // anything else at the root of the asking object's own tree.
    if (c0 == '.' || c0 == '^') {
        current = from;
    } else if (startsWithText(path, "shared::")) {
        current = sharedRootObject;
        if (!current)
            return walk;
        // The length of "shared::"; the names begin after it.
        i = 8;
    } else {
        current = ownRoot;
    }
    int32_t nameStart = i;
    for (; i < n; ++i) {
        uint32_t c = path.charAt(i);
        // A slash goes back to the asking object's own root wherever it stands, also in a path
        // that began in the shared tree.
        if (c == '/') {
            current = ownRoot;
            nameStart = i + 1;
        } else if (c == '^') {
            // Each caret goes up one parent, so "^^" is the grandparent and "^x" the parent's
            // child x. Climbing past the root ends the walk with nothing, not even a missing name.
            current = current->parent;
            if (!current)
                return walk;
            if (i == n - 1) {
                walk.object = current;
                return walk;
            }
            nameStart = i + 1;
        } else if (c == '.') {
            // A dot closes the name before it. With no name before it, it only separates, as in
            // ".title", or, as the last character, stands for the object reached so far, so "." is
            // the asking object itself.
            if (i > nameStart) {
                const CObject* child = current->findChild(path.substring(nameStart, i - nameStart));
                if (!child) {
                    walk.missingBelow = current;
                    walk.missingFrom = nameStart;
                    return walk;
                }
                current = child;
            } else if (i == n - 1) {
                walk.object = current;
                return walk;
            }
            nameStart = i + 1;
        }
    }
    // A path such as "a." that ends right after a closed name has no last name to look up and
    // finds nothing.
    if (nameStart >= n)
        return walk;
    walk.object = current->findChild(tail(path, nameStart));
    if (!walk.object) {
        walk.missingBelow = current;
        walk.missingFrom = nameStart;
    }
    return walk;
}

} // namespace

CObject* CObject::findObject(const CString& path) const
{
    return const_cast<CObject*>(walkPath(this, path).object);
}

CString CObject::getFullPath(const CString& path) const
{
    PathWalk walk = walkPath(this, path);
    if (walk.object)
        return walk.object->fullName;
    // A name that does not exist: the full name the object would have, the
    // rest of the path as written below the object reached so far.
    if (walk.missingBelow)
        return joinFullName(walk.missingBelow->fullName, tail(path, walk.missingFrom));
    return CString();
}

CError* CObject::findObjectByAttr(CObject** result, const CString& attrName, bool required)
{
    // Copied, because getAttrString returns a reference and the text is still needed for the error
    // message.
    CString text = getAttrString(attrName);
    if (text.isEmpty()) {
        *result = nullptr;
        if (!required)
            return nullptr;
        return makeError(nullptr, kLocByAttrEmpty, fullName,
                         "@tmbstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be empty.",
                         attrName);
    }
    CObject* found = findObject(text);
    // A name that is set but leads nowhere is an error even when the attribute is not required;
    // required decides only about an empty one. In this case the caller's result is left as it
    // was.
    if (!found)
        return makeError(nullptr, kLocByAttrFind, fullName,
                         "@tmbstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to a non-existent "
                         "object '%2' ('%3')",
                         attrName, text, getFullPath(text));
    *result = found;
    return nullptr;
}

} // namespace tmb

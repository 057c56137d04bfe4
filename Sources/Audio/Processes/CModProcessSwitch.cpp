/*
 * Runs a serial chain of child processes picked by a rounded index parameter. The definition
 * parses its process list into a map from index to child definition; update() looks the index up
 * there and rebuilds the chain when the index or count changes. The children are linked from the
 * switch's input through one another to its output, so process() only has to take in each step and
 * run them in chain order. The switch owns its children, and they are unlinked before a rebuild
 * deletes them.
 */
#include "Audio/Processes/CModProcessSwitch.h"

#include "Audio/CAudioGraphAudit.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/Processes/CModProcessSwitch";
constexpr CErrorLocation kLocInit{kFile, 173};
constexpr CErrorLocation kLocNoIndex{kFile, 192};
constexpr CErrorLocation kLocIndexError{kFile, 202};
constexpr CErrorLocation kLocIndexDupe{kFile, 209};
constexpr CErrorLocation kLocPath{kFile, 230};

// Rounds halves away from zero (2.5 gives 3) and clamps before the cast, since casting an
// out-of-range double is undefined. The negated comparisons also catch NaN, which ends up as
// INT32_MIN. A missing binding reads as 0.
int32_t roundedValue(const CAudioProcessBase* p, const ParamBinding* b)
{
    if (!b)
        return 0;
    const double v = p->getParamValue(*b, 0.0);
    const double r = roundHalfAway(v);
    if (!(r > -2147483648.0) || !(r < 2147483647.0))
        return r > 0 ? INT32_MAX : INT32_MIN;
    return (int32_t)r;
}
} // namespace

// Parses items parted by ';', each an index, ':', a path and optionally '=' with a child name:
// "3:a/b=eq" gives index 3, path "a/b" and name "eq". The first bad item ends the parse with an
// error that names its position, counted from 0.
CError* CModProcessSwitchDef::initChilds()
{
    if (CError* err = CAudioProcessDefBase::initChilds())
        return makeError(err, kLocInit, getFullName(), emptyString);
    defChildName = getAttrString(CString("def-child-name"));
    defIndex = getAttrInt(CString("def-index"));
    isAllpassBank = getAttrBool(CString("is-allpass-bank"));
    CStringArray items;
    splitList(getAttrString(CString("process-list")), ';', items);
    for (int32_t i = 0; i < items.getCount(); ++i) {
        const CString& item = items.get(i);
        const CString number = CString::fromInt(i);
        const int32_t colon = item.findChar(':', 0);
        if (colon < 0)
            return makeError(nullptr, kLocNoIndex, getFullName(),
                             CString("@tmbstr_CModProcessSwitchDef_init_NoIndex No index delimiter ':' found in item "
                                     "#%1."),
                             number);
        const CString indexText = item.substring(0, colon);
        bool ok = false;
        const int32_t index = indexText.toInt(0, &ok);
        if (!ok || index < 0)
            return makeError(nullptr, kLocIndexError, getFullName(),
                             CString("@tmbstr_CModProcessSwitchDef_init_IndexError Invalid index value '%1' in item "
                                     "#%2."),
                             indexText, number);
        // Must come before findOrInsert, which would hand back the earlier entry and let this item
        // overwrite it.
        if (entries.find(index))
            return makeError(nullptr, kLocIndexDupe, getFullName(),
                             CString("@tmbstr_CModProcessSwitchDef_init_IndexDupeError Duplicate index value '%1' "
                                     "used in item #%2."),
                             indexText, number);
        SwitchEntry& entry = entries.findOrInsert(index)->value;
        CString path = item.substring(colon + 1, -1);
        const int32_t eq = path.findChar('=', 0);
        if (eq >= 0) {
            entry.childName = path.substring(eq + 1, -1);
            path = path.substring(0, eq);
        }
        // Also covers an item that ends in '=' with no name after it.
        if (entry.childName.isEmpty())
            entry.childName = defChildName;
        if (CError* err = findObjectChecked(&entry.childDef, path))
            return makeError(err, kLocPath, getFullName(), emptyString);
    }
    return nullptr;
}

CAudioProcessBase* CModProcessSwitchDef::createProcess() { return new CModProcessSwitch(); }

CObject* CModProcessSwitchDef::create(CClassInfo* info) { return createObjectOf<CModProcessSwitchDef>(info); }

CModProcessSwitch::~CModProcessSwitch()
{
    for (int32_t i = children.getCount() - 1; i >= 0; --i)
        delete children[i];
    children.releaseStorage();
}

void CModProcessSwitch::regParams()
{
    bindParam(0, indexBinding, &indexChanged);
    bindParam(1, countBinding, &countChanged);
}

void CModProcessSwitch::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* c : children)
        c->reset();
}

void CModProcessSwitch::disconnectAll()
{
    for (CAudioProcessBase* c : children)
        c->disconnectAll();
    CAudioProcessBase::disconnectAll();
}

// Undoes the links that update() made, then deletes the children from last to first. The early
// return guards children[0] and children[n - 1]; emptying the array leaves it ready for update()
// to append to.
void CModProcessSwitch::tearDown()
{
    const int32_t n = children.getCount();
    if (n == 0)
        return;
    unlinkInputFromChild(0, children[0], 0);
    for (int32_t i = 0; i + 1 < n; ++i)
        children[i]->disconnectFrom(children[i + 1], 0, 0);
    unlinkChildFromOutput(children[n - 1]);
    for (CAudioProcessBase* c : children)
        c->disconnectAll();
    for (int32_t i = n - 1; i >= 0; --i)
        delete children[i];
    children.resize(0);
}

void CModProcessSwitch::update()
{
    if (indexChanged == 0 && countChanged == 0)
        return;
    const int32_t index = roundedValue(this, indexBinding);
    const int32_t count = roundedValue(this, countBinding);
    // Parameter movement that rounds to the same values keeps the running chain: an index going
    // from 2.1 to 2.4 stays 2.
    if (index == curIndex && count == curCount)
        return;
    // Stored before the early returns below, so a choice that yields no chain is not tried again
    // until a rounded value changes.
    curIndex = index;
    curCount = count;
    tearDown();
    auto* d = static_cast<CModProcessSwitchDef*>(def);
    // An index without an entry falls back to the default index; if that has none either, the
    // switch stays without children.
    auto* node = d->entries.find(index);
    if (!node)
        node = d->entries.find(d->defIndex);
    if (!node || !node->value.childDef)
        return;
    // An all-pass bank makes one copy for each element after its own: count 5 at element 1 gives 3
    // copies, for elements 2, 3 and 4. The last element gets 0 copies and so no chain. Otherwise
    // there is a single copy at the switch's own element.
    const int32_t copies = d->isAllpassBank ? count - element - 1 : 1;
    const int32_t offset = d->isAllpassBank ? 1 : 0;
    if (copies < 1)
        return;
    childName = *name;
    if (!node->value.childName.isEmpty()) {
        childName.append(CString("."));
        childName.append(node->value.childName);
    }
    for (int32_t k = 0; k < copies; ++k) {
        CAudioProcessBase* child = nullptr;
        if (CError* err = node->value.childDef->createProcess(&child, childName, env, streamTime, group,
                                                              element + offset + k, false, isGroupBound, false)) {
            logError(err);
            err->destroyAndDelete();
        }
        // A copy without a process does not enter the chain.
        if (child)
            children.append(child);
    }
    // Counted afresh because fewer children than copies may have been created.
    const int32_t n = children.getCount();
    if (n == 0)
        return;
    linkInputToChild(0, children[0], 0);
    for (int32_t i = 0; i + 1 < n; ++i)
        children[i]->connectTo(children[i + 1], 0, 0);
    linkChildToOutput(children[n - 1]);
}

void CModProcessSwitch::process()
{
    while (gatherInputs()) {
        streamTime += stepFrames / sampleRate;
        const bool allUsed = consumeInputs();
        // Array order is chain order, so each child runs after the one that feeds it.
        for (CAudioProcessBase* c : children)
            c->process();
        if (allUsed)
            return;
    }
}

// Steps two switches together so that children at the same chain position can be processed as
// pairs. This needs lockstep, a twin of the same class and equal child counts; otherwise the base
// class handles the pair.
void CModProcessSwitch::processBeside(CAudioProcessBase* twin)
{
    auto* b = dynamic_cast<CModProcessSwitch*>(twin);
    if (!lockstep || !b || b->children.getCount() != children.getCount()) {
        CAudioProcessBase::processBeside(twin);
        return;
    }
    bool moreA = gatherInputs(), moreB = b->gatherInputs();
    while (moreA || moreB) {
        bool usedA = true, usedB = true;
        if (moreA) {
            streamTime += stepFrames / sampleRate;
            usedA = consumeInputs();
        }
        if (moreB) {
            b->streamTime += b->stepFrames / b->sampleRate;
            usedB = b->consumeInputs();
        }
        // Pairing needs a step on both sides. Once one side has run out, the other runs its
        // children alone.
        if (moreA && moreB && b->children.getCount() == children.getCount()) {
            for (int32_t i = 0; i < children.getCount(); ++i)
                children[i]->processBeside(b->children[i]);
        } else {
            if (moreA)
                for (CAudioProcessBase* c : children)
                    c->process();
            if (moreB)
                for (CAudioProcessBase* c : b->children)
                    c->process();
        }
        // A side that has used up its input, or failed to gather, stays finished: the
        // short-circuit keeps gatherInputs from being called on it again.
        moreA = moreA && !usedA && gatherInputs();
        moreB = moreB && !usedB && b->gatherInputs();
    }
}

void CModProcessSwitch::auditOwned(CSlotAudit& audit) const
{
    for (const CAudioProcessBase* c : children)
        audit.addProcess(c);
}

} // namespace tmb

/*
 * Gives a view named states, event commands and timed changes. Setting or unsetting a state
 * recomputes a whole attribute set from recorded base values plus the active states. Opacity,
 * width and height then go to animation records, colour and image texts go to a cross-fade layer,
 * and the rest is set at once. Running animations and fades are stepped by the window's "render"
 * event through the "timer" command; when both have stopped, the "state-ready" commands run.
 * Commands and attribute changes may release the view or edit its command lists, so code that goes
 * on afterwards relies on guards, copied names and fresh lookups.
 */
#include "UI/CViewBaseState.h"

#include "Core/CClassInfo.h"
#include "Core/CSharedAttribute.h"
#include "Core/CStringArray.h"
#include "UI/SharedSettingStore.h"
#include "UI/UIClock.h"

#include <cmath>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CViewBaseState";
constexpr CErrorLocation kLocSetState{"/libtmb/Sources/UI/Controls/../CViewBaseState", 103};
constexpr CErrorLocation kLocTimer{"/libtmb/Sources/UI/Controls/../CViewBaseState", 112};
constexpr CErrorLocation kLocUnsetState{"/libtmb/Sources/UI/Controls/../CViewBaseState", 122};

// Compares pointers without reading the entry, so it may be asked about an entry that has been
// released meanwhile. The list is looked up by name because removeCommand deletes it when its last
// entry goes.
bool listHolds(const CNameMap<ViewCommandList*>& commands, const CString& eventName, CObject* entry)
{
    auto* node = commands.find(eventName);
    if (!node)
        return false;
    for (CObject* e : *node->value)
        if (e == entry)
            return true;
    return false;
}

// Text that does not parse as a decimal counts as 0, so an empty attribute animates from 0.
double numberOf(const CString& text)
{
    double v = 0.0;
    if (!CAttrValue::parseDecimalText(text, v))
        v = 0.0;
    return v;
}

bool endsWithPercent(const CString& text)
{
    return text.matchWildcard(CString("*%"));
}

} // namespace

CViewBaseState::~CViewBaseState()
{
    // The lists were allocated by addCommand and are deleted here; the entries in them are not.
    for (auto& node : commands)
        delete node.value;
    commands.clear();
}

// ---- initialisation and commands --------------------------------------------------------

CError* CViewBaseState::init()
{
    if (CError* err = CViewBasePlacement::init())
        return makeError(err, kPath, 15, fullName, emptyString);
    colorState = getAttrString("color-state");
    imageSetRange = getAttrString("image-set-range");
    // All three layers start out equal. Equal state names in morphCurrent and morphNext are the
    // sign that no fade is running, so the first startMorph can begin at once.
    morphCurrent = ViewMorphLayer{initialStateNames, colorState, imageSetRange};
    morphNext = morphCurrent;
    morphAfter = morphCurrent;
    return nullptr;
}

CError* CViewBaseState::initChilds()
{
    if (CError* err = CObject::initChilds())
        return makeError(err, kPath, 30, fullName, emptyString);
    // States set before this stage were merely recorded, since applyStates returns early then;
    // this call brings them into effect.
    if (CError* err = applyStates(false))
        return makeError(err, kPath, 32, fullName, emptyString);
    return nullptr;
}

CError* CViewBaseState::onSetState(CEventParams& params)
{
    // A missing "state" parameter gives empty text, which changeStates ignores without an error.
    CAttrValue* v = params.findValue("state");
    CString names = v ? v->getString() : emptyString;
    // Copied first, because the state change may run commands that release the view, and the error
    // path still needs the name.
    CString name = fullName;
    if (CError* err = setState(names, false))
        return makeError(err, kPath, 169, name, emptyString);
    return nullptr;
}

CError* CViewBaseState::onUnsetState(CEventParams& params)
{
    CAttrValue* v = params.findValue("state");
    CString names = v ? v->getString() : emptyString;
    CString name = fullName;
    if (CError* err = unsetState(names, false))
        return makeError(err, kPath, 202, name, emptyString);
    return nullptr;
}

void CViewBaseState::registerAttrs(CClassInfo& info)
{
    CViewBasePlacement::registerAttrs(info);
    TMB_COMMAND(info, CViewBaseState, "set-state", onSetState, kLocSetState);
    TMB_COMMAND(info, CViewBaseState, "timer", onTimer, kLocTimer);
    TMB_COMMAND(info, CViewBaseState, "unset-state", onUnsetState, kLocUnsetState);
}

// ---- command entries -----------------------------------------------------------------

void CViewBaseState::addCommand(const CString& eventName, CObject* command)
{
    // A list is created with its first entry. Adding the same command twice for one event leaves
    // one entry, so it runs once per event.
    auto* node = commands.findOrInsert(eventName);
    if (!node->value)
        node->value = new ViewCommandList();
    for (CObject* e : *node->value)
        if (e == command)
            return;
    node->value->append(command);
}

void CViewBaseState::removeCommand(const CString& eventName, CObject* command)
{
    auto* node = commands.find(eventName);
    if (!node)
        return;
    ViewCommandList* list = node->value;
    for (int32_t i = 0; i < list->getCount(); ++i)
        if ((*list)[i] == command) {
            list->remove(i);
            break;
        }
    // An empty list is removed together with its node, so a name found in the map has at least one
    // entry. runCommand looks the node up again after an entry has run for this reason.
    if (list->getCount() == 0) {
        delete list;
        commands.erase(node);
    }
}

CError* CViewBaseState::runCommand(const CString& eventName, CEventParams* incoming)
{
    if (!commands.find(eventName))
        return nullptr;
    // The list is not copied: it is looked up again after every entry, and an
    // entry that removed itself leaves the next one at its index.
    CString event = eventName;
    int32_t i = 0;
    for (;;) {
        auto* node = commands.find(event);
        if (!node || i >= node->value->getCount())
            return nullptr;
        CObject* entry = (*node->value)[i];
        bool alive = true;
        CError* err = runEntry(entry, event, incoming, alive);
        if (!alive || err)
            return err; // a released view is not touched again
        // The index moves on only if the entry is still in its place. With entries A, B, C, when A
        // removes itself B moves to index 0 and i stays 0; when A stays, i becomes 1 and B is
        // next.
        node = commands.find(event);
        if (node && i < node->value->getCount() && (*node->value)[i] == entry)
            ++i;
    }
}

// Carries out one entry in a fixed order: conditions, run-event, set-state, unset-state,
// toggle-state, set-attr, toggle-attr, reset-shared-attr. After a step that may run foreign code
// it stops if the view is gone or the entry is no longer listed. The caller must look at viewAlive
// before touching the view again, also when an error is returned.
CError* CViewBaseState::runEntry(CObject* entry, const CString& eventName, CEventParams* incoming, bool& viewAlive)
{
    CViewGuard guard(this);
    CString name = fullName;
    // Everything the entry says is read before anything runs: an event it
    // runs may release the entry (or the view).
    CString c = entry->getAttrString("condition-state-set");
    CString u = entry->getAttrString("condition-state-unset");
    // An entry with either condition is skipped as a whole while a fade or an animation runs, even
    // if its states would match. Entries without conditions run at such times too.
    if (!c.isEmpty() || !u.isEmpty()) {
        if (isMorphing || isAnimating)
            return nullptr;
        if (!c.isEmpty() && !isStateSet(c))
            return nullptr;
        if (!u.isEmpty() && isStateSet(u))
            return nullptr;
    }
    CString runEventName = entry->getAttrString("run-event");
    CString targets = entry->getAttrString("run-event-target");
    CString paramsPath = entry->getAttrString("run-event-params");
    CString forward = entry->getAttrString("run-event-forward-params");
    bool bridged = entry->getAttrBool("is-run-event-bridged");
    CString setStates = entry->getAttrString("set-state");
    CString unsetStates = entry->getAttrString("unset-state");
    CString toggle = entry->getAttrString("toggle-state");
    CString stateTarget = entry->getAttrString("state-target");
    CString setAttrName = entry->getAttrString("set-attr");
    CString setAttrTarget = entry->getAttrString("set-attr-target");
    CString setAttrValue = entry->getAttrString("set-attr-value");
    CString toggleAttr = entry->getAttrString("toggle-attr");
    CString toggleAttrTarget = entry->getAttrString("toggle-attr-target");
    CString resetShared = entry->getAttrString("reset-shared-attr");
    // The order matters: commands belongs to the view and may be read only once the guard has
    // shown that the view still exists.
    auto gone = [&] {
        viewAlive = guard.alive();
        return !viewAlive || !listHolds(commands, eventName, entry);
    };

    if (!runEventName.isEmpty()) {
        CStringArray paths;
        targets.split(paths, ' ', true);
        for (int32_t t = 0; t < paths.getCount(); ++t) {
            CString path = paths.get(t);
            // Resolved inside the loop, since the event run on the previous target may have
            // changed the object tree.
            CObject* target = findObject(path);
            // Built anew for each target, so that changes a handler makes to its parameters do not
            // reach the next target.
            CEventParams params;
            // This path is resolved from the entry, while the target paths are resolved from the
            // view.
            if (CObject* paramObject = paramsPath.isEmpty() ? nullptr : entry->findObject(paramsPath)) {
                for (int32_t k = 0; k < paramObject->getChildCount(); ++k) {
                    CObject* child = paramObject->getChild(k);
                    if (!child->tag.equals("ui:param-data"))
                        return makeError(
                            nullptr, kPath, 315, name,
                            "@tmbstr_CViewBaseState_runCommand_NoParamData Unexpected tag '%1', expected <param>.",
                            child->tag);
                    params.at(child->getAttrString("attr")).setString(child->getAttrString("value"));
                }
                const CString& popupTag = paramObject->getAttrString("popup-tag");
                if (!popupTag.isEmpty())
                    params.at("popup-tag").setString(popupTag);
            }
            // Forwarded values are written last and so replace parameters of the same name from
            // the parameter object. Names that the incoming event lacks are passed over.
            if (!forward.isEmpty() && incoming) {
                CStringArray names;
                forward.split(names, ' ', true);
                for (int32_t k = 0; k < names.getCount(); ++k)
                    if (CAttrValue* v = incoming->findValue(names.get(k)))
                        params.at(names.get(k)) = *v;
            }
            // A missing target is logged and the remaining targets still get the event; it does
            // not fail the command.
            if (!target) {
                logMessage(name, "Target not found: '%s' (command %s)", logArg(path), logArg(eventName));
                continue;
            }
            if (bridged) {
                CObject::notifyListeners(target, name, runEventName, params);
            } else if (CError* err = target->runEvent(runEventName, params)) {
                // Recorded before returning, because the failed event may still have released the
                // view and runCommand's callers work with the result.
                viewAlive = guard.alive();
                return makeError(err, kPath, 369, name, emptyString);
            }
            if (gone())
                return nullptr;
        }
    }
    // Looked up again for each kind of change, as the previous one may have released or replaced
    // the target.
    auto stateView = [&]() { return dynamic_cast<CViewBaseState*>(findObject(stateTarget)); };
    struct StateKind {
        const CString& names;
        int32_t line;
        int kind;
    } kinds[] = {{setStates, 391, 0}, {unsetStates, 406, 1}, {toggle, 421, 2}};
    // The kinds run in the order set, unset, toggle. A name given in both set-state and
    // unset-state therefore ends up unset.
    for (const StateKind& k : kinds) {
        if (k.names.isEmpty())
            continue;
        // Without a state-target, or with one that is not a view with states, the state changes
        // are skipped silently. They do not fall back to this view, unlike set-attr and
        // toggle-attr below.
        CViewBaseState* view = stateTarget.isEmpty() ? nullptr : stateView();
        if (!view)
            continue;
        CError* err = k.kind == 0 ? view->setState(k.names, false)
                                  : k.kind == 1 ? view->unsetState(k.names, false) : view->toggleState(k.names, false);
        if (err) {
            viewAlive = guard.alive();
            return makeError(err, kPath, k.line, name, emptyString);
        }
        if (gone())
            return nullptr;
    }
    if (!setAttrName.isEmpty()) {
        CObject* target = setAttrTarget.isEmpty() ? nullptr : findObject(setAttrTarget);
        if (!target)
            target = this;
        if (CError* err = target->setAttr(setAttrName, setAttrValue, true)) {
            viewAlive = guard.alive();
            return makeError(err, kPath, 437, name, emptyString);
        }
        if (gone())
            return nullptr;
    }
    if (!toggleAttr.isEmpty()) {
        CObject* target = toggleAttrTarget.isEmpty() ? nullptr : findObject(toggleAttrTarget);
        if (!target)
            target = this;
        // The current value is read as a boolean and its opposite is written as 1 or 0.
        bool b = target->getAttrBool(toggleAttr);
        if (CError* err = target->setAttrInt(toggleAttr, b ? 0 : 1, true)) {
            viewAlive = guard.alive();
            return makeError(err, kPath, 456, name, emptyString);
        }
        if (gone())
            return nullptr;
    }
    if (!resetShared.isEmpty())
        if (auto* shared = dynamic_cast<CSharedAttribute*>(findObject(resetShared))) {
            CString def = shared->getAttrString("def-value");
            storeSharedSetting(*this, *shared, def);
        }
    viewAlive = guard.alive();
    return nullptr;
}

// ---- named states -----------------------------------------------------------------------

CError* CViewBaseState::registerViewState(const CString& name, CObject* state)
{
    // A second registration under the same name replaces the first object.
    states.findOrInsert(name)->value = state;
    CAttrValueMap list;
    if (CError* err = addViewState(state, list))
        return makeError(err, kPath, 54, fullName, emptyString);
    // Records the view's present value of each attribute the state names, plus its own duration
    // and morph-duration, as what to return to when the state is unset. Registration must
    // therefore come before a state has altered those attributes.
    for (auto& node : list)
        baseValues.at(node.key).setString(getAttrString(node.key));
    return nullptr;
}

// The base values stay, and a name that is still active stays active; applyStates then finds no
// object for it and takes no attributes from it.
void CViewBaseState::unregisterViewState(const CString& name)
{
    if (auto* node = states.find(name))
        states.erase(node);
}

// Collects what a state sets: the attributes listed in its state-attrs, and its two timings. A
// state-attrs of "opacity width" yields four keys: duration, morph-duration, opacity and width. An
// empty list is an error.
CError* CViewBaseState::addViewState(CObject* state, CAttrValueMap& out)
{
    out.clear();
    CStringArray pieces;
    state->getAttrString("state-attrs").split(pieces, ' ', false);
    if (pieces.getCount() == 0)
        return makeError(nullptr, kPath, 605, fullName,
                         "@tmbstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is empty in %1",
                         state->getFullName());
    out.at("duration").setDouble(state->getAttrDouble("duration"));
    out.at("morph-duration").setDouble(state->getAttrDouble("morph-duration"));
    // These names describe the state itself. If one were listed, applyStates would write it to the
    // view; state-name, for example, would be set there like an ordinary attribute.
    static const char* const kReserved[] = {"full-name", "state-attrs", "state-name", "duration", "morph-duration"};
    for (int32_t i = 0; i < pieces.getCount(); ++i) {
        const CString& piece = pieces.get(i);
        for (const char* r : kReserved)
            if (piece.equals(r))
                return makeError(nullptr, kPath, 624, fullName,
                                 "@tmbstr_CViewBaseState_addViewState_ReservedStateName Reserved attribute name "
                                 "specified in state-attrs in %1",
                                 state->getFullName());
        out.at(piece).setString(state->getAttrString(piece));
    }
    return nullptr;
}

// Shared by setState and unsetState. All names are entered or removed first and the states applied
// once, so "a b" causes one recomputation. Names without a registered state are accepted as well.
// Empty text does nothing, not even a reapply.
CError* CViewBaseState::changeStates(const CString& names, bool set, bool immediate, int32_t line)
{
    if (names.isEmpty())
        return nullptr;
    CStringArray pieces;
    names.split(pieces, ' ', true);
    for (int32_t i = 0; i < pieces.getCount(); ++i) {
        if (set)
            activeStates.findOrInsert(pieces.get(i))->value = true;
        else if (auto* node = activeStates.find(pieces.get(i)))
            activeStates.erase(node);
    }
    CString name = fullName;
    if (CError* err = applyStates(immediate))
        return makeError(err, kPath, line, name, emptyString);
    return nullptr;
}

CError* CViewBaseState::setState(const CString& names, bool immediate)
{
    return changeStates(names, true, immediate, 112);
}

CError* CViewBaseState::unsetState(const CString& names, bool immediate)
{
    return changeStates(names, false, immediate, 160);
}

CError* CViewBaseState::toggleState(const CString& name, bool immediate)
{
    if (name.isEmpty())
        return nullptr;
    CString self = fullName;
    // One answer decides for the whole text, so several names are switched together in the same
    // direction.
    if (isStateSet(name)) {
        if (CError* err = unsetState(name, immediate))
            return makeError(err, kPath, 133, self, emptyString);
    } else if (CError* err = setState(name, immediate)) {
        return makeError(err, kPath, 129, self, emptyString);
    }
    return nullptr;
}

CError* CViewBaseState::applyStates(bool immediate)
{
    // Before this stage the names are just kept in activeStates; initChilds applies them later.
    if (state < ObjectStateChilds)
        return nullptr;
    // Starts from the base values, which hold the attributes named by registered states. That is
    // how unsetting works: with a base opacity of 1 and a state that gives 0.5, removing the state
    // leaves 1 in the composed set, and 1 is applied again.
    CAttrValueMap composed;
    composed.assign(baseValues);
    double duration = baseValues.at("duration").getDouble(0.0);
    double morph = baseValues.at("morph-duration").getDouble(0.0);
    CString names;
    CAttrValueMap attrs;
    // States are laid over the base in the map's order, and a later one replaces plain attributes
    // of an earlier one. The timings come from the last active state that has an object, or from
    // the view itself if there is none.
    for (auto& active : activeStates) {
        if (!names.isEmpty())
            names.append(" ");
        names.append(active.key);
        auto* stateNode = states.find(active.key);
        if (!stateNode)
            continue;
        CObject* stateObject = stateNode->value;
        if (CError* err = addViewState(stateObject, attrs))
            return makeError(err, kPath, 675, fullName, emptyString);
        duration = stateObject->getAttrDouble("duration");
        morph = stateObject->getAttrDouble("morph-duration");
        for (auto& a : attrs) {
            // The timings live in the two locals only. Copied into the composed set, they would be
            // written over the view's own duration attributes below.
            if (a.key.equals("duration") || a.key.equals("morph-duration"))
                continue;
            if (a.key.equals("color-state")) {
                CString text = a.value.getString();
                CAttrValue& slot = composed.at(a.key);
                // Colour texts add up across states, and a leading slash discards what came
                // before. From the base "a", a state with "b" gives "ab", and a following one with
                // "/c" gives "c".
                if (!text.isEmpty() && text.charAt(0) == '/') {
                    slot.setString(text.substring(1, -1));
                } else {
                    CString joined = slot.getString();
                    joined.append(text);
                    slot.setString(joined);
                }
                continue;
            }
            composed.at(a.key) = a.value;
        }
    }
    double d = immediate ? 0.0 : duration;
    double md = immediate ? 0.0 : morph;
    // Begins as a copy of the layer now shown, so a colour or image text that no registered state
    // names keeps its current value.
    ViewMorphLayer layer = morphCurrent;
    layer.stateNames = names;
    bool crossFade = false;
    CString self = fullName;
    CViewGuard guard(this);
    for (auto& node : composed) {
        if (!guard.alive())
            return nullptr; // released by one of its own attribute changes
        CString text = node.value.getString();
        CError* err = nullptr;
        int32_t line = 0;
        // Colour and image range belong to one layer, so they are collected here and a single fade
        // starts after the loop.
        if (node.key.equals("color-state")) {
            layer.colorState = text;
            crossFade = true;
        } else if (node.key.equals("image-set-range")) {
            layer.imageSetRange = text;
            crossFade = true;
        } else if (node.key.equals("opacity")) {
            err = animateAttr(opacityAnimation, node.key, text, d), line = 736;
        } else if (node.key.equals("width")) {
            err = animateAttr(widthAnimation, node.key, text, d), line = 742;
        } else if (node.key.equals("height")) {
            err = animateAttr(heightAnimation, node.key, text, d), line = 748;
        } else {
            // Other attributes have no animation record and change at once, whatever the duration.
            err = setAttr(node.key, text, true), line = 758;
        }
        if (err)
            return makeError(err, kPath, line, self, emptyString);
    }
    if (crossFade)
        if (CError* err = startMorph(layer, md))
            return makeError(err, kPath, 764, self, emptyString);
    return nullptr;
}

// ---- animations and cross-fades -------------------------------------------------------

double CViewBaseState::ease(double now, double start, double end)
{
    // An empty or negative span counts as finished, which also avoids a division by zero.
    if (end - start <= 0.0)
        return 1.0;
    double p = std::min(1.0, std::max(0.0, (now - start) / (end - start)));
    // A sine curve, slow at both ends: p = 0 gives 0, 0.25 gives about 0.146, 0.5 gives 0.5 and 1
    // gives 1.
    return 0.5 * (1.0 + std::sin(M_PI * p - M_PI / 2.0));
}

CError* CViewBaseState::animateAttr(ViewAttrAnimation& r, const CString& attrName, const CString& target,
                                    double duration)
{
    double now = UIClock;
    r.attrName = attrName;
    r.isDone = false;
    r.startTime = now;
    r.endTime = now + duration;
    // Starts from the attribute's present value, so a new target given in the middle of an
    // animation continues from where the view stands.
    CString q = getAttrString(attrName);
    CString t = target;
    r.isPercent = endsWithPercent(q);
    r.isTargetPercent = endsWithPercent(t);
    if (r.isPercent)
        q = q.substring(0, q.getLength() - 1);
    if (r.isTargetPercent)
        t = t.substring(0, t.getLength() - 1);
    r.fromValue = numberOf(q);
    r.toValue = numberOf(t);
    // A number and a percentage cannot be interpolated. Going from "120" to "50%" sets both ends
    // to 50 percent, so the new value is there from the first step.
    if (r.isPercent != r.isTargetPercent) {
        r.fromValue = r.toValue;
        r.isPercent = r.isTargetPercent;
    }
    CViewGuard guard(this);
    CString self = fullName;
    // Writes the first value right away instead of waiting for a render pass. It steps all three
    // records, so isAnimating afterwards covers animations started earlier too.
    if (CError* err = stepAnimations())
        return makeError(err, kPath, 850, self, emptyString);
    if (!guard.alive())
        return nullptr;
    if (isAnimating) {
        listenForRender();
        return nullptr;
    }
    // Nothing is left to step and no listening is requested here, so the "state-ready" commands
    // are run directly.
    bool alive = true;
    if (CError* err = runStateReady(alive))
        return makeError(err, kPath, 859, self, emptyString);
    return nullptr;
}

CError* CViewBaseState::stepAnimations()
{
    // Recomputed on each call: it ends up true if at least one of the three records is still
    // running.
    isAnimating = false;
    ViewAttrAnimation* records[] = {&opacityAnimation, &widthAnimation, &heightAnimation};
    const int32_t lines[] = {580, 583, 586};
    for (int32_t i = 0; i < 3; ++i) {
        bool running = false;
        CString self = fullName;
        if (CError* err = stepAnimation(*records[i], running))
            return makeError(err, kPath, lines[i], self, emptyString);
        if (running)
            isAnimating = true;
    }
    return nullptr;
}

CError* CViewBaseState::stepAnimation(ViewAttrAnimation& r, bool& running)
{
    if (r.isDone)
        return nullptr;
    double now = UIClock;
    // From 0 to 100 between times 10 and 12, time 10.5 gives p = 0.25 and a value of about 14.6,
    // and time 11 gives 50. Without a duration the target is taken directly.
    double v = r.endTime - r.startTime <= 0.0 ? r.toValue
                                               : r.fromValue + (r.toValue - r.fromValue) * ease(now, r.startTime, r.endTime);
    // The comparison is strict, so a record whose end time equals the clock still counts as
    // running. A zero duration thus writes the target now and is marked done by a step at a later
    // clock time.
    if (now > r.endTime) {
        r.value = r.toValue;
        r.isDone = true;
    } else {
        r.value = std::min(r.toValue, v);
        running = true;
    }
    CString self = fullName;
    // A percentage is written back as text with its sign, so that the next read of the attribute
    // sees the same unit.
    if (r.isPercent) {
        CString text = CString::fromDouble(r.value, 4);
        text.append("%");
        if (CError* err = setAttr(r.attrName, text, true))
            return makeError(err, kPath, 562, self, emptyString);
    } else if (CError* err = setAttrDouble(r.attrName, r.value, true)) {
        return makeError(err, kPath, 567, self, emptyString);
    }
    return nullptr;
}

void CViewBaseState::stepMorph()
{
    // Layers are compared by their state names alone; equal names mean there is nothing to fade.
    if (morphCurrent.stateNames == morphNext.stateNames) {
        isMorphing = false;
        return;
    }
    double now = UIClock;
    morphProgress = ease(now, morphStart, morphEnd);
    // The fade is taken as complete slightly early: the eased value passes 0.95 at about 86
    // percent of the duration. The queued layer then moves up with a fresh time span. If it equals
    // the one just reached, the next step finds equal names and clears isMorphing.
    if (morphProgress > 0.95) {
        morphCurrent = morphNext;
        morphNext = morphAfter;
        morphStart = now;
        morphProgress = 0.0;
        morphEnd = now + morphDuration;
    }
}

CError* CViewBaseState::startMorph(const ViewMorphLayer& layer, double duration)
{
    double now = UIClock;
    // While a fade runs its target is left alone and the new layer waits in morphAfter, where a
    // later request replaces it. If C and then D are requested during a fade from A to B, the view
    // goes from B to D and C is not shown.
    if (morphCurrent.stateNames == morphNext.stateNames) {
        morphNext = layer;
        morphStart = now;
        morphEnd = now + duration;
    }
    morphAfter = layer;
    // Applies to the fade that stepMorph starts from the queue; a fade already running keeps its
    // end time.
    morphDuration = duration;
    isMorphing = true;
    stepMorph();
    invalidate();
    // Still set even for a zero duration, since the step that reaches the target does not clear
    // it; the next render pass does. It is clear here if the new layer has the same state names as
    // the current one, and "state-ready" then runs at once.
    if (isMorphing) {
        listenForRender();
        return nullptr;
    }
    bool alive = true;
    CString self = fullName;
    if (CError* err = runStateReady(alive))
        return makeError(err, kPath, 799, self, emptyString);
    return nullptr;
}

// Runs on each "render" event while the view listens. "state-ready" waits until both the fade and
// the animations have ended, so it does not run between the two.
CError* CViewBaseState::onTimer()
{
    CViewGuard guard(this);
    CString self = fullName;
    if (isMorphing) {
        stepMorph();
        invalidate();
    }
    if (isAnimating) {
        if (CError* err = stepAnimations())
            return makeError(err, kPath, 184, self, emptyString);
        if (!guard.alive())
            return nullptr;
    }
    if (isMorphing || isAnimating)
        return nullptr;
    // The listening stops before the "state-ready" commands run, so that an
    // animation they start keeps the listening it asks for.
    stopListeningForRender();
    bool alive = true;
    if (CError* err = runStateReady(alive)) {
        // If the failed commands started a new transition, that one has already asked for its own
        // listening.
        if (alive && !isMorphing && !isAnimating)
            listenForRender(); // stepped again at the next pass, as before
        return makeError(err, kPath, 189, self, emptyString);
    }
    return nullptr;
}

// Reports through alive whether the view survived, because runCommand also returns null when an
// entry released it. The callers here are members of that view and must check alive before using
// their fields.
CError* CViewBaseState::runStateReady(bool& alive)
{
    CViewGuard guard(this);
    CError* err = runCommand("state-ready", nullptr);
    alive = guard.alive();
    return err;
}

// Connects the window's "render" event to the "timer" command set up in registerAttrs. The
// window's path is read from the root view; without a root view or a path no listening starts and
// no error is reported.
void CViewBaseState::listenForRender()
{
    if (!rootView)
        return;
    const CString& window = rootView->getAttrString("window");
    if (window.isEmpty())
        return;
    listenObject(window, "render", "timer");
    isListeningForRender = true;
}

void CViewBaseState::stopListeningForRender()
{
    // Without a root view there is no window path to detach from, and isListeningForRender keeps
    // its value.
    if (!rootView)
        return;
    const CString& window = rootView->getAttrString("window");
    if (!window.isEmpty())
        unlistenObject(window, "render");
    isListeningForRender = false;
}

} // namespace tmb

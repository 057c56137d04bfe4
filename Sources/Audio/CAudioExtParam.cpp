/*
 * Links one element of an internal parameter to a host value between 0 and 1. init binds the
 * parameter and subscribes to its key at the collector; after that a host change enters through
 * setNormalizedValue, and a change from elsewhere arrives in onNotify and leaves as a deferred
 * host call. Both paths meet in the cached value, which filters out repeats and lets readers do
 * without the lock. Converter 0 of the parameter's description maps in both directions. The list
 * tracks the entries, and bindHost gives them their indexes and the bridge.
 */
#include "Audio/CAudioExtParam.h"

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {

constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/CAudioExtParam", 11};
constexpr CErrorLocation kLocInitCollector{"/libtmb/Sources/Audio/CAudioExtParam", 16};
constexpr CErrorLocation kLocInitName{"/libtmb/Sources/Audio/CAudioExtParam", 22};
constexpr CErrorLocation kLocInitElement{"/libtmb/Sources/Audio/CAudioExtParam", 27};

const char* const kMsgLongName =
    "@tmbstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is too long";
const char* const kMsgInvalidElement =
    "@tmbstr_CAudioExtParam_init_InvalidElement Externalized parameter '%1' names group %2, element %3, "
    "which no parameter holds.";

// The highest element a host parameter may stand for.
constexpr int32_t kMaxElement = 4095;

bool sameValue(double a, double b)
{
    return a == b && !std::isnan(a) && !std::isnan(b);
}

} // namespace

// ---- CAudioExtParam -------------------------------------------------------------

CAudioExtParam::~CAudioExtParam()
{
    // Ends the subscription even for an object on which done was never called.
    connect(nullptr, 0);
}

CObject* CAudioExtParam::create(CClassInfo* info)
{
    return createObjectOf<CAudioExtParam>(info);
}

CError* CAudioExtParam::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    cached.store(0.0, std::memory_order_relaxed);
    hostBridge = nullptr;
    if (CError* e = findObjectByAttr<CAudioParamCollector>(&paramCollector, CString("param-collector"), true))
        return makeError(e, kLocInitCollector, getFullName(), emptyString);
    extName = getAttrString(CString("ext-name"));
    if (extName.isEmpty() || extName.getLength() > kMaxNameLength)
        return makeError(nullptr, kLocInitName, getFullName(), CString(kMsgLongName), extName);
    elementIndex = getAttrInt(CString("element-index"));
    group = getAttrInt(CString("group"));
    // A group or an element no parameter can hold would index outside every
    // value list: refused.
    if (group < 0 || group >= CAudioParamFormat::kMaxGroups || elementIndex < 0 || elementIndex > kMaxElement)
        return makeError(nullptr, kLocInitElement, getFullName(), CString(kMsgInvalidElement), extName,
                         CString::fromInt(group), CString::fromInt(elementIndex));
    param = paramCollector->getParam(getAttrString(CString("param-name")));
    // Subscribing comes before the first read: a change made in between is then either seen by
    // that read or announced by a notice.
    connect(paramCollector, CAudioParamCollector::keyOf(param));
    CAudioParamLockHolder scope(param, nullptr);
    // Without a description there is no converter to normalise with, so the cached value stays 0
    // until a later notice finds one.
    if (param->isDefined()) {
        double x = currentNormalized();
        if (!sameValue(x, cached.load(std::memory_order_relaxed)))
            cached.store(x, std::memory_order_relaxed);
    }
    return nullptr;
}

void CAudioExtParam::done()
{
    connect(nullptr, 0);
    CObject::done();
}

void CAudioExtParam::setHostIndex(int32_t index)
{
    if (!param) {
        hostIndex = index;
        return;
    }
    CCriticalSectionLock hold(param->lock);
    hostIndex = index;
}

void CAudioExtParam::setHostBridge(CAudioExtParamHostBridge* bridge)
{
    // Before init there is no parameter and so no lock to take. Afterwards onNotify uses the
    // bridge and the index with the parameter's lock held, so both are changed under it.
    if (!param) {
        hostBridge = bridge;
        return;
    }
    CCriticalSectionLock hold(param->lock);
    hostBridge = bridge;
}

double CAudioExtParam::currentValue() const
{
    const double* v = param->getElementValues(group, elementIndex);
    return v ? *v : 0.0;
}

double CAudioExtParam::currentNormalized() const
{
    CAudioParamConverter* converter = param->info.getConverter(0);
    if (!converter)
        return 0.0;
    return converter->valueToNormalized(param->info, 0, currentValue());
}

double CAudioExtParam::defaultValue() const
{
    const double* v = param->values.getDefaultElement(elementIndex);
    return v ? *v : 0.0;
}

void CAudioExtParam::setNormalizedValue(double x)
{
    // NaN has to be caught before the clamp, since both of its comparisons would be false and let
    // it through.
    if (std::isnan(x) || !param)
        return;
    x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    CAudioParamLockHolder scope(param, nullptr);
    if (!param->isDefined())
        return;
    CAudioParamConverter* converter = param->info.getConverter(0);
    CAudioParamFormat format = param->getFormat();
    // Only numeric elements of one value stand for a host parameter.
    if (!converter || format.dataType != CAudioParamData::kTypeFloat || format.elementSize != 1)
        return;
    if (x == cached.load(std::memory_order_relaxed))
        return;
    // Stored before the parameter changes, so a notice caused by this call finds the new value
    // already cached. That matters for whole-parameter notices, which onNotify does not filter by
    // source.
    cached.store(x, std::memory_order_relaxed);
    double value = converter->normalizedToValue(param->info, 0, x);

    int32_t n = param->values.hasValues ? param->values.getElementCount(group) : 0;
    if (n < 0)
        n = 0;
    CAudioParamValueList values;
    CAudioParamChange change;
    change.group = group;
    change.isReplacing = false;
    change.originator = this;
    change.format = format;
    change.data = &param->values.data;
    // With n = 3 stored elements, index 1 replaces an element and index 3 appends one; both need
    // just the single value. Only an index above n leaves a gap.
    if (n >= elementIndex) {
        change.firstElement = elementIndex;
        change.count = 1;
        change.values = &value;
    } else {
        // The elements missing below the bound one are filled with defaults.
        int32_t count = elementIndex - n + 1;
        // With n = 2 and element 5 bound, count is 4: elements 2, 3 and 4 take their defaults and
        // element 5 the new value.
        values.setLength(count);
        for (int32_t k = 0; k < count - 1; ++k) {
            const double* d = param->values.getDefaultElement(n + k);
            values[k] = d ? *d : 0.0;
        }
        values[count - 1] = value;
        change.firstElement = n;
        change.count = count;
        change.values = values.begin();
    }
    // The change only points at the local value or list, so both must live until this call
    // returns.
    param->setValues(change, &scope, CAudioParamSetContext{});
    scope.release();
}

void CAudioExtParam::onNotify(const CBridgeNotify* record)
{
    const auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
    if (!notice || !notice->change || !param)
        return;
    const CAudioParamChange& change = *notice->change;
    // A notice for all groups skips the source, group and element tests, because the whole
    // parameter may have changed, its description included.
    if (change.group != CAudioParam::kGroupAll) {
        if (notice->source == this || change.group != group)
            return;
        // The range is half open: first element 2 with count 3 covers elements 2, 3 and 4.
        if (elementIndex < change.firstElement || elementIndex >= change.firstElement + change.count)
            return;
    }
    if (!param->isDefined())
        return;
    double x = currentNormalized();
    if (sameValue(x, cached.load(std::memory_order_relaxed)))
        return;
    cached.store(x, std::memory_order_relaxed);
    // The host call is handed to the holder and not made here, because the parameter's lock is
    // still held. Without a bridge or a holder only the cached value is updated.
    if (hostBridge && notice->holder)
        notice->holder->defer(hostBridge, hostIndex, x);
}

CString CAudioExtParam::getLabel()
{
    if (!param)
        return CString();
    CCriticalSectionLock hold(param->lock);
    CAudioParamConverter* converter = param->isDefined() ? param->info.getConverter(0) : nullptr;
    return converter ? converter->label : CString();
}

CString CAudioExtParam::getTextForValue(double x)
{
    if (!param)
        return CString();
    // Held through the conversion, since the converter reads the parameter's description and data
    // while it builds the text.
    CCriticalSectionLock hold(param->lock);
    CAudioParamConverter* converter = param->isDefined() ? param->info.getConverter(0) : nullptr;
    if (!converter)
        return CString();
    double value = converter->normalizedToValue(param->info, 0, x);
    return converter->valueToText(param->info, 0, value, &param->values.data, ConverterDisplayHost);
}

CString CAudioExtParam::getDisplayText()
{
    // Takes no lock itself: the cached value is atomic, and getTextForValue locks for the
    // conversion.
    return getTextForValue(getNormalized());
}

double CAudioExtParam::getNormalizedValue(const CString& text)
{
    if (!param)
        return 0.5;
    CCriticalSectionLock hold(param->lock);
    CAudioParamConverter* converter = param->isDefined() ? param->info.getConverter(0) : nullptr;
    if (!converter)
        return 0.5;
    bool ok = false;
    double value = converter->textToValue(param->info, 0, text, &ok);
    if (!ok)
        value = defaultValue();
    return converter->valueToNormalized(param->info, 0, value);
}

// ---- CAudioExtParamList ---------------------------------------------------------

CObject* CAudioExtParamList::create(CClassInfo* info)
{
    return createObjectOf<CAudioExtParamList>(info);
}

CError* CAudioExtParamList::onAddChild(CObject* child)
{
    // The base class goes first, so a child it refuses never enters the list. Children of other
    // classes are accepted but not listed.
    if (CError* e = CObject::onAddChild(child))
        return e;
    if (auto* ext = dynamic_cast<CAudioExtParam*>(child))
        params.append(ext);
    return nullptr;
}

void CAudioExtParamList::onRemoveChild(CObject* child)
{
    for (int32_t i = 0; i < params.getCount(); ++i) {
        // A removal can change the positions of other entries, while the host indexes they were
        // given stay as they are until bindHost runs again.
        if (params[i] == child) {
            params.remove(i);
            break;
        }
    }
    CObject::onRemoveChild(child);
}

CAudioExtParam* CAudioExtParamList::getParam(int32_t index) const
{
    return index >= 0 && index < params.getCount() ? params[index] : nullptr;
}

void CAudioExtParamList::bindHost(CAudioExtParamHostBridge* bridge)
{
    for (int32_t i = 0; i < params.getCount(); ++i) {
        params[i]->setHostIndex(i);
        params[i]->setHostBridge(bridge);
    }
}

} // namespace tmb

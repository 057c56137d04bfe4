// CParamBridge: listening, the stored copy of the values, conversions, change
// records, resets and undo steps of one parameter.

#include "UI/CParamBridge.h"

#include "Audio/CAudioParamChange.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CObjectFactory.h"

#include <algorithm>

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CParamBridge";
constexpr CErrorLocation kLocInit{kFile, 14};
constexpr CErrorLocation kLocParamInfo{kFile, 598};
constexpr CErrorLocation kLocAttrParam{"/libtmb/Sources/UI/Controls/../CParamBridge", 434};
constexpr CErrorLocation kLocReset{"/libtmb/Sources/UI/Controls/../CParamBridge", 453};

// A row large enough for every element size the row operations serve.
using Row = double[CParamBridge::kMaxRowValues];

} // namespace

// ---- life cycle ----------------------------------------------------------------------------

CParamBridge::~CParamBridge() = default;

CObject* CParamBridge::create(CClassInfo* info)
{
    return createObjectOf<CParamBridge>(info);
}

void CParamBridge::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CParamBridge, "param", attrParam, kLocAttrParam);
    TMB_COMMAND(info, CParamBridge, "reset", onReset, kLocReset);
}

CError* CParamBridge::init()
{
    if (CError* e = CObject::init())
        return passError(e, kLocInit, getFullName());
    interfaceClient.setup(this, emptyString, emptyString, this, CString("interface-client"));
    interfaceClient.isRequired = true;
    return nullptr;
}

// Ending the listening and closing the undo step both need the client, so they come before the
// base class shuts down.
void CParamBridge::done()
{
    if (CAudioInterfaceClient* c = interfaceClient.resolve()) {
        if (listenerId != -1)
            c->unlistenParam(listenerId);
        closeOpenStep(c);
    }
    CObject::done();
}

// Resolved anew on each call; the result can be null, so callers test it before use.
CAudioInterfaceClient* CParamBridge::client()
{
    return interfaceClient.resolve();
}

// Ends the old listening before the new one starts, so the bridge has one listener at most. An
// empty name or a missing client leaves it with none (listenerId = -1).
CError* CParamBridge::attrParam(CAttrValue& value)
{
    CString name = value.getString();
    CAudioInterfaceClient* c = client();
    if (listenerId != -1) {
        if (c)
            c->unlistenParam(listenerId);
        listenerId = -1;
        // Cleared before listenParam, so that a description arriving during that call would not be
        // marked undefined again.
        paramInfo.defined = false;
    }
    if (!name.isEmpty() && c)
        listenerId = c->listenParam(name, this);
    return nullptr;
}

// Missing fields fall back to group 0, element 0 and no new undo step. The undo id is read as text
// and converted, with -1 as the fallback. While not connected the command does nothing and reports
// no error.
CError* CParamBridge::onReset(CEventParams& params)
{
    int32_t group = params.at(CString("group")).getInt(0);
    int32_t element = params.at(CString("element")).getInt(0);
    int32_t undoDataId = params.at(CString("undo-id")).getString().toInt(-1);
    bool createUndo = params.at(CString("do-create-undo")).getBool(false);
    bool useFirst = params.at(CString("use-first-element")).getBool(false);
    if (!isConnected())
        return nullptr;
    resetParam(group, element, undoDataId, createUndo, useFirst);
    return nullptr;
}

// ---- listener --------------------------------------------------------------------------------

CError* CParamBridge::onParamInfo(CInputStream& stream)
{
    // Undefined while loading, and cleared again after a failure, in case load had set the flag
    // before it stopped.
    paramInfo.defined = false;
    if (CError* e = paramInfo.load(stream)) {
        paramInfo.defined = false;
        return passError(e, kLocParamInfo, getFullName());
    }
    return nullptr;
}

void CParamBridge::onParamChange(const CAudioParamChange& change)
{
    onParamChanged(change);
}

void CParamBridge::onParamChanged(const CAudioParamChange& change)
{
    // A change in another format than the current description is dropped, since its rows could not
    // be read by that description.
    if (!isConnected() || change.format != CAudioParamFormat::fromInfo(paramInfo))
        return;
    // Stored before the event goes out: the event carries only the range, so a listener that asks
    // this bridge for the values must find the new ones.
    storedValues.setValues(change);
    CEventParams params;
    params.at(CString("group")).setInt(change.group);
    params.at(CString("element-offset")).setInt(change.firstElement);
    params.at(CString("element-count")).setInt(change.count);
    params.at(CString("is-replacing")).setInt(change.isReplacing ? 1 : 0);
    logAndDropError(sendEvent(CString("param-change"), params, false));
}

// ---- rows ----------------------------------------------------------------------------------

const double* CParamBridge::defaultRow(int32_t element) const
{
    return storedValues.getDefaultElement(element);
}

// Returns a pointer into the stored or default values, not a copy, so it must not be kept across a
// change. A single-group parameter maps any group to 0; otherwise a negative group asks for the
// default row. An element that is not stored gets its default row as well, while a negative one
// gives null when the group is 0 or more.
const double* CParamBridge::currentRow(int32_t group, int32_t element) const
{
    if (paramInfo.isSingleGroup)
        group = 0;
    else if (group < 0)
        return defaultRow(element);
    if (storedValues.hasValues && group < storedValues.getGroupCount() && element >= 0 &&
        element < storedValues.getElementCount(group)) {
        const double* values = storedValues.getGroupValues(group);
        // Rows lie packed one after the other: element 3 of size 2 starts at value 6.
        if (values)
            return values + (int64_t)element * storedValues.format.elementSize;
    }
    return element >= 0 ? defaultRow(element) : nullptr;
}

CAudioParamConverter* CParamBridge::converterOf(int32_t vi) const
{
    return paramInfo.getConverter(vi);
}

// Counts stored rows only. currentRow still answers for elements beyond this count, with their
// default rows.
int32_t CParamBridge::getRowCount(int32_t group) const
{
    if (paramInfo.isSingleGroup)
        group = 0;
    if (group < 0 || group >= storedValues.getGroupCount())
        return 0;
    return storedValues.getElementCount(group);
}

// Copies at most kMaxRowValues values. Without a row, out is left untouched and null is returned,
// so callers preset out or test the result.
const double* CParamBridge::copyValues(int32_t group, int32_t element, double* out) const
{
    const double* row = currentRow(group, element);
    int32_t n = std::min(storedValues.format.elementSize, kMaxRowValues);
    for (int32_t i = 0; i < n && row; ++i)
        out[i] = row[i];
    return row;
}

void CParamBridge::getNormalizedValues(int32_t group, int32_t element, double* out) const
{
    const double* row = currentRow(group, element);
    int32_t n = std::min(storedValues.format.elementSize, kMaxRowValues);
    for (int32_t i = 0; i < n && row; ++i) {
        CAudioParamConverter* converter = converterOf(i);
        // A value without a converter reads as 0.0, so the output keeps its positions.
        out[i] = converter ? converter->valueToNormalized(paramInfo, i, row[i]) : 0.0;
    }
}

// The text is emptied first, so a bad index, a missing row or a missing converter yields an empty
// text. The mode is passed on as given, whereas formatNormalized and formatPlain turn modes below
// 1 into ConverterDisplayNormal.
CString& CParamBridge::formatValue(int32_t group, int32_t element, int32_t vi, CString& out, int32_t mode) const
{
    out = CString();
    if (vi < 0 || vi >= storedValues.format.elementSize)
        return out;
    const double* row = currentRow(group, element);
    CAudioParamConverter* converter = converterOf(vi);
    if (row && converter)
        out = converter->valueToText(paramInfo, vi, row[vi], &storedValues.data, mode);
    return out;
}

// Falls back to 0.5, the middle of the normalised range, when there is no default to convert.
double CParamBridge::getDefaultNormalized(int32_t element, int32_t vi) const
{
    if (!isConnected())
        return 0.5;
    const double* row = defaultRow(element);
    CAudioParamConverter* converter = converterOf(vi);
    if (!row || !converter || vi < 0 || vi >= storedValues.format.elementSize)
        return 0.5;
    return converter->valueToNormalized(paramInfo, vi, row[vi]);
}

double CParamBridge::getDefaultValue(int32_t element, int32_t vi) const
{
    if (!isConnected())
        return 0.0;
    const double* row = defaultRow(element);
    if (!row || vi < 0 || vi >= storedValues.format.elementSize)
        return 0.0;
    return row[vi];
}

// ---- conversions -----------------------------------------------------------------------------

double CParamBridge::toPlainValue(double normalized, int32_t vi) const
{
    // Without a connection or a converter the result is 0.0, which a caller cannot tell from a
    // real 0.0.
    CAudioParamConverter* converter = isConnected() ? converterOf(vi) : nullptr;
    return converter ? converter->normalizedToValue(paramInfo, vi, normalized) : 0.0;
}

double CParamBridge::toNormalizedValue(double plain, int32_t vi) const
{
    CAudioParamConverter* converter = isConnected() ? converterOf(vi) : nullptr;
    return converter ? converter->valueToNormalized(paramInfo, vi, plain) : 0.0;
}

CString& CParamBridge::formatNormalized(CString& out, double normalized, int32_t vi, int32_t mode) const
{
    // Converts to the plain value first and then to text, so the text belongs to the value
    // toPlainValue gives for the same position.
    out = CString();
    CAudioParamConverter* converter = isConnected() ? converterOf(vi) : nullptr;
    if (converter)
        out = converter->valueToText(paramInfo, vi, converter->normalizedToValue(paramInfo, vi, normalized),
                                     &storedValues.data, mode < 1 ? ConverterDisplayNormal : mode);
    return out;
}

CString& CParamBridge::formatPlain(CString& out, double plain, int32_t vi, int32_t mode) const
{
    out = CString();
    CAudioParamConverter* converter = isConnected() ? converterOf(vi) : nullptr;
    if (converter)
        out = converter->valueToText(paramInfo, vi, plain, &storedValues.data,
                                     mode < 1 ? ConverterDisplayNormal : mode);
    return out;
}

double CParamBridge::parseText(const CString& text, int32_t vi) const
{
    CAudioParamConverter* converter = isConnected() ? converterOf(vi) : nullptr;
    // No success flag is asked for, so a caller cannot learn here that a text was unreadable;
    // setText does ask for it.
    return converter ? converter->textToValue(paramInfo, vi, text, nullptr) : 0.0;
}

// ---- changes ---------------------------------------------------------------------------------

void CParamBridge::changeValues(int32_t group, int32_t firstElement, int32_t count, const double* values,
                                bool replacing)
{
    // Sends the change to the client and does not write the stored rows; those follow when
    // onParamChanged receives a change. The caller's values must hold count packed rows of the
    // element size.
    if (!isConnected() || firstElement < 0 || count < 0)
        return;
    CAudioInterfaceClient* c = client();
    if (!c)
        return;
    // closeOpenStep reads this to decide whether the open step is submitted or removed.
    hasUndoChanges = true;
    const CAudioParamFormat format =
        storedValues.hasValues ? storedValues.format : CAudioParamFormat::fromInfo(paramInfo);
    const int32_t size = std::max(format.elementSize, 1);
    const int32_t stored = group >= 0 && group < storedValues.getGroupCount() ? storedValues.getElementCount(group)
                                                                               : 0;
    CAudioParamChange change;
    change.group = group;
    change.isReplacing = replacing;
    change.format = format;
    change.data = &storedValues.data;
    // Declared outside the branch because change.values may point into it, and it has to live
    // until changeParam has run.
    CAudioParamValueList widened;
    if (firstElement > stored) {
        // Leave no gap: the elements between the stored ones and the change
        // are sent with their default rows.
        const int32_t gap = firstElement - stored;
        // With 2 rows stored, a change of 1 row at element 5 and size 2, the gap is 3: 4 rows (8
        // values) go out starting at element 2, the first 3 of them defaults.
        widened.setLength((gap + count) * size);
        for (int32_t e = 0; e < gap; ++e) {
            const double* row = defaultRow(stored + e);
            for (int32_t i = 0; i < size; ++i)
                widened[e * size + i] = row ? row[i] : 0.0;
        }
        for (int32_t i = 0; i < count * size; ++i)
            widened[gap * size + i] = values[i];
        change.firstElement = stored;
        change.count = gap + count;
        change.values = widened.begin();
    } else {
        change.firstElement = firstElement;
        change.count = count;
        change.values = values;
    }
    c->changeParam(listenerId, change, undoId);
}

void CParamBridge::changeRow(int32_t group, int32_t element, const double* row)
{
    changeValues(paramInfo.isSingleGroup ? 0 : group, element, 1, row, false);
}

void CParamBridge::setNormalizedValues(int32_t group, int32_t element, const double* normalized)
{
    Row row = {0.0, 0.0, 0.0, 0.0};
    int32_t n = std::min(paramInfo.elementSize, kMaxRowValues);
    // Each value goes through the converter of its own index, as the values of a row may use
    // different ones.
    for (int32_t i = 0; i < n; ++i)
        row[i] = toPlainValue(normalized[i], i);
    changeRow(group, element, row);
}

void CParamBridge::changeRows(int32_t group, int32_t firstElement, int32_t count, const double* records,
                              bool replacing)
{
    if (!isConnected() || count < 0)
        return;
    const int32_t size = paramInfo.elementSize;
    // A record has room for kMaxRowValues values, so larger element sizes are refused.
    if (size < 1 || size > kMaxRowValues)
        return;
    // Records come at a fixed distance of kMaxRowValues, while rows go out packed by element size.
    // With size 2, record 3 fills rows[6] and rows[7] from records[3 x kMaxRowValues] onwards.
    CAudioParamValueList rows;
    rows.setLength(count * size);
    for (int32_t e = 0; e < count; ++e)
        for (int32_t i = 0; i < size; ++i)
            rows[e * size + i] = toPlainValue(records[e * kMaxRowValues + i], i);
    changeValues(paramInfo.isSingleGroup ? 0 : group, firstElement, count, rows.begin(), replacing);
}

// False means that nothing was sent. True means that the row was handed to changeValues, not that
// the change has arrived in the stored values.
bool CParamBridge::setText(int32_t group, int32_t element, int32_t vi, const CString& text)
{
    if (!isConnected() || vi < 0 || vi >= paramInfo.elementSize || paramInfo.elementSize > 8)
        return false;
    double value = 0.0;
    // For types other than float the text itself goes into the stored data, and the row carries
    // the number that addString returns for it.
    if (paramInfo.dataType != CAudioParamData::kTypeFloat) {
        value = (double)storedValues.data.addString(text);
    } else {
        CAudioParamConverter* converter = converterOf(vi);
        bool ok = false;
        if (!converter)
            return false;
        value = converter->textToValue(paramInfo, vi, text, &ok);
        if (!ok)
            return false;
    }
    double row[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // A change carries a whole row, so the current one is fetched first and then value vi is
    // overwritten.
    copyValues(group, element, row);
    row[vi] = value;
    changeValues(paramInfo.isSingleGroup ? 0 : group, element, 1, row, false);
    return true;
}

// Replaces the whole target group. A source group without stored rows sends a replacing change of
// 0 rows and no values pointer. The change is recorded under the caller's undo id, not under the
// step the bridge holds.
void CParamBridge::copyGroupValues(int32_t sourceGroup, int32_t targetGroup, int32_t undoDataId)
{
    if (!isConnected() || paramInfo.isSingleGroup || targetGroup < 0)
        return;
    CAudioInterfaceClient* c = client();
    if (!c)
        return;
    const int32_t stored = sourceGroup >= 0 && sourceGroup < storedValues.getGroupCount()
                               ? storedValues.getElementCount(sourceGroup)
                               : 0;
    CAudioParamChange change;
    change.group = targetGroup;
    change.firstElement = 0;
    change.count = stored;
    change.isReplacing = true;
    change.format = storedValues.hasValues ? storedValues.format : CAudioParamFormat::fromInfo(paramInfo);
    change.values = stored > 0 ? storedValues.getGroupValues(sourceGroup) : nullptr;
    change.data = &storedValues.data;
    c->changeParam(listenerId, change, undoDataId);
}

// ---- undo steps ------------------------------------------------------------------------------

void CParamBridge::closeOpenStep(CAudioInterfaceClient* c)
{
    // The client is used unchecked below, so callers must pass one that is not null.
    if (undoId == -1)
        return;
    // A step that recorded changes stays in the history (a gesture of
    // another control on this bridge must not lose it); an empty one is
    // dropped. Either way the audio side ends the edits it began.
    if (hasUndoChanges)
        c->submitUndoData(undoId, emptyString);
    else
        c->removeUndoData(undoId);
    undoId = -1;
}

CString CParamBridge::getVisualName() const
{
    if (!paramInfo.visualName.isEmpty())
        return paramInfo.visualName;
    const CString& full = paramInfo.fullName;
    int32_t start = 0;
    for (int32_t i = 0; i < full.getLength(); ++i)
        if (full.charAt(i) == '.')
            start = i + 1;
    return full.substring(start, full.getLength() - start);
}

// Without a client the name is the group's number counted from 1, so group 0 becomes 1.
CString CParamBridge::groupName(int32_t group)
{
    CString name;
    if (CAudioInterfaceClient* c = client())
        c->getGroupName(name, group);
    else
        name = CString::fromInt(group + 1);
    return name;
}

// Closes a step that is still open, then starts a new one, which later changeValues calls use
// through undoId. A list of groups that is not empty takes the place of group in the title, as in
// Time change (1, 2).
void CParamBridge::openUndoGroup(int32_t group, bool mergeable, int32_t mergeId,
                                 const CSmallArray<int32_t, 8>* groups)
{
    if (!isConnected())
        return;
    CAudioInterfaceClient* c = client();
    if (!c)
        return;
    closeOpenStep(c);
    CString title = getVisualName();
    if (paramInfo.isSingleGroup) {
        title.append(CString(" change"));
    } else {
        CString labels;
        if (groups && groups->getCount() > 0) {
            for (int32_t i = 0; i < groups->getCount(); ++i) {
                if (i > 0)
                    labels.append(CString(", "));
                labels.append(groupName((*groups)[i]));
            }
        } else {
            labels = groupName(group);
        }
        title.append(CString(" change ("));
        title.append(labels);
        title.append(CString(")"));
    }
    undoId = c->createUndoData(title, mergeable, mergeId);
    // Cleared only now, because closeOpenStep above needed the flag of the previous step.
    hasUndoChanges = false;
}

void CParamBridge::setUndoId(int32_t id)
{
    // Passing -1 lets go of the step without submitting or removing it. Other ids are taken over
    // after the step held so far has been closed.
    if (id == -1) {
        undoId = -1;
        return;
    }
    if (!isConnected())
        return;
    if (CAudioInterfaceClient* c = client())
        closeOpenStep(c);
    undoId = id;
    // The adopted step counts as empty until a change goes through this bridge; closed before
    // that, it is removed.
    hasUndoChanges = false;
}

// Submits a step even when no change was recorded, unlike closeOpenStep. Without a client the id
// is merely forgotten.
void CParamBridge::submitUndoGroup()
{
    if (undoId == -1)
        return;
    if (CAudioInterfaceClient* c = client())
        c->submitUndoData(undoId, emptyString);
    undoId = -1;
}

void CParamBridge::resetParam(int32_t group, int32_t element, int32_t undoDataId, bool createUndo,
                              bool useFirstElement)
{
    CAudioInterfaceClient* c = client();
    if (!c)
        return;
    // The caller brings its own step or wants none: the id is passed on as it is, -1 included, and
    // the step held by the bridge is left alone.
    if (undoDataId != -1 || !createUndo) {
        c->resetParam(listenerId, group, element, undoDataId, useFirstElement);
        return;
    }
    if (undoId >= 0) {
        hasUndoChanges = true;
        c->resetParam(listenerId, group, element, undoId, useFirstElement);
        c->submitUndoData(undoId, emptyString);
        return;
    }
    CString title = getVisualName();
    // Only a reset of one group in a parameter with several names the group: Time reset (1)
    // instead of Time reset.
    if (group == -1 || paramInfo.isSingleGroup) {
        title.append(CString(" reset"));
    } else {
        title.append(CString(" reset ("));
        title.append(groupName(group));
        title.append(CString(")"));
    }
    // A separate step, created and submitted right here. Its id stays local, so undoId and
    // hasUndoChanges keep their values.
    int32_t id = c->createUndoData(title, false, -1);
    c->resetParam(listenerId, group, element, id, useFirstElement);
    c->submitUndoData(id, emptyString);
}

} // namespace tmb

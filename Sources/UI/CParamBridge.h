#pragma once

// "ui:param-bridge": the editor's mirror of one audio parameter.
//
// The document places one bridge per parameter the editor shows, with
// "interface-client" naming the editor's interface client and "param" the
// parameter's full object name ("plugin.modMain.bypass-enable"). The bridge
// listens to the parameter through the client, keeps its description and a
// copy of its values, converts between plain values, normalised values (0 to
// 1) and display texts with the parameter's converters, and sends changes,
// resets and undo steps to the audio side.
//
// Controls never call a bridge for values directly: they hold a CUIParam
// child bound to it (see CUIParamUpdateHandler.h). The bridge sends the event
// "param-change" ("group", "element-offset", "element-count",
// "is-replacing") once the audio side has echoed a change; it never writes
// its own copy when it sends.
//
// Terms: a parameter has values per channel group (9999: all groups); a
// group holds elements; an element holds elementSize values (its row), each
// value index vi with its own converter and range. Rows passed in and out of
// the row operations have at most four values.
//
// User-interface thread only; no locks. The bridge owns its description, its
// copy of the values and its client reference; its listener registration and
// open undo step are given back in done.

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"

#include <cstdint>

namespace tmb {

class CParamBridge : public CObject, public CParamInterfaceParamListener {
public:
    // The most values per element that the row operations serve.
    static constexpr int32_t kMaxRowValues = 4;

    // ---- fields, in order ------------------------------------------------------
    int32_t listenerId = -1;      // -1 while not listening
    bool hasUndoChanges = false;  // a change or reset was sent into the open step
    CAudioParamInfo paramInfo;    // its "defined" flag is the connected state
    CAudioParamStorage storedValues;
    int32_t undoId = -1;          // the step the changes go into; -1 for none
    CTarget<CAudioInterfaceClient*> interfaceClient;

    CParamBridge() = default;
    ~CParamBridge() override;

    // ---- CObject ---------------------------------------------------------------
    CError* init() override;
    void done() override;
    // Attribute "param": switches the listened parameter.
    virtual CError* attrParam(CAttrValue& value);
    // Command "reset": "group", "element", "undo-id", "do-create-undo",
    // "use-first-element".
    virtual CError* onReset(CEventParams& params);

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // ---- listener of the interface client -----------------------------------
    CError* onParamInfo(CInputStream& stream) override;
    void onParamChange(const CAudioParamChange& change) override;
    // Stores an echoed change and sends "param-change".
    void onParamChanged(const CAudioParamChange& change);

    // ---- state -----------------------------------------------------------------
    bool isConnected() const { return paramInfo.defined; }
    bool isSingleGroup() const { return paramInfo.isSingleGroup; }
    int32_t getElementSize() const { return paramInfo.elementSize; }
    // The name an undo step gives the parameter: its visible name, or, for
    // a parameter the document gives none, its own name (the last part of
    // its full name), so that no step is titled without one.
    CString getVisualName() const;
    double getMinValue(int32_t vi) const { return paramInfo.getMinimum(vi); }
    double getMaxValue(int32_t vi) const { return paramInfo.getMaximum(vi); }

    // ---- conversions (0 / empty text while not connected) ----------------------
    double toPlainValue(double normalized, int32_t vi) const;
    double toNormalizedValue(double plain, int32_t vi) const;
    CString& formatNormalized(CString& out, double normalized, int32_t vi, int32_t mode) const;
    CString& formatPlain(CString& out, double plain, int32_t vi, int32_t mode) const;
    double parseText(const CString& text, int32_t vi) const;

    // ---- reads of the stored values ------------------------------------------
    // Elements stored for a group (group 0 for a single-group parameter).
    int32_t getRowCount(int32_t group) const;
    // The element's current row: the group's own, else the default row.
    // Copies elementSize values (at most kMaxRowValues) into out.
    const double* copyValues(int32_t group, int32_t element, double* out) const;
    // The current row as normalised values.
    void getNormalizedValues(int32_t group, int32_t element, double* out) const;
    CString& formatValue(int32_t group, int32_t element, int32_t vi, CString& out, int32_t mode) const;
    // Value vi of the element's default row: normalised (0.5 while not
    // connected) or plain (0 while not connected).
    double getDefaultNormalized(int32_t element, int32_t vi) const;
    double getDefaultValue(int32_t element, int32_t vi) const;

    // ---- changes (nothing is sent while not connected) -------------------------
    void changeValues(int32_t group, int32_t firstElement, int32_t count, const double* values, bool replacing);
    void changeRow(int32_t group, int32_t element, const double* row);
    void setNormalizedValues(int32_t group, int32_t element, const double* normalized);
    // records: count rows of kMaxRowValues normalised values.
    void changeRows(int32_t group, int32_t firstElement, int32_t count, const double* records, bool replacing);
    // False, and nothing sent, when the converter refuses the text (or the
    // bridge is not connected).
    bool setText(int32_t group, int32_t element, int32_t vi, const CString& text);
    // The stored rows of one group sent as the rows of another, under undoId.
    void copyGroupValues(int32_t sourceGroup, int32_t targetGroup, int32_t undoDataId);

    // ---- undo steps -------------------------------------------------------------
    void openUndoGroup(int32_t group, bool mergeable, int32_t mergeId, const CSmallArray<int32_t, 8>* groups);
    void setUndoId(int32_t id);
    void submitUndoGroup();
    void resetParam(int32_t group, int32_t element, int32_t undoDataId, bool createUndo, bool useFirstElement);

private:
    // The row of an element that reads use (see the class comment).
    const double* currentRow(int32_t group, int32_t element) const;
    const double* defaultRow(int32_t element) const;
    CAudioParamConverter* converterOf(int32_t vi) const;
    CString groupName(int32_t group);
    // Closes the step the bridge holds open: submitted when it recorded
    // changes, removed otherwise.
    void closeOpenStep(CAudioInterfaceClient* c);
    CAudioInterfaceClient* client();
};

} // namespace tmb

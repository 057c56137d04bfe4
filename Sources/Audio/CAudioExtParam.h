#pragma once

#include "Core/CBridge.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"

#include <atomic>
#include <cstdint>

namespace tmb {

class CAudioExtParamHostBridge;
class CAudioParam;
class CAudioParamCollector;

// "audio:ext-param": one host-visible parameter, standing for one element of
// one channel group of an internal parameter. It converts between the
// host's normalised value, the parameter's value and the display texts, and
// reports changes made elsewhere to the host once the parameter's lock has
// been released. Changes the host made itself are not reported back.
class CAudioExtParam : public CObject, public CBridge {
public:
    // The longest name a host shows.
    static constexpr int32_t kMaxNameLength = 7;

    CAudioExtParam() = default;
    ~CAudioExtParam() override;

    using CObject::operator new;
    using CObject::operator delete;

    CError* init() override;
    void done() override;

    static CObject* create(CClassInfo* info);

    // Set by the host layer when it sets the instance up.
    void setHostIndex(int32_t index);
    void setHostBridge(CAudioExtParamHostBridge* bridge);
    int32_t getHostIndex() const { return hostIndex; }

    const CString& getExtName() const { return extName; }
    int32_t getGroup() const { return group; }
    int32_t getElementIndex() const { return elementIndex; }
    CAudioParam* getParam() const { return param; }

    // The host sets the parameter. Values outside 0 .. 1 are clamped; a value
    // that is not a number is refused.
    void setNormalizedValue(double x);
    // The normalised value last set by the host or computed from the bound
    // element; read without a lock from any thread.
    double getNormalized() const { return cached.load(std::memory_order_relaxed); }
    // The converter's label (for example "dB"); empty without a description.
    CString getLabel();
    // The short host text of the cached value / of a normalised value; empty
    // without a description.
    CString getDisplayText();
    CString getTextForValue(double x);
    // The normalised value a display text stands for (the bound element's
    // default for a text the converter does not accept); 0.5 without a
    // description.
    double getNormalizedValue(const CString& text);

    // The bridge callback: a value of the bound parameter changed.
    void onNotify(const CBridgeNotify* record) override;

private:
    // The bound element's current value, and its normalised form (the
    // parameter's lock held, a description present).
    double currentValue() const;
    double currentNormalized() const;
    double defaultValue() const;

    int32_t group = 0;
    int32_t elementIndex = 0;
    CString extName;
    CAudioParamCollector* paramCollector = nullptr;
    CAudioParam* param = nullptr;
    int32_t hostIndex = -1;
    CAudioExtParamHostBridge* hostBridge = nullptr;
    std::atomic<double> cached{0.0};
};

// "audio:ext-param-list": the host's parameter list, its children of class
// CAudioExtParam in the order they were added (the position is the host
// index).
class CAudioExtParamList : public CObject {
public:
    CAudioExtParamList() = default;
    ~CAudioExtParamList() override = default;

    CError* onAddChild(CObject* child) override;
    void onRemoveChild(CObject* child) override;

    static CObject* create(CClassInfo* info);

    int32_t getCount() const { return params.getCount(); }
    // The host parameter of an index; none outside 0 .. count - 1.
    CAudioExtParam* getParam(int32_t index) const;
    // Gives every entry its host index (its position) and the host bridge.
    void bindHost(CAudioExtParamHostBridge* bridge);

private:
    CSmallArray<CAudioExtParam*, 4> params;
};

} // namespace tmb

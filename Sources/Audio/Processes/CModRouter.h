#pragma once

// Maps the channels of the input port onto a new set of output channels by a
// routing parameter (slot 0) and gives every output channel its channel group
// by a grouping parameter (slot 1). A channel fed by one input passes its
// buffer on; one fed by several gets their mean; without any route one silent
// channel goes out.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace tmb {

constexpr int32_t kMaxRoutes = 32;

struct RouterRoute {
    int32_t tag;
    int32_t group;
    int32_t sourceCount;
    double scale;
    ChunkSegment** sources[kMaxRoutes];
    RouterRoute* next;
};

class CModRouterDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override;
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

class CModRouter : public CAudioProcessBase {
public:
    ParamBinding* routingBinding = nullptr;
    int32_t routingChanged = 0;
    ParamBinding* groupingBinding = nullptr;
    int32_t groupingChanged = 0;
    bool isOutput = false;
    RouterRoute routes[kMaxRoutes];
    int32_t routeCount = 0;
    RouterRoute* singleRoutes = nullptr;
    RouterRoute* mixedRoutes = nullptr;

    CError* init() override;
    void update() override;
    void process() override;
    void regParams() override;

private:
    // The routing value at element e (rounded); 0 when there is none.
    int32_t routingValue(int32_t e) const;
    int32_t groupingValue(int32_t tag) const;
    RouterRoute* findRoute(int32_t tag);
};

} // namespace tmb

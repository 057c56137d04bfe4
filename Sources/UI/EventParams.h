#pragma once

// Reading the parameters of a view event (the map a window's mouse and key
// messages, and the commands views run, hand to their handlers): a missing
// parameter reads as false or 0, a present one converts as its cell does.

#include "Core/CAttrValueMap.h"

namespace tmb {

inline bool eventFlag(CEventParams& params, const char* name)
{
    CAttrValue* v = params.findValue(CString(name));
    return v && v->getBool(false);
}

inline double eventNumber(CEventParams& params, const char* name)
{
    CAttrValue* v = params.findValue(CString(name));
    return v ? v->getDouble(0.0) : 0.0;
}

inline int32_t eventInt(CEventParams& params, const char* name)
{
    CAttrValue* v = params.findValue(CString(name));
    return v ? v->getInt(0) : 0;
}

} // namespace tmb

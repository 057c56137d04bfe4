#pragma once

#include "Core/CAttrValue.h"
#include "Core/CAttrValueMap.h"
#include "Core/CError.h"
#include "Core/CNameMap.h"
#include "Core/Memory.h"

#include <type_traits>

namespace tmb {

class CObject;

// The two forms of a command handler: without parameters (called with the
// object alone) and with the event's parameter set.
using CPlainHandler = CError* (*)(CObject* object);
using CParamHandler = CError* (*)(CObject* object, CEventParams& params);

// The binding of one command name: exactly one of the two handlers is set,
// and takesParams tells which one to call.
class CCommandEntry {
public:
    CPlainHandler plainHandler = nullptr;
    CParamHandler paramHandler = nullptr;
    bool takesParams = false;
};

// The class information of one factory type: its attribute setters and its
// commands by name. Filled once when the type is registered (the base class's
// names first, a derived class's binding replacing the base's) and read-only
// afterwards, from any thread without locks. Every object of the type refers
// to these two maps.
class CClassInfo : public CCheckedObject {
public:
    CNameMap<CAttrSetter> attributes;
    CNameMap<CCommandEntry> commands;

    CClassInfo() = default;
    CClassInfo(const CClassInfo&) = delete;
    CClassInfo& operator=(const CClassInfo&) = delete;

    // Find-or-insert: a name already present keeps its place and takes the
    // new binding.
    void addAttr(const CString& name, CAttrSetter setter);
    void addCommand(const CString& name, const CCommandEntry& entry);
    void addCommand(const CString& name, CPlainHandler handler);
    void addCommand(const CString& name, CParamHandler handler);

    // The setter of an attribute name, or null when the class has none.
    CAttrSetter findSetter(const CString& name) const;
    // The command entry of a name, or null.
    const CCommandEntry* findCommand(const CString& name) const;

    // Empties both maps (unload, tests).
    void clear();
};

// Forwarding functions. Every name a class registers is bound to one of
// these: it calls the class's virtual operation for that name and, when the
// operation returns an error, adds one location line naming the class's
// header, with an empty context. Method is a pointer to a member function of
// C (or of a base of C); Where points to a constexpr location constant.
template <typename C, auto Method, const CErrorLocation* Where>
struct CForward {
    static CError* setter(CObject* object, CAttrValue& value)
    {
        return passError((static_cast<C*>(object)->*Method)(value), *Where);
    }
    static CError* plain(CObject* object)
    {
        return passError((static_cast<C*>(object)->*Method)(), *Where);
    }
    static CError* params(CObject* object, CEventParams& params)
    {
        return passError((static_cast<C*>(object)->*Method)(params), *Where);
    }

    // The command entry of Method: with parameters when it takes a
    // CEventParams, else without.
    static CCommandEntry command()
    {
        if constexpr (std::is_invocable_r_v<CError*, decltype(Method), C*, CEventParams&>)
            return CCommandEntry{nullptr, &CForward::params, true};
        else
            return CCommandEntry{&CForward::plain, nullptr, false};
    }
};

} // namespace tmb

// Registration helpers for a class's registerAttrs(CClassInfo& info):
//
//   constexpr CErrorLocation kLocAttrFps{"/libtmb/Sources/Core/CTimer", 100};
//   void CTimer::registerAttrs(CClassInfo& info)
//   {
//       CObject::registerAttrs(info);
//       TMB_ATTR(info, CTimer, "fps", attrFps, kLocAttrFps);
//       TMB_COMMAND(info, CTimer, "update", onUpdate, kLocUpdate);
//   }
//
// attrFps is a virtual operation CError* (CAttrValue&); a command method is
// CError* () or CError* (CEventParams&), and TMB_COMMAND binds the matching
// handler form. The location constant must have static storage (a
// namespace-scope constexpr).
#define TMB_ATTR(info, Class, name, method, location) \
    (info).addAttr(::tmb::CString(name), &::tmb::CForward<Class, &Class::method, &(location)>::setter)

#define TMB_COMMAND(info, Class, name, method, location) \
    (info).addCommand(::tmb::CString(name), ::tmb::CForward<Class, &Class::method, &(location)>::command())

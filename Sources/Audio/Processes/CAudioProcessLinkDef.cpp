/*
 * Parses and checks one link of a composite. init reads both endpoints, splits each into a process
 * name and a port, and then reads the state and the list of bypass states. It stops at the first
 * error. It has to run before the composite's initChilds, which files the link under its stateId.
 */
#include "Audio/Processes/CAudioProcessLinkDef.h"

#include "Audio/Processes/CAudioProcessDefBase.h"

#include "Core/CObjectFactory.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioProcessLinkDef";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocNoSrc{kFile, 17};
constexpr CErrorLocation kLocNoDst{kFile, 25};
constexpr CErrorLocation kLocSrcPort{kFile, 36};
constexpr CErrorLocation kLocSrcName{kFile, 46};
constexpr CErrorLocation kLocDstPort{kFile, 58};
constexpr CErrorLocation kLocDstName{kFile, 68};
constexpr CErrorLocation kLocState{kFile, 77};

// Splits "name/port" at the first slash; the port is -1 when it does not parse.
void splitEndpoint(const CString& text, CString& name, int32_t& port)
{
    // "mix/1" gives the name "mix" and port 1, and a plain "mix" means port 0. "mix/x" gives port
    // -1, which init refuses together with ports written as negative numbers.
    const int32_t slash = text.findChar('/', 0);
    if (slash < 0) {
        name = text;
        port = 0;
        return;
    }
    name = text.substring(0, slash);
    bool ok = false;
    const int32_t value = text.substring(slash + 1, -1).toInt(0, &ok);
    port = ok ? value : -1;
}
} // namespace

CError* CAudioProcessLinkDef::init()
{
    if (CError* err = CObject::init())
        return makeError(err, kLocInit, getFullName(), emptyString);
    const CString src = getAttrString(CString("src"));
    if (src.isEmpty())
        return makeError(nullptr, kLocNoSrc, getFullName(),
                         CString("@tmbstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined."));
    const CString dst = getAttrString(CString("dst"));
    if (dst.isEmpty())
        return makeError(nullptr, kLocNoDst, getFullName(),
                         CString("@tmbstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined."));
    splitEndpoint(src, srcName, srcPort);
    // The port is checked before the name, so "/x" is reported as a port error, while "/1" passes
    // here and fails on its empty name.
    if (srcPort < 0)
        return makeError(nullptr, kLocSrcPort, getFullName(),
                         CString("@tmbstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' "
                                 "attribute value '%1' specified."),
                         src);
    if (srcName.isEmpty())
        return makeError(nullptr, kLocSrcName, getFullName(),
                         CString("@tmbstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the 'src' "
                                 "attribute value '%1' specified."),
                         src);
    splitEndpoint(dst, dstName, dstPort);
    if (dstPort < 0)
        return makeError(nullptr, kLocDstPort, getFullName(),
                         CString("@tmbstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' "
                                 "attribute value '%1' specified."),
                         dst);
    if (dstName.isEmpty())
        return makeError(nullptr, kLocDstName, getFullName(),
                         CString("@tmbstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the 'dst' "
                                 "attribute value '%1' specified."),
                         dst);
    const CString stateText = getAttrString(CString("state-id"));
    bool ok = false;
    const int32_t state = stateText.toInt(0, &ok);
    // A missing or unreadable state leaves stateId at its default of -1, which stands for no
    // state.
    if (ok)
        stateId = state;
    // -1 may also be written out in the document; -2 and below are errors.
    if (stateId < -1)
        return makeError(nullptr, kLocState, getFullName(),
                         CString("@tmbstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' "
                                 "specified."),
                         stateText);
    CStringArray items;
    CAudioProcessDefBase::splitList(getAttrString(CString("bypass-state-id")), ' ', items);
    // Items that do not parse or are negative are dropped without an error, unlike a bad state
    // above: "1 x -3 4" leaves 1 and 4.
    for (int32_t i = 0; i < items.getCount(); ++i) {
        bool itemOk = false;
        const int32_t id = items.get(i).toInt(0, &itemOk);
        if (itemOk && id >= 0)
            bypassStateIds.append(id);
    }
    return nullptr;
}

CObject* CAudioProcessLinkDef::create(CClassInfo* info) { return createObjectOf<CAudioProcessLinkDef>(info); }

} // namespace tmb

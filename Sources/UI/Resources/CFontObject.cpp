/*
 * Picks the font for a text from five style slots. Initialising the children maps the name of each
 * child marked as a font style to a slot and loads its file into a new font there, which this
 * object owns and deletes. Lookups only read the slots, so they find no font before that step.
 */
#include "UI/Resources/CFontObject.h"

#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocInitChilds{"/libtmb/Sources/UI/Resources/CFontObject", 52};
constexpr CErrorLocation kLocUnknownStyle{"/libtmb/Sources/UI/Resources/CFontObject", 66};
constexpr CErrorLocation kLocLoad{"/libtmb/Sources/UI/Resources/CFontObject", 75};

const char* const kMsgUnknownStyle = "@tmbstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.";

// The order must match the FontStyle values, because the index of a name is its slot: "italic"
// sits at 2, which is FontStyleItalic.
const char* const kStyleNames[FontStyleCount] = {"bold", "bold-italic", "italic", "regular", "superscript"};

} // namespace

CFontObject::~CFontObject()
{
    for (CFont* font : styles)
        delete font;
}

int32_t CFontObject::styleSlot(const CString& name)
{
    for (int32_t i = 0; i < FontStyleCount; ++i)
        if (CString::compare(name, CString(kStyleNames[i])) == 0 && name.getLength() == CString(kStyleNames[i]).getLength())
            return i;
    return -1;
}

CFont* CFontObject::getFont(bool bold, bool italic, bool superscript) const
{
    int32_t slot = superscript ? FontStyleSuperscript
                               : (bold ? (italic ? FontStyleBoldItalic : FontStyleBold)
                                       : (italic ? FontStyleItalic : FontStyleRegular));
    CFont* font = getStyle(slot);
    // Bold with italic asks for slot 1; if that is empty, slot 3 answers, and the result is null
    // when slot 3 is empty too.
    return font ? font : getStyle(FontStyleRegular);
}

CError* CFontObject::initChilds()
{
    if (CError* error = CObject::initChilds())
        return passError(error, kLocInitChilds, fullName);
    styles.resize(FontStyleCount);
    static const CString kIsFontStyle("is-font-style");
    static const CString kName("name");
    static const CString kFile("file");
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        if (!child->getAttrBool(kIsFontStyle))
            continue;
        CString name(child->getAttrString(kName));
        int32_t slot = styleSlot(name);
        if (slot < 0)
            return makeError(nullptr, kLocUnknownStyle, fullName, kMsgUnknownStyle, name);
        CFont* font = new CFont();
        // A later child of the same style replaces the earlier font. The slot takes the new font
        // before loading, so the destructor frees it even when the load fails.
        delete styles[slot];
        styles[slot] = font;
        if (CError* error = font->load(CString(child->getAttrString(kFile))))
            return passError(error, kLocLoad, fullName);
    }
    return nullptr;
}

CObject* CFontObject::create(CClassInfo* info)
{
    return createObjectOf<CFontObject>(info);
}

} // namespace tmb

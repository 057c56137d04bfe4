#pragma once

#include "Core/CObject.h"
#include "Other/CFont.h"

namespace tmb {

// The style slots of a font object.
enum FontStyle : int32_t {
    FontStyleBold = 0,
    FontStyleBoldItalic = 1,
    FontStyleItalic = 2,
    FontStyleRegular = 3,
    FontStyleSuperscript = 4,
    FontStyleCount = 5,
};

// The resource object (factory type "font") of one typeface: its children
// with "is-font-style" true name a style ("bold", "bold-italic", "italic",
// "regular", "superscript") and the font resource of that style in "file".
class CFontObject : public CObject {
public:
    ~CFontObject() override;

    CError* initChilds() override;

    // The font of a style slot, or none.
    CFont* getStyle(int32_t slot) const { return slot >= 0 && slot < styles.getCount() ? styles[slot] : nullptr; }
    // The font a text draws with: superscript wins over bold and italic, and
    // an empty slot is replaced by the regular font.
    CFont* getFont(bool bold, bool italic, bool superscript) const;
    // The slot of a style name, -1 when it is none.
    static int32_t styleSlot(const CString& name);

    static CObject* create(CClassInfo* info);

private:
    CSmallArray<CFont*, 5> styles;
};

} // namespace tmb

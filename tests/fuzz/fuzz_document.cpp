// libFuzzer target: arbitrary bytes opened as an object-tree document. Open
// and validate must fail cleanly or succeed; a document that validates must
// read completely through the cursor, write back through the writer, and the
// written document must read and write to the very same bytes again.

#include "Core/CByteBlock.h"
#include "Core/CObjectDocument.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>

using namespace tmb;

using tmbfuzz::check;
using tmbfuzz::drop;

namespace {

// Copies the object node at the cursor (kind already read) into writer node id.
bool copyObject(const CObjectDocument& doc, CDocumentCursor& c, CObjectDocumentWriter& w, int32_t id);

bool copyChild(const CObjectDocument& doc, CDocumentCursor& c, CObjectDocumentWriter& w, int32_t parent)
{
    int32_t tag, name;
    uint8_t kind;
    if (c.readChildEntry(tag, name) || c.readKind(kind))
        return false;
    if (kind == 0) {
        int32_t id = w.addObject(parent, doc.getString(tag), doc.getString(name));
        return id >= 0 && copyObject(doc, c, w, id);
    }
    int32_t type, length, bodyType;
    const uint8_t* body;
    if (c.readTemplateHeader(type, body, length))
        return false;
    CDocumentCursor inner = c.subCursor(body, length);
    uint8_t bodyKind;
    if (inner.readTypeIndex(bodyType) || inner.readKind(bodyKind) || bodyKind != 0)
        return false;
    int32_t id = w.addTemplate(parent, doc.getString(tag), doc.getString(name), doc.getString(type), kind,
                               &doc.getString(bodyType));
    return id >= 0 && copyObject(doc, inner, w, id) && inner.atEnd();
}

bool copyObject(const CObjectDocument& doc, CDocumentCursor& c, CObjectDocumentWriter& w, int32_t id)
{
    if (c.enterNode())
        return false;
    int32_t count;
    if (c.readAttrCount(count))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t name, value;
        if (c.readAttrPair(name, value))
            return false;
        w.addAttr(id, doc.getString(name), doc.getString(value));
    }
    if (c.readChildCount(count))
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (!copyChild(doc, c, w, id))
            return false;
    c.leaveNode();
    return true;
}

// Opens, validates and rewrites a document; false when it does not open or
// validate, or its root is a template node (which the writer never makes).
bool rewrite(const uint8_t* data, int32_t size, CByteBlock& out)
{
    CObjectDocument doc;
    if (CError* error = doc.open(data, size)) {
        check(!doc.isOpen());
        drop(error);
        return false;
    }
    if (CError* error = doc.validate()) {
        drop(error);
        return false;
    }
    CDocumentCursor c = doc.getNodeCursor();
    int32_t rootType;
    uint8_t kind;
    check(c.readTypeIndex(rootType) == nullptr);
    check(c.readKind(kind) == nullptr);
    if (kind != 0)
        return false;
    CObjectDocumentWriter w;
    w.setRootTypeName(doc.getString(rootType));
    // A validated document reads completely.
    check(copyObject(doc, c, w, CObjectDocumentWriter::kRoot));
    check(c.atEnd());
    // A string decoded from a sequence above U+FFFF keeps its low 16 bits,
    // which may be a zero character: the writer refuses that text.
    bool zeroInside = false;
    for (int32_t i = 0; i < doc.getStringCount(); ++i)
        zeroInside = zeroInside || doc.getString(i).hasEmbeddedNul();
    if (CError* error = w.write(out)) {
        check(zeroInside);
        drop(error);
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t)INT32_MAX)
        return 0;
    CByteBlock first;
    if (!rewrite(data, (int32_t)size, first))
        return 0;
    // What the writer wrote always reads back.
    CByteBlock second;
    check(rewrite(first.getData(), first.getSize(), second));
    CByteBlock third;
    check(rewrite(second.getData(), second.getSize(), third));
    // Decoding may drop what UTF-8 cannot carry once; after that the layout
    // is a fixed point.
    check(second.getSize() == third.getSize());
    check(std::memcmp(second.getData(), third.getData(), (size_t)second.getSize()) == 0);
    return 0;
}

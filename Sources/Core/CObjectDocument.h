#pragma once

#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

class CByteBlock;

// The binary object-tree document: the form in which the module stores its
// object trees ("SharedData.xml", "UserInterface.xml").
//
//   offset 0       int32 string count N
//   offset 4       int32 table size T (bytes from offset 8 to the node stream)
//   offset 8       int32 offset[N], each counted from offset 8
//   offset 8 + 4N  NUL-terminated UTF-8 strings
//   offset 8 + T   uint32 type-name index of the root, then the root's node
//
// All integers are little-endian and unaligned. A node starts with a uint8
// kind. Kind 0, object node: uint16 attribute count, that many (uint16 name,
// uint16 value) pairs, uint16 child count, that many (uint16 tag, uint16
// name, child node). Any other kind, template node: uint16 type-name index,
// int32 body length, the body (uint32 type-name index, then an object node).
// Strings are referred to by index everywhere in the node stream.
//
// Nothing in a document is trusted: the parser checks every offset, count,
// length and string index against the bytes it was given and fails with an
// error, never reading outside them.

// A read position inside a document's node stream (or inside a template
// body), with the end it must never pass and the number of strings indexes
// must stay below. Every read checks its bytes first; a failed read leaves the
// position unchanged. Errors carry the offset counted from the origin (the
// start of the document, or of the body when a cursor runs over a copy).
class CDocumentCursor {
public:
    // How deeply nodes may nest (enterNode); far beyond any real document,
    // low enough that a recursive reader never exhausts its stack.
    static constexpr int32_t kMaxDepth = 256;

    CDocumentCursor() = default;
    // A cursor from position to end; origin null means position.
    CDocumentCursor(const uint8_t* position, const uint8_t* end, int32_t stringCount,
                    const uint8_t* origin = nullptr);

    // Plain reads.
    CError* readUInt8(uint8_t& out);
    CError* readUInt16(uint16_t& out);
    CError* readUInt32(uint32_t& out);
    CError* readInt32(int32_t& out);
    // Moves on count bytes (count >= 0, at most the bytes left).
    CError* skip(int32_t count);

    // Node reads. String indexes are checked against the string count.
    // A uint16 string index.
    CError* readStringIndex(int32_t& index);
    // A uint32 string index (the root's type name, the head of a body).
    CError* readTypeIndex(int32_t& index);
    // The kind byte: 0 object node, anything else a template node.
    CError* readKind(uint8_t& kind);
    // uint16 attribute count; fails when the pairs cannot fit in the bytes left.
    CError* readAttrCount(int32_t& count);
    CError* readAttrPair(int32_t& nameIndex, int32_t& valueIndex);
    // Skips count attribute pairs (4 bytes each).
    CError* skipAttrs(int32_t count);
    // uint16 child count; fails when that many children (9 bytes at least
    // each) cannot fit in the bytes left.
    CError* readChildCount(int32_t& count);
    CError* readChildEntry(int32_t& tagIndex, int32_t& nameIndex);
    // The rest of a template node after its kind: type-name index, body
    // length and body. The body must lie within the bytes left and hold at
    // least its uint32 type index; the cursor moves past it.
    CError* readTemplateHeader(int32_t& typeIndex, const uint8_t*& body, int32_t& bodyLength);
    // A cursor over a body returned by readTemplateHeader: same string
    // count, origin and nesting depth, ending where the body ends.
    CDocumentCursor subCursor(const uint8_t* start, int32_t length) const;

    // Nesting bound for recursive readers: call enterNode before reading a
    // node's contents and leaveNode after; more than kMaxDepth levels fail.
    CError* enterNode();
    void leaveNode();

    const uint8_t* position() const { return pos; }
    const uint8_t* end() const { return limit; }
    int32_t remaining() const { return (int32_t)(limit - pos); }
    bool atEnd() const { return pos == limit; }
    // Offset of the position from the origin.
    int32_t offset() const { return (int32_t)(pos - origin); }
    int32_t getStringCount() const { return stringCount; }
    int32_t getDepth() const { return depth; }

private:
    CError* need(int32_t count);
    CError* checkIndex(int64_t index, int32_t at);

    const uint8_t* pos = nullptr;
    const uint8_t* limit = nullptr;
    const uint8_t* origin = nullptr;
    int32_t stringCount = 0;
    int32_t depth = 0;
};

// A document opened over bytes it does not own (they must outlive it): the
// header and string table are checked by open, the strings decoded once.
class CObjectDocument : public CCheckedObject {
public:
    // Indexes are uint16: a node stream can refer to this many strings.
    static constexpr int32_t kMaxStrings = 65536;

    CObjectDocument() = default;
    CObjectDocument(const CObjectDocument&) = delete;
    CObjectDocument& operator=(const CObjectDocument&) = delete;
    ~CObjectDocument() { close(); }

    // Checks the header and the string table: the count (0..65536), the
    // table size (room for the offsets, within the data), every offset (into
    // the string bytes of the table), the NUL that ends every string (within
    // the table) and that the strings together take no more than the table's
    // string bytes (as they do when each is stored once). With decode, every
    // string is decoded from UTF-8 (getString). On failure the document is
    // closed. The node stream is checked by validate.
    CError* open(const uint8_t* data, int32_t size, bool decode = true);
    // Forgets the bytes and frees the decoded strings.
    void close();
    bool isOpen() const { return data != nullptr; }

    const uint8_t* getData() const { return data; }
    int32_t getSize() const { return size; }
    int32_t getStringCount() const { return stringCount; }
    int32_t getTableSize() const { return tableSize; }
    // Offset 8: the offset table, as the loader's string pool refers to it.
    const uint8_t* getTableStart() const { return data ? data + 8 : nullptr; }

    // The decoded string of an index; emptyString for an index out of range,
    // before open, without decode, or after takeString.
    const CString& getString(int32_t index) const;
    // Hands the decoded string over to the caller (who deletes it with
    // destroyAndDelete or deletePooled); null when there is none.
    CString* takeString(int32_t index);
    // The raw UTF-8 bytes of a string (NUL-terminated inside the table) and
    // their number; null for an index out of range.
    const char* getStringBytes(int32_t index, int32_t* length = nullptr) const;

    // Offset 8 + T: the root's uint32 type-name index, then the root's node.
    int32_t getNodeStreamOffset() const { return 8 + tableSize; }
    CDocumentCursor getNodeCursor() const;

    // Walks the whole node stream, template bodies included: every count,
    // index and length must hold, each body must be exactly its type index
    // and one object node, nesting must stay within kMaxDepth and no byte may
    // follow the root's node.
    CError* validate() const;

private:
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t stringCount = 0;
    int32_t tableSize = 0;
    CSmallArray<CString*, 1> strings; // owned; null where none
};

// Builds a document from a tree of nodes, exactly as the module's documents
// are laid out: string 0 is the root's type name (empty unless set), each
// distinct string is stored once, indexes follow the order of first use in
// the node stream, the string bytes are sorted by byte value and T = 4N +
// the sum of (length + 1).
class CObjectDocumentWriter : public CCheckedObject {
public:
    // Node id of the root.
    static constexpr int32_t kRoot = 0;

    CObjectDocumentWriter();
    CObjectDocumentWriter(const CObjectDocumentWriter&) = delete;
    CObjectDocumentWriter& operator=(const CObjectDocumentWriter&) = delete;
    ~CObjectDocumentWriter();

    void setRootTypeName(const CString& typeName);
    // Appends an object child to a node; returns its id (-1 for a bad parent).
    int32_t addObject(int32_t parent, const CString& tag, const CString& name);
    // Appends a template child (tag normally "template", name the template's
    // name) whose body is an object node; returns the id of that body node,
    // which takes attributes and children like any object node. The body's
    // head repeats the type name unless bodyTypeName is given.
    int32_t addTemplate(int32_t parent, const CString& tag, const CString& name, const CString& typeName,
                        uint8_t kind = 1, const CString* bodyTypeName = nullptr);
    // Appends an attribute pair to a node (in order; names may repeat).
    bool addAttr(int32_t node, const CString& name, const CString& value);

    int32_t getNodeCount() const { return nodes.getCount(); }

    // Lays the document out. Fails (writing nothing) when it needs more than
    // 65536 strings, a node more than 65535 attributes or children, nodes
    // nest deeper than the reader accepts, a text holds a zero character or
    // the document exceeds 2 GiB.
    CError* write(CByteBlock& out) const;

private:
    struct Node;
    bool validNode(int32_t id) const { return id >= 0 && id < nodes.getCount(); }

    CSmallArray<Node*, 1> nodes; // owned
    CString rootTypeName;
};

} // namespace tmb

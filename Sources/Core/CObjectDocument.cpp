/*
 * Reads, checks and writes the binary form of an object tree: an 8-byte header, a table of string
 * offsets followed by zero-terminated strings, then a node stream that refers to strings by index.
 * Opening a document checks the header and table only. A cursor then walks the nodes, testing each
 * read against its end and the string count, and validation is a full walk that keeps nothing. The
 * writer collects nodes in memory and goes over them twice, first to check limits and number the
 * strings, then to emit the stream. Reader and writer must agree on field widths, byte order and
 * the way nesting is counted.
 */
#include "Core/CObjectDocument.h"

#include "Core/CByteBlock.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CNameMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/Core/CObjectDocument";

// Document header and string table (open).
constexpr CErrorLocation kLocOpenHeader = {kPath, 64};
constexpr CErrorLocation kLocOpenStringCount = {kPath, 71};
constexpr CErrorLocation kLocOpenTableSize = {kPath, 78};
constexpr CErrorLocation kLocOpenOffset = {kPath, 92};
constexpr CErrorLocation kLocOpenTerminator = {kPath, 97};
constexpr CErrorLocation kLocOpenStringBytes = {kPath, 102};
// Reads of the node stream (cursor).
constexpr CErrorLocation kLocReadTruncated = {kPath, 151};
constexpr CErrorLocation kLocReadStringIndex = {kPath, 162};
constexpr CErrorLocation kLocReadAttrCount = {kPath, 208};
constexpr CErrorLocation kLocReadChildCount = {kPath, 236};
constexpr CErrorLocation kLocReadBodyLength = {kPath, 259};
constexpr CErrorLocation kLocReadDepth = {kPath, 281};
// Whole-document check (validate).
constexpr CErrorLocation kLocValidateNode = {kPath, 318};
constexpr CErrorLocation kLocValidateBody = {kPath, 334};
constexpr CErrorLocation kLocValidateBodyKind = {kPath, 329};
constexpr CErrorLocation kLocValidateBodySize = {kPath, 338};
constexpr CErrorLocation kLocValidateRoot = {kPath, 371};
constexpr CErrorLocation kLocValidateTrailing = {kPath, 375};
constexpr CErrorLocation kLocValidateClosed = {kPath, 366};
// Writer.
constexpr CErrorLocation kLocWriteStrings = {kPath, 512};
constexpr CErrorLocation kLocWriteNul = {kPath, 519};
constexpr CErrorLocation kLocWriteAttrs = {kPath, 547};
constexpr CErrorLocation kLocWriteChilds = {kPath, 552};
constexpr CErrorLocation kLocWriteDepth = {kPath, 557};
constexpr CErrorLocation kLocWriteSize = {kPath, 601};

const char* const kMsgHeader =
    "@tmbstr_CObjectDocument_open_Header Document of %1 bytes is too short for its header (8 bytes).";
const char* const kMsgStringCount =
    "@tmbstr_CObjectDocument_open_StringCount String count %1 is out of range (0 to %2 for a document of %3 bytes).";
const char* const kMsgTableSize =
    "@tmbstr_CObjectDocument_open_TableSize String table size %1 is out of range for %2 strings in a document of %3 bytes.";
const char* const kMsgOffset =
    "@tmbstr_CObjectDocument_open_Offset Offset %1 of string %2 lies outside the strings of the table (%3 to %4).";
const char* const kMsgTerminator =
    "@tmbstr_CObjectDocument_open_Terminator String %1 at offset %2 is not terminated within the string table.";
const char* const kMsgStringBytes =
    "@tmbstr_CObjectDocument_open_StringBytes The strings of the table need more than its %1 bytes of string data (string %2 at offset %3).";
const char* const kMsgTruncated =
    "@tmbstr_CObjectDocument_read_Truncated Document data ends at offset %1: %2 bytes needed, %3 left.";
const char* const kMsgStringIndex =
    "@tmbstr_CObjectDocument_read_StringIndex String index %1 at offset %2 is beyond the string table (%3 strings).";
const char* const kMsgAttrCount =
    "@tmbstr_CObjectDocument_read_AttrCount Attribute count %1 at offset %2 does not fit in the %3 bytes left.";
const char* const kMsgChildCount =
    "@tmbstr_CObjectDocument_read_ChildCount Child count %1 at offset %2 does not fit in the %3 bytes left.";
const char* const kMsgBodyLength =
    "@tmbstr_CObjectDocument_read_BodyLength Template body length %1 at offset %2 is out of range (4 to %3 bytes).";
const char* const kMsgDepth =
    "@tmbstr_CObjectDocument_read_Depth Document nodes are nested deeper than %1 levels at offset %2.";
const char* const kMsgBodySize =
    "@tmbstr_CObjectDocument_validate_BodySize Template body at offset %1 is %2 bytes long, but its node ends after %3 bytes.";
const char* const kMsgBodyKind =
    "@tmbstr_CObjectDocument_validate_BodyKind Template body node at offset %1 is of kind %2, not an object node.";
const char* const kMsgTrailing =
    "@tmbstr_CObjectDocument_validate_Trailing %1 bytes follow the root node at offset %2.";
const char* const kMsgClosed = "@tmbstr_CObjectDocument_validate_Closed The document is not open.";
const char* const kMsgTooManyStrings =
    "@tmbstr_CObjectDocumentWriter_write_Strings The document needs %1 strings; at most %2 can be referred to.";
const char* const kMsgNul =
    "@tmbstr_CObjectDocumentWriter_write_Nul A text of node '%1' holds a zero character, which a document cannot store.";
const char* const kMsgTooManyAttrs =
    "@tmbstr_CObjectDocumentWriter_write_Attrs Node '%1' has %2 attributes; at most 65535 are allowed.";
const char* const kMsgTooManyChilds =
    "@tmbstr_CObjectDocumentWriter_write_Childs Node '%1' has %2 children; at most 65535 are allowed.";
const char* const kMsgTooDeep =
    "@tmbstr_CObjectDocumentWriter_write_Depth Node '%1' is nested deeper than %2 levels.";
const char* const kMsgTooLarge = "@tmbstr_CObjectDocumentWriter_write_Size The document exceeds 2 GiB.";

// The longest 64-bit value, with its sign, takes 20 characters and a terminator, so 24 bytes hold
// any result.
CString num(int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lld", (long long)value);
    return CString(text);
}

// Builds the value byte by byte, lowest first, so p needs no alignment and the result does not
// depend on the host's byte order. The bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513. The casts come
// before the shifts because a promoted byte shifted by 24 could reach the sign bit of an int.
uint32_t loadUInt32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A stored value with its top bit set comes out negative, which is why the callers test lengths,
// counts and offsets for a lower bound as well.
int32_t loadInt32(const uint8_t* p)
{
    return (int32_t)loadUInt32(p);
}

// Smallest possible child: tag and name indexes (4) and an empty object
// node (kind, attribute count, child count: 5).
constexpr int32_t kMinChildBytes = 9;

} // namespace

// ---------------------------------------------------------------------------
// CDocumentCursor

CDocumentCursor::CDocumentCursor(const uint8_t* position, const uint8_t* end, int32_t strings,
                                 const uint8_t* originPointer)
    : pos(position), limit(end), origin(originPointer ? originPointer : position), stringCount(strings)
{
    // A null or reversed range becomes an empty one at pos, so the first read is refused instead
    // of running through memory.
    if (!pos || !limit || limit < pos)
        limit = pos;
}

// The bounds test that the reads make before they touch pos. It moves nothing, so a refused read
// leaves the cursor where it was and the message gives the offset at which the data ran out. A
// negative count is refused too, since skip could otherwise move backwards.
CError* CDocumentCursor::need(int32_t count)
{
    if (count < 0 || count > remaining())
        return makeError(nullptr, kLocReadTruncated, emptyString, kMsgTruncated, num(offset()), num(count),
                         num(remaining()));
    return nullptr;
}

// The index arrives as 64 bits so that an unsigned 32-bit value such as 4294967295 stays positive
// and is reported as it was stored. The parameter at is the offset of the index itself, for the
// message.
CError* CDocumentCursor::checkIndex(int64_t index, int32_t at)
{
    if (index < 0 || index >= stringCount)
        return makeError(nullptr, kLocReadStringIndex, emptyString, kMsgStringIndex, num(index), num(at),
                         num(stringCount));
    return nullptr;
}

CError* CDocumentCursor::readUInt8(uint8_t& out)
{
    if (CError* error = need(1))
        return error;
    out = *pos++;
    return nullptr;
}

CError* CDocumentCursor::readUInt16(uint16_t& out)
{
    if (CError* error = need(2))
        return error;
    out = (uint16_t)(pos[0] | pos[1] << 8);
    pos += 2;
    return nullptr;
}

CError* CDocumentCursor::readUInt32(uint32_t& out)
{
    if (CError* error = need(4))
        return error;
    out = loadUInt32(pos);
    pos += 4;
    return nullptr;
}

CError* CDocumentCursor::readInt32(int32_t& out)
{
    if (CError* error = need(4))
        return error;
    out = loadInt32(pos);
    pos += 4;
    return nullptr;
}

CError* CDocumentCursor::skip(int32_t count)
{
    if (CError* error = need(count))
        return error;
    pos += count;
    return nullptr;
}

// Reads the two-byte form of a string index. Position and output change only after both the length
// and the index have passed, so on failure the cursor still stands at the index.
CError* CDocumentCursor::readStringIndex(int32_t& index)
{
    if (CError* error = need(2))
        return error;
    int32_t value = pos[0] | pos[1] << 8;
    if (CError* error = checkIndex(value, offset()))
        return error;
    pos += 2;
    index = value;
    return nullptr;
}

// Reads the four-byte form, used for the root's type and at the head of a template body. The
// narrowing to int32_t loses nothing, because checkIndex has already held the value below
// stringCount.
CError* CDocumentCursor::readTypeIndex(int32_t& index)
{
    if (CError* error = need(4))
        return error;
    uint32_t value = loadUInt32(pos);
    if (CError* error = checkIndex((int64_t)value, offset()))
        return error;
    pos += 4;
    index = (int32_t)value;
    return nullptr;
}

CError* CDocumentCursor::readKind(uint8_t& kind)
{
    return readUInt8(kind);
}

// Compares the count with the bytes that follow it before accepting it, at 4 bytes a pair. With 11
// bytes after the count, 2 pairs pass (8 bytes) and 3 are refused (12 bytes). A caller can
// therefore loop over or reserve for the count without a tiny document asking for a huge amount of
// work.
CError* CDocumentCursor::readAttrCount(int32_t& count)
{
    if (CError* error = need(2))
        return error;
    int32_t value = pos[0] | pos[1] << 8;
    if ((int64_t)value * 4 > remaining() - 2)
        return makeError(nullptr, kLocReadAttrCount, emptyString, kMsgAttrCount, num(value), num(offset()),
                         num(remaining() - 2));
    pos += 2;
    count = value;
    return nullptr;
}

// Takes both indexes or neither: if the second fails, the cursor goes back to the start of the
// pair and the outputs stay untouched.
CError* CDocumentCursor::readAttrPair(int32_t& nameIndex, int32_t& valueIndex)
{
    const uint8_t* start = pos;
    int32_t name, value;
    CError* error = readStringIndex(name);
    if (!error)
        error = readStringIndex(value);
    if (error) {
        pos = start;
        return error;
    }
    nameIndex = name;
    valueIndex = value;
    return nullptr;
}

// Passes over pairs without looking at their string indexes, so a bad index in them goes
// unreported here. The product is formed in 64 bits for the test; once it is known to fit in the
// remaining bytes, the 32-bit product below cannot overflow.
CError* CDocumentCursor::skipAttrs(int32_t count)
{
    if (count < 0 || (int64_t)count * 4 > remaining())
        return makeError(nullptr, kLocReadTruncated, emptyString, kMsgTruncated, num(offset()),
                         num((int64_t)count * 4), num(remaining()));
    pos += count * 4;
    return nullptr;
}

CError* CDocumentCursor::readChildCount(int32_t& count)
{
    if (CError* error = need(2))
        return error;
    int32_t value = pos[0] | pos[1] << 8;
    // Every child needs at least kMinChildBytes, so 3 children need 27 bytes and are refused when
    // only 26 follow the count. Template children are longer than this minimum, so the test does
    // not turn away a valid document.
    if ((int64_t)value * kMinChildBytes > remaining() - 2)
        return makeError(nullptr, kLocReadChildCount, emptyString, kMsgChildCount, num(value), num(offset()),
                         num(remaining() - 2));
    pos += 2;
    count = value;
    return nullptr;
}

// A child's tag and name have the same layout as an attribute pair, so the restore on failure
// applies here as well. The child's node follows directly and is left for the caller.
CError* CDocumentCursor::readChildEntry(int32_t& tagIndex, int32_t& nameIndex)
{
    return readAttrPair(tagIndex, nameIndex);
}

// Expects the kind byte to be read already. It hands out the body as a range and moves the cursor
// past it, so a caller can skip the template or read the body later through subCursor. The body
// pointer refers to the document's own bytes and is valid only as long as they are.
CError* CDocumentCursor::readTemplateHeader(int32_t& typeIndex, const uint8_t*& body, int32_t& bodyLength)
{
    const uint8_t* start = pos;
    int32_t type;
    if (CError* error = readStringIndex(type))
        return error;
    if (CError* error = need(4)) {
        pos = start;
        return error;
    }
    // The length does not count its own 4 bytes, hence the subtraction: with 20 bytes remaining at
    // this point, the body may have at most 16. The lower bound of 4 leaves room for the body's
    // type index.
    int32_t length = loadInt32(pos);
    int32_t left = remaining() - 4;
    if (length < 4 || length > left) {
        CError* error = makeError(nullptr, kLocReadBodyLength, emptyString, kMsgBodyLength, num(length),
                                  num(offset()), num(left));
        // The position goes back only after the message is built, so the message names the offset
        // of the length field rather than the start of the header.
        pos = start;
        return error;
    }
    pos += 4;
    body = pos;
    bodyLength = length;
    pos += length;
    typeIndex = type;
    return nullptr;
}

// Makes a cursor over part of the same document, normally a template body. The range is tested
// against origin rather than pos, because readTemplateHeader has already moved this cursor beyond
// the body. The length is compared with limit - start so that no pointer past the end has to be
// formed.
CDocumentCursor CDocumentCursor::subCursor(const uint8_t* start, int32_t length) const
{
    CDocumentCursor cursor;
    // Only a range inside this cursor's own bytes is accepted.
    if (start && length >= 0 && start >= origin && start <= limit && length <= limit - start) {
        cursor.pos = start;
        cursor.limit = start + length;
    } else {
        // A refused range gives an empty cursor at the end, so the failure shows up as an error on
        // the first read from it.
        cursor.pos = cursor.limit = limit;
    }
    // With the same origin, offsets in messages still count from the start of the document. The
    // copied depth makes nodes inside a body count on top of the nodes around it.
    cursor.origin = origin;
    cursor.stringCount = stringCount;
    cursor.depth = depth;
    return cursor;
}

// Call it before reading a node and pair each success with leaveNode. A refused call does not
// raise the depth and must not be paired. The bound also limits how deep the recursive readers can
// go on the stack.
CError* CDocumentCursor::enterNode()
{
    if (depth >= kMaxDepth)
        return makeError(nullptr, kLocReadDepth, emptyString, kMsgDepth, num(kMaxDepth), num(offset()));
    ++depth;
    return nullptr;
}

void CDocumentCursor::leaveNode()
{
    if (depth > 0)
        --depth;
}

// ---------------------------------------------------------------------------
// CObjectDocument

CError* CObjectDocument::open(const uint8_t* bytes, int32_t byteCount, bool decode)
{
    // The previous document is dropped first, even if the new one is then refused.
    close();
    if (!bytes || byteCount < 8)
        return makeError(nullptr, kLocOpenHeader, emptyString, kMsgHeader, num(bytes ? byteCount : 0));
    const int32_t count = loadInt32(bytes);
    const int32_t table = loadInt32(bytes + 4);
    // The offsets alone need 4 bytes a string; beyond 65536 no index reaches.
    const int64_t maxCount = std::min<int64_t>(kMaxStrings, ((int64_t)byteCount - 8) / 4);
    if (count < 0 || count > maxCount)
        return makeError(nullptr, kLocOpenStringCount, emptyString, kMsgStringCount, num(count), num(maxCount),
                         num(byteCount));
    // Room for the offsets, and no further than the data.
    if (table < 4 * count || (int64_t)table > (int64_t)byteCount - 8)
        return makeError(nullptr, kLocOpenTableSize, emptyString, kMsgTableSize, num(table), num(count),
                         num(byteCount));
    const uint8_t* tableStart = bytes + 8;
    // This product cannot overflow, as count is already held to kMaxStrings. The test of table
    // against it also refuses negative table sizes. Offsets are relative to tableStart, so the
    // first string can begin no earlier than the end of the offset list.
    const int32_t stringsStart = 4 * count;
    // Together the strings may take no more than the table's string bytes, as
    // they do when each is stored once; offsets that make many strings of one
    // long text would otherwise cost time and memory without bound.
    const int32_t stringBytes = table - stringsStart;
    // Take the strings a and bc: the offsets use 8 bytes, the strings start at 8 and 10, and table
    // is 13, giving a budget of 5. The first uses 2 and the second 3, ending at 0. If both offsets
    // were 10, the first would use 3 and leave 2, and the second would be refused.
    int32_t budget = stringBytes;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t offset = loadInt32(tableStart + 4 * i);
        if (offset < stringsStart || offset >= table)
            return makeError(nullptr, kLocOpenOffset, emptyString, kMsgOffset, num(offset), num(i),
                             num(stringsStart), num((int64_t)table - 1));
        const int32_t rest = table - offset;
        // Limiting the search to the budget also limits the time spent: all the searches that
        // succeed together cover no more bytes than the table has for strings.
        const uint8_t* end = (const uint8_t*)std::memchr(tableStart + offset, 0, (size_t)std::min(rest, budget));
        if (!end) {
            // Tells the two failures apart: a terminator further on means the shared budget ran
            // out, none at all means that the string runs off the table.
            if (budget < rest && std::memchr(tableStart + offset + budget, 0, (size_t)(rest - budget)))
                return makeError(nullptr, kLocOpenStringBytes, emptyString, kMsgStringBytes, num(stringBytes),
                                 num(i), num(offset));
            return makeError(nullptr, kLocOpenTerminator, emptyString, kMsgTerminator, num(i), num(offset));
        }
        budget -= (int32_t)(end - (tableStart + offset)) + 1;
    }
    // The bytes are referred to, not copied, so the caller must keep them unchanged until close or
    // the next open.
    data = bytes;
    size = byteCount;
    stringCount = count;
    tableSize = table;
    // Without decode the list stays empty and getString gives the empty string for every index;
    // getStringBytes and the cursor work either way. The strlen below relies on the terminators
    // found in the loop above.
    if (decode) {
        strings.resize(count);
        for (int32_t i = 0; i < count; ++i) {
            int32_t offset = loadInt32(tableStart + 4 * i);
            CString* text = newPooled<CString>();
            const char* bytesOf = (const char*)tableStart + offset;
            text->assignUtf8(bytesOf, (int64_t)std::strlen(bytesOf));
            strings[i] = text;
        }
    }
    return nullptr;
}

// Frees the decoded strings still held here and forgets the bytes, which belong to the caller of
// open. Strings given out by takeString are no longer in the list.
void CObjectDocument::close()
{
    for (int32_t i = strings.getCount() - 1; i >= 0; --i)
        deletePooled(strings[i]);
    strings.releaseStorage();
    data = nullptr;
    size = 0;
    stringCount = 0;
    tableSize = 0;
}

// Gives the empty string for an index out of range, a string already taken, or a document opened
// without decode, so a caller cannot tell these from a text that is really empty.
const CString& CObjectDocument::getString(int32_t index) const
{
    if (index < 0 || index >= strings.getCount() || !strings[index])
        return emptyString;
    return *strings[index];
}

// Passes ownership to the caller, who must free the string with deletePooled. The slot becomes
// null, so a second call for the same index gives null and close does not free it again.
CString* CObjectDocument::takeString(int32_t index)
{
    if (index < 0 || index >= strings.getCount())
        return nullptr;
    CString* text = strings[index];
    strings[index] = nullptr;
    return text;
}

// Gives the UTF-8 bytes inside the document itself, so the pointer lasts only as long as the bytes
// passed to open. On a null result, length is not written.
const char* CObjectDocument::getStringBytes(int32_t index, int32_t* length) const
{
    if (!data || index < 0 || index >= stringCount)
        return nullptr;
    const char* text = (const char*)data + 8 + loadInt32(data + 8 + 4 * index);
    if (length)
        *length = (int32_t)std::strlen(text); // terminated inside the table (open)
    return text;
}

// The cursor starts at the root's four-byte type index, just after the table. Passing data as
// origin makes reported offsets count from the header. A closed document gives a default cursor.
CDocumentCursor CObjectDocument::getNodeCursor() const
{
    if (!data)
        return CDocumentCursor();
    return CDocumentCursor(data + 8 + tableSize, data + size, stringCount, data);
}

namespace {

// Declared ahead because the two functions call each other: a node holds an object node, whose
// children are nodes again.
CError* validateObjectNode(CDocumentCursor& cursor);

// One node at the cursor, of either kind.
CError* validateNode(CDocumentCursor& cursor)
{
    if (CError* error = cursor.enterNode())
        return error;
    uint8_t kind;
    CError* error = cursor.readKind(kind);
    // Kind 0 is a plain object node; any other value is read as a template, whatever the number.
    if (!error && kind == 0) {
        error = validateObjectNode(cursor);
    } else if (!error) {
        int32_t type, length;
        const uint8_t* body;
        error = cursor.readTemplateHeader(type, body, length);
        if (!error) {
            // The body: its type index and exactly one object node.
            CDocumentCursor inner = cursor.subCursor(body, length);
            const int32_t bodyOffset = inner.offset();
            int32_t bodyType;
            uint8_t bodyKind = 0;
            error = inner.readTypeIndex(bodyType);
            if (!error) {
                // Taken before the read moves the cursor, so that the message points at the kind
                // byte.
                const int32_t kindOffset = inner.offset();
                error = inner.readKind(bodyKind);
                if (!error && bodyKind != 0)
                    error = makeError(nullptr, kLocValidateBodyKind, emptyString, kMsgBodyKind, num(kindOffset),
                                      num(bodyKind));
            }
            if (!error)
                error = inner.enterNode();
            // The node in the body counts as one level more than the template that holds it, which
            // is how the writer counts too. The inner cursor has its own copy of the depth, so
            // this does not disturb the outer one.
            if (!error) {
                error = validateObjectNode(inner);
                inner.leaveNode();
            }
            // The outer cursor has already jumped by the stored length, so a body whose node ends
            // early would hide unread bytes. The node must use up the body exactly.
            if (error)
                error = passError(error, kLocValidateBody);
            else if (!inner.atEnd())
                error = makeError(nullptr, kLocValidateBodySize, emptyString, kMsgBodySize, num(bodyOffset),
                                  num(length), num((int32_t)(inner.position() - body)));
        }
    }
    // Reached on success and on error alike, since enterNode succeeded above.
    cursor.leaveNode();
    return error;
}

// Expects the kind byte to be read. The values of the pairs are thrown away; reading them is what
// checks their indexes, which skipAttrs would not do.
CError* validateObjectNode(CDocumentCursor& cursor)
{
    int32_t count;
    if (CError* error = cursor.readAttrCount(count))
        return error;
    for (int32_t i = 0; i < count; ++i) {
        int32_t name, value;
        if (CError* error = cursor.readAttrPair(name, value))
            return error;
    }
    if (CError* error = cursor.readChildCount(count))
        return error;
    for (int32_t i = 0; i < count; ++i) {
        int32_t tag, name;
        if (CError* error = cursor.readChildEntry(tag, name))
            return error;
        if (CError* error = validateNode(cursor))
            return passError(error, kLocValidateNode);
    }
    return nullptr;
}

} // namespace

// Walks the whole stream, which open does not look at. The root is preceded by its type index and
// must end exactly at the end of the data.
CError* CObjectDocument::validate() const
{
    if (!data)
        return makeError(nullptr, kLocValidateClosed, emptyString, kMsgClosed);
    CDocumentCursor cursor = getNodeCursor();
    int32_t rootType;
    CError* error = cursor.readTypeIndex(rootType);
    if (!error)
        error = validateNode(cursor);
    if (error)
        return passError(error, kLocValidateRoot);
    if (!cursor.atEnd())
        return makeError(nullptr, kLocValidateTrailing, emptyString, kMsgTrailing, num(cursor.remaining()),
                         num(cursor.offset()));
    return nullptr;
}

// ---------------------------------------------------------------------------
// CObjectDocumentWriter

struct CObjectDocumentWriter::Node {
    // Nodes refer to each other by their position in the writer's node list, so growth of that
    // list does not upset the links. The root keeps -1.
    int32_t parent = -1;
    CString tag;  // the entry in the parent's child list (none for the root)
    CString name;
    bool isTemplate = false;
    uint8_t kind = 0;
    CString typeName; // template nodes: header and body head
    CString bodyTypeName;
    // Names and values alternate, so the number of attributes is half the number of entries.
    CSmallArray<CString*, 4> attrs; // owned; name, value, name, value, ...
    CSmallArray<int32_t, 4> childs;

    ~Node()
    {
        for (int32_t i = attrs.getCount() - 1; i >= 0; --i)
            deletePooled(attrs[i]);
    }
};

// The root is there from the start as node 0, so children and attributes can be added to it at
// once.
CObjectDocumentWriter::CObjectDocumentWriter()
{
    nodes.append(newPooled<Node>());
}

CObjectDocumentWriter::~CObjectDocumentWriter()
{
    for (int32_t i = nodes.getCount() - 1; i >= 0; --i)
        deletePooled(nodes[i]);
}

void CObjectDocumentWriter::setRootTypeName(const CString& typeName)
{
    rootTypeName = typeName;
}

// Returns the new node's id, or -1 for an unknown parent. A parent has to exist before its child,
// so its id is always the lower one; the tree can have no cycle, and walks towards the root end.
int32_t CObjectDocumentWriter::addObject(int32_t parent, const CString& tag, const CString& name)
{
    if (!validNode(parent))
        return -1;
    Node* node = newPooled<Node>();
    node->parent = parent;
    node->tag = tag;
    node->name = name;
    int32_t id = nodes.getCount();
    nodes.append(node);
    nodes[parent]->childs.append(id);
    return id;
}

// Attributes and children added later under the returned id go into the template's body. A null
// bodyTypeName repeats typeName in the body.
int32_t CObjectDocumentWriter::addTemplate(int32_t parent, const CString& tag, const CString& name,
                                           const CString& typeName, uint8_t kind, const CString* bodyTypeName)
{
    int32_t id = addObject(parent, tag, name);
    if (id < 0)
        return -1;
    Node* node = nodes[id];
    node->isTemplate = true;
    // Kind 0 would make a reader take the node for a plain object, so it is raised to 1; other
    // values are kept.
    node->kind = kind ? kind : 1;
    node->typeName = typeName;
    node->bodyTypeName = bodyTypeName ? *bodyTypeName : typeName;
    return id;
}

// Stores copies in the order of the calls. A name given twice is kept twice.
bool CObjectDocumentWriter::addAttr(int32_t node, const CString& name, const CString& value)
{
    if (!validNode(node))
        return false;
    nodes[node]->attrs.append(newPooled<CString>(name));
    nodes[node]->attrs.append(newPooled<CString>(value));
    return true;
}

namespace {

// The string table under construction: each distinct text once (as its UTF-8
// bytes in an 8-bit string, so that key order is byte order), with its index
// in order of first use.
struct StringTable {
    CNameMap<int32_t> map;
    CSmallArray<const CString*, 1> byIndex; // keys of map, by index

    // Returns the index of a text, adding it if it is new. The key is cut at the first zero byte,
    // so texts with an embedded zero must be refused beforehand; otherwise two different texts
    // could share one entry.
    int32_t intern(const CString& text)
    {
        std::string bytes = text.toUtf8();
        CString key(bytes.c_str());
        auto* node = map.find(key);
        if (node)
            return node->value;
        node = map.findOrInsert(key);
        // The count is read before the append, so indexes run 0, 1, 2 without gaps.
        node->value = byIndex.getCount();
        byIndex.append(&node->key);
        return node->value;
    }
};

// Full name of a writer node for messages: the names from the root joined by
// full stops ("<root>" for the root).
template <typename Nodes>
CString describe(const Nodes& nodes, int32_t id)
{
    if (id == 0)
        return CString("<root>");
    CString text;
    // Goes from the node towards the root and puts each name in front: for c inside b, text is
    // first c, then b.c. The loop stops before node 0, so the root's own name does not appear.
    for (int32_t n = id; n > 0; n = nodes[n]->parent) {
        CString part = nodes[n]->name;
        if (!text.isEmpty()) {
            part.append(CString("."));
            part.append(text);
        }
        text = part;
    }
    return text;
}

} // namespace

// The first pass must intern every text that the second one uses, because the table is written in
// between and cannot grow afterwards. A string added only to the second pass would get an index
// that the written table does not have.
CError* CObjectDocumentWriter::write(CByteBlock& out) const
{
    StringTable table;

    // Pass 1: limits, and the strings in the order the node stream uses them.
    struct Checker {
        const CSmallArray<Node*, 1>& nodes;
        StringTable& table;

        CError* text(const CString& value, int32_t id)
        {
            if (value.hasEmbeddedNul())
                return makeError(nullptr, kLocWriteNul, emptyString, kMsgNul, describe(nodes, id));
            table.intern(value);
            return nullptr;
        }

        // Counts depth as the reader does: the root is at 1, a template child of it at 2, the node
        // in its body at 3 and a child in that body at 4. If the two counts differed, the writer
        // could produce documents that the cursor refuses.
        CError* node(int32_t id, int32_t depth)
        {
            const Node* n = nodes[id];
            if (depth > CDocumentCursor::kMaxDepth)
                return makeError(nullptr, kLocWriteDepth, emptyString, kMsgTooDeep, describe(nodes, id),
                                 num(CDocumentCursor::kMaxDepth));
            if (n->isTemplate) {
                if (CError* error = text(n->typeName, id))
                    return error;
                if (CError* error = text(n->bodyTypeName, id))
                    return error;
                ++depth; // the body's node is one level further in
                if (depth > CDocumentCursor::kMaxDepth)
                    return makeError(nullptr, kLocWriteDepth, emptyString, kMsgTooDeep, describe(nodes, id),
                                     num(CDocumentCursor::kMaxDepth));
            }
            int32_t attrCount = n->attrs.getCount() / 2;
            // Attribute and child counts are stored in two bytes, so 65536 would be written as 0.
            if (attrCount > 65535)
                return makeError(nullptr, kLocWriteAttrs, emptyString, kMsgTooManyAttrs, describe(nodes, id),
                                 num(attrCount));
            for (int32_t i = 0; i < n->attrs.getCount(); ++i)
                if (CError* error = text(*n->attrs[i], id))
                    return error;
            if (n->childs.getCount() > 65535)
                return makeError(nullptr, kLocWriteChilds, emptyString, kMsgTooManyChilds,
                                 describe(nodes, id), num(n->childs.getCount()));
            // Problems with a tag or name are reported against the child, though both are stored
            // in the parent's list.
            for (int32_t child : n->childs) {
                if (CError* error = text(nodes[child]->tag, child))
                    return error;
                if (CError* error = text(nodes[child]->name, child))
                    return error;
                if (CError* error = node(child, depth + 1))
                    return error;
            }
            return nullptr;
        }
    } checker{nodes, table};

    // Interned first, so the root's type name has index 0.
    if (CError* error = checker.text(rootTypeName, kRoot))
        return error;
    if (CError* error = checker.node(kRoot, 1))
        return error;
    const int32_t count = table.byIndex.getCount();
    if (count > CObjectDocument::kMaxStrings)
        return makeError(nullptr, kLocWriteStrings, emptyString, kMsgTooManyStrings, num(count),
                         num(CObjectDocument::kMaxStrings));

    // The table: offsets by index, bytes in key (byte) order.
    CSmallArray<int32_t, 1> offsets;
    offsets.resize(count);
    int64_t tableSize = 4 * (int64_t)count;
    // Suppose b has index 0 and a has index 1. The offsets take 8 bytes; a comes first in key
    // order, so offsets[1] is 8 and offsets[0] is 10, and the table ends at 12.
    for (auto* n = table.map.firstNode(); n; n = table.map.next(n)) {
        offsets[n->value] = (int32_t)tableSize;
        tableSize += n->key.getLength() + 1;
        // Tested after each key, so the running size is known to fit in 32 bits before the next
        // offset is cut down to that width.
        if (tableSize > INT32_MAX - 16)
            return makeError(nullptr, kLocWriteSize, emptyString, kMsgTooLarge);
    }

    CMemoryWriteBuffer buffer;
    CError* error = buffer.writeInt32(count);
    if (!error)
        error = buffer.writeInt32((int32_t)tableSize);
    for (int32_t i = 0; !error && i < count; ++i)
        error = buffer.writeInt32(offsets[i]);
    // Must go through the map in the same order as the loop that computed the offsets. The extra
    // byte in the length writes the terminator that open looks for.
    for (auto* n = table.map.firstNode(); !error && n; n = table.map.next(n))
        error = buffer.write(n->key.bytes(), n->key.getLength() + 1);

    // Pass 2: the node stream.
    struct Emitter {
        const CSmallArray<Node*, 1>& nodes;
        StringTable& table;
        CMemoryWriteBuffer& buffer;

        CError* u8(uint8_t value) { return buffer.write(&value, 1); }
        // Low byte first, as the cursor reads it: 513 becomes 1, 2. The count checks of the first
        // pass and the limit on strings keep values within 16 bits.
        CError* u16(int32_t value)
        {
            uint8_t bytes[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
            return buffer.write(bytes, 2);
        }
        CError* index(const CString& text) { return u16(table.intern(text)); }

        // Used for plain nodes and for template bodies, which is why the kind byte is always 0
        // here.
        CError* objectNode(const Node* n)
        {
            CError* error = u8(0);
            if (!error)
                error = u16(n->attrs.getCount() / 2);
            for (int32_t i = 0; !error && i < n->attrs.getCount(); ++i)
                error = index(*n->attrs[i]);
            if (!error)
                error = u16(n->childs.getCount());
            for (int32_t i = 0; !error && i < n->childs.getCount(); ++i) {
                const Node* child = nodes[n->childs[i]];
                error = index(child->tag);
                if (!error)
                    error = index(child->name);
                if (!error)
                    error = child->isTemplate ? templateNode(child) : objectNode(child);
            }
            return error;
        }

        CError* templateNode(const Node* n)
        {
            CError* error = u8(n->kind);
            if (!error)
                error = index(n->typeName);
            // The body's length is known only once the body is written, so its place is remembered
            // and filled with zero for now.
            uint64_t lengthAt = 0, end = 0;
            if (!error)
                error = buffer.getPosition(lengthAt);
            if (!error)
                error = buffer.writeInt32(0); // patched below
            // This type index takes four bytes, unlike the two-byte one in the header above, to
            // match readTypeIndex.
            if (!error)
                error = buffer.writeInt32(table.intern(n->bodyTypeName));
            if (!error)
                error = objectNode(n);
            if (!error)
                error = buffer.getPosition(end);
            if (!error)
                error = buffer.setPosition(lengthAt);
            // The length leaves out its own 4 bytes. An empty body makes end - lengthAt 13, so 9
            // is stored: 4 for the type index and 5 for the empty node.
            if (!error)
                error = buffer.writeInt32((int32_t)(end - lengthAt - 4));
            // Goes back to the end, so that the next sibling is added there and does not overwrite
            // the body.
            if (!error)
                error = buffer.setPosition(end);
            return error;
        }
    } emitter{nodes, table, buffer};

    if (!error)
        error = buffer.writeInt32(table.intern(rootTypeName));
    // The root is written as a plain object node, directly after its four-byte type index and
    // without a tag or name.
    if (!error)
        error = emitter.objectNode(nodes[kRoot]);
    if (error)
        return passError(error, kLocWriteSize);
    // The only place where out is used, so a failed write leaves the caller's block as it was.
    buffer.takeData(out, false);
    return nullptr;
}

} // namespace tmb

/*
 * Exercises the binary object document format from both ends: trees are written to bytes, and
 * bytes are opened, validated and walked with a cursor. Plain TNode trees are the common currency:
 * build and write turn one into bytes, readTree turns bytes back into one, and the two are
 * compared. Refusals are tested by patching a small document spelled out byte by byte and
 * comparing the complete error text, whose location lines run from the innermost level outwards. A
 * document must be opened successfully before validate or a node cursor has anything to work on.
 */
#include "Core/CByteBlock.h"
#include "Core/CObjectDocument.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace tmb;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes over the error: its lines are copied out and the object is destroyed, so the caller must
// not touch it afterwards. Null gives an empty list, which is why success is checked by comparing
// with an empty vector.
std::vector<std::string> take(CError* e)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; e && i < e->getLineCount(); ++i)
        lines.push_back(e->getLine(i).toUtf8());
    if (e)
        e->destroyAndDelete();
    return lines;
}

// Builds one location line of an error trace; loc(64) gives the text ending in "( 64 )". The
// numbers are compared literally, so they have to agree with those the reader and writer report.
std::string loc(int line)
{
    return "/libtmb/Sources/Core/CObjectDocument( " + std::to_string(line) + " )";
}

// A document tree as plain data: the entry in the parent, the node's kind
// and, for templates, the type names.
struct TNode {
    std::string tag, name;
    // Zero means an object node. Any other value means a node with a template header and a
    // separate body, and only then are the two type names below filled.
    int kind = 0;
    // A template states its type in the header and again at the start of its body. Both are kept
    // because they may differ.
    std::string type, bodyType;
    // A list of pairs rather than a map, since the order of attributes and repeated names are part
    // of what a round trip has to preserve.
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<TNode> childs;

    // Compares member by member and, through childs, the whole subtree, with the order of
    // attributes and children counting.
    bool operator==(const TNode&) const = default;
};

TNode obj(std::string tag, std::string name, std::vector<std::pair<std::string, std::string>> attrs = {},
          std::vector<TNode> childs = {})
{
    return TNode{std::move(tag), std::move(name), 0, "", "", std::move(attrs), std::move(childs)};
}

// Uses the same name for the header and body types and always kind 1. A test that needs other
// combinations changes the fields afterwards.
TNode tmpl(std::string name, std::string type, std::vector<std::pair<std::string, std::string>> attrs = {},
           std::vector<TNode> childs = {})
{
    return TNode{"template", std::move(name), 1, type, type, std::move(attrs), std::move(childs)};
}

CString u(const std::string& s)
{
    return CString::fromUtf8(s);
}

// Adds the attributes of a node, then each child followed by its own subtree, using the id
// returned for the child as the parent of the next level. The tag, name and kind of the root are
// not written: its id exists from the start and takes just attributes and children.
void build(CObjectDocumentWriter& w, int32_t id, const TNode& node)
{
    for (auto& [name, value] : node.attrs)
        w.addAttr(id, u(name), u(value));
    for (const TNode& child : node.childs) {
        int32_t cid;
        if (child.kind) {
            CString bodyType = u(child.bodyType);
            // The body type is passed explicitly so that trees whose body type differs from the
            // header type can be written too.
            cid = w.addTemplate(id, u(child.tag), u(child.name), u(child.type), (uint8_t)child.kind, &bodyType);
        } else {
            cid = w.addObject(id, u(child.tag), u(child.name));
        }
        build(w, cid, child);
    }
}

Bytes write(const TNode& root)
{
    CObjectDocumentWriter w;
    build(w, CObjectDocumentWriter::kRoot, root);
    CByteBlock block;
    CError* e = w.write(block);
    EXPECT_EQ(take(e), std::vector<std::string>{});
    // The bytes are copied out because the block ends with this function.
    return Bytes(block.getData(), block.getData() + block.getSize());
}

// Declared ahead because readNode and readObject call each other.
CError* readObject(const CObjectDocument& doc, CDocumentCursor& c, TNode& node);

std::string str(const CObjectDocument& doc, int32_t index)
{
    return doc.getString(index).toUtf8();
}

// Reads the node at the cursor (kind included) the way the loader does.
CError* readNode(const CObjectDocument& doc, CDocumentCursor& c, TNode& node)
{
    uint8_t kind;
    if (CError* e = c.readKind(kind))
        return e;
    node.kind = kind;
    if (kind == 0)
        return readObject(doc, c, node);
    // The header gives the body as a pointer and a length, and moves the outer cursor past the
    // whole body. The body is then read through its own bounded cursor, while the caller's loop
    // goes on with the next sibling on the outer one.
    int32_t type, length, bodyType;
    const uint8_t* body;
    if (CError* e = c.readTemplateHeader(type, body, length))
        return e;
    CDocumentCursor inner = c.subCursor(body, length);
    if (CError* e = inner.readTypeIndex(bodyType))
        return e;
    node.type = str(doc, type);
    node.bodyType = str(doc, bodyType);
    // The body has a kind byte of its own. It is read to step over it and kept apart from
    // node.kind, which must hold the kind of the template; readTree has validated the document
    // before, and that refuses a body of another kind than 0.
    uint8_t bodyKind;
    if (CError* e = inner.readKind(bodyKind))
        return e;
    return readObject(doc, inner, node);
}

// Reads the part that object nodes and template bodies share: the attribute count and its pairs,
// then the child count, where each entry of tag and name is directly followed by the child node
// itself.
CError* readObject(const CObjectDocument& doc, CDocumentCursor& c, TNode& node)
{
    int32_t count;
    if (CError* e = c.readAttrCount(count))
        return e;
    for (int32_t i = 0; i < count; ++i) {
        int32_t n, v;
        if (CError* e = c.readAttrPair(n, v))
            return e;
        node.attrs.emplace_back(str(doc, n), str(doc, v));
    }
    if (CError* e = c.readChildCount(count))
        return e;
    for (int32_t i = 0; i < count; ++i) {
        int32_t t, n;
        if (CError* e = c.readChildEntry(t, n))
            return e;
        TNode child;
        child.tag = str(doc, t);
        child.name = str(doc, n);
        // The child is read completely before the loop continues, because the next entry starts
        // where this subtree ends.
        if (CError* e = readNode(doc, c, child))
            return e;
        node.childs.push_back(std::move(child));
    }
    return nullptr;
}

// Opens, validates and reads a document that is expected to be valid. The checks are non-fatal, so
// a failure is recorded and a possibly incomplete tree is still returned for the caller's
// comparison.
TNode readTree(const uint8_t* data, int32_t size)
{
    CObjectDocument doc;
    EXPECT_EQ(take(doc.open(data, size)), std::vector<std::string>{});
    EXPECT_EQ(take(doc.validate()), std::vector<std::string>{});
    TNode root;
    CDocumentCursor c = doc.getNodeCursor();
    // A type index stands before the root node. It is read to reach the node, but TNode has no
    // place for the root's type.
    int32_t rootType;
    EXPECT_EQ(take(c.readTypeIndex(rootType)), std::vector<std::string>{});
    EXPECT_EQ(take(readNode(doc, c, root)), std::vector<std::string>{});
    EXPECT_TRUE(c.atEnd());
    return root;
}

// Puts the value together byte by byte, so the result depends neither on the byte order of the
// machine nor on the alignment of the pointer.
uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The layout the module's documents keep: string 0 empty, each string once,
// indexes in order of first use in the node stream, bytes sorted, T = 4N +
// the sum of (length + 1).
void expectCanonical(const uint8_t* data, int32_t size)
{
    CObjectDocument doc;
    ASSERT_EQ(take(doc.open(data, size, false)), std::vector<std::string>{});
    const int32_t n = doc.getStringCount();
    ASSERT_GT(n, 0);
    // Starts at -1 so that a length that was never filled in cannot pass for the expected zero.
    int32_t len0 = -1;
    doc.getStringBytes(0, &len0);
    EXPECT_EQ(len0, 0);
    // Each string costs four bytes for its offset and its length plus one for the terminator. The
    // tiny document has 10 strings with 30 characters in total: 40 + 30 + 10 = 80.
    int64_t expectT = 4 * (int64_t)n;
    std::vector<std::pair<std::string, uint32_t>> byOffset;
    for (int32_t i = 0; i < n; ++i) {
        int32_t len;
        const char* s = doc.getStringBytes(i, &len);
        expectT += len + 1;
        // Offsets count from the start of the table, which is byte 8 of the document, and the
        // offsets themselves take up its first 4N bytes.
        byOffset.emplace_back(std::string(s, (size_t)len), le32(data + 8 + 4 * i));
    }
    EXPECT_EQ(doc.getTableSize(), expectT);
    // Ordering by offset gives the strings as they lie in memory, which is sorted by text, while
    // their indexes follow first use.
    std::sort(byOffset.begin(), byOffset.end(), [](auto& a, auto& b) { return a.second < b.second; });
    uint32_t at = 4 * (uint32_t)n;
    for (size_t i = 0; i < byOffset.size(); ++i) {
        EXPECT_EQ(byOffset[i].second, at) << "strings are contiguous";
        at += (uint32_t)byOffset[i].first.size() + 1;
        if (i > 0) {
            // The comparison is strict, so a string stored twice fails here as well.
            EXPECT_LT(byOffset[i - 1].first, byOffset[i].first) << "sorted by byte value, each once";
        }
    }
    // First use: walk the stream and see every new index equal the next one.
    int32_t next = 0;
    // An index may repeat an earlier one or be exactly the next new one. In the tiny document the
    // root type uses 0, then come 1 to 7, the body type repeats 7, and 8 and 9 follow. An index
    // that skips ahead is not counted and fails the check.
    auto use = [&](int32_t index) {
        if (index == next)
            ++next;
        EXPECT_LT(index, next) << "index " << index << " used before " << next;
    };
    // A struct, because the two functions recurse into each other. They return void since a
    // failing ASSERT leaves the function with a plain return; that ends just the current level,
    // and the callers continue.
    struct Walk {
        decltype(use)& see;
        void object(CDocumentCursor& c)
        {
            int32_t count, a, b;
            ASSERT_EQ(c.readAttrCount(count), nullptr);
            for (int32_t i = 0; i < count; ++i) {
                ASSERT_EQ(c.readAttrPair(a, b), nullptr);
                see(a);
                see(b);
            }
            ASSERT_EQ(c.readChildCount(count), nullptr);
            for (int32_t i = 0; i < count; ++i) {
                ASSERT_EQ(c.readChildEntry(a, b), nullptr);
                see(a);
                see(b);
                node(c);
            }
        }
        void node(CDocumentCursor& c)
        {
            uint8_t kind;
            ASSERT_EQ(c.readKind(kind), nullptr);
            if (kind == 0)
                return object(c);
            int32_t type, length, bodyType;
            const uint8_t* body;
            ASSERT_EQ(c.readTemplateHeader(type, body, length), nullptr);
            // The header type has to be reported before the body type, since that is their order
            // in the stream and the numbering depends on it.
            see(type);
            CDocumentCursor inner = c.subCursor(body, length);
            ASSERT_EQ(inner.readTypeIndex(bodyType), nullptr);
            see(bodyType);
            ASSERT_EQ(inner.readKind(kind), nullptr);
            object(inner);
        }
    } walk{use};
    CDocumentCursor c = doc.getNodeCursor();
    int32_t rootType;
    ASSERT_EQ(c.readTypeIndex(rootType), nullptr);
    // The root type is the first index in the stream, which is how the empty string gets index 0.
    use(rootType);
    walk.node(c);
    EXPECT_EQ(next, n) << "every string is used";
}

// A tiny document: root attribute a=b, an object child (t, n) and the
// template "p" of type "core:object" whose body carries s=false.
TNode tinyTree()
{
    return obj("", "", {{"a", "b"}}, {obj("t", "n"), tmpl("p", "core:object", {{"s", "false"}})});
}

// The layout is the string count, the table size T, the table of T bytes starting at byte 8, and
// the node stream at 8 + T = 88, in 134 bytes altogether. The damage tests patch fixed offsets in
// these bytes, so any change here moves their targets. The body length 13 is made up of 4 for the
// type index, 1 for the kind, 2 for the attribute count, 4 for one pair and 2 for the child count.
const Bytes kTiny = {
    // N = 10, T = 80
    0x0A, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00,
    // offsets of "", a, b, t, n, template, p, core:object, s, false
    0x28, 0x00, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x2B, 0x00, 0x00, 0x00, 0x45, 0x00, 0x00, 0x00,
    0x3F, 0x00, 0x00, 0x00, 0x47, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00,
    0x43, 0x00, 0x00, 0x00, 0x39, 0x00, 0x00, 0x00,
    // strings in byte order: "", a, b, core:object, false, n, p, s, t, template
    0x00, 'a', 0x00, 'b', 0x00, 'c', 'o', 'r', 'e', ':', 'o', 'b', 'j', 'e', 'c', 't', 0x00,
    'f', 'a', 'l', 's', 'e', 0x00, 'n', 0x00, 'p', 0x00, 's', 0x00, 't', 0x00,
    't', 'e', 'm', 'p', 'l', 'a', 't', 'e', 0x00,
    // offset 88: root type index, root node: kind 0, 1 attribute (a, b), 2 children
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00,
    // offset 101: child (t, n), an empty object node
    0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // offset 110: child (template, p), kind 1, type core:object, body length 13
    0x05, 0x00, 0x06, 0x00, 0x01, 0x07, 0x00, 0x0D, 0x00, 0x00, 0x00,
    // offset 121: body: type index, object node with (s, false), no children
    0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x09, 0x00, 0x00, 0x00,
};

// kTiny with edits: (offset, bytes) pairs, and optionally more bytes at the end.
Bytes patched(std::vector<std::pair<size_t, Bytes>> edits, Bytes tail = {})
{
    // Edits overwrite bytes in place and leave the size alone. They must lie within the tiny
    // document, since the copy checks no bounds; growing it is the job of the tail.
    Bytes b = kTiny;
    for (auto& [at, bytes] : edits)
        std::memcpy(b.data() + at, bytes.data(), bytes.size());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Returns the error lines of an open. When there are some, it also checks that the refused
// document is left closed and without strings.
std::vector<std::string> openLines(const Bytes& b)
{
    CObjectDocument doc;
    std::vector<std::string> lines = take(doc.open(b.data(), (int32_t)b.size()));
    if (!lines.empty()) {
        EXPECT_FALSE(doc.isOpen());
        EXPECT_EQ(doc.getStringCount(), 0);
    }
    return lines;
}

std::vector<std::string> validateLines(const Bytes& b)
{
    CObjectDocument doc;
    std::vector<std::string> lines = take(doc.open(b.data(), (int32_t)b.size()));
    // An open error gets a prefix, so it cannot be mistaken for the validation error that a case
    // expects.
    if (!lines.empty())
        return {"open failed: " + lines[0]};
    return take(doc.validate());
}

} // namespace

TEST(CObjectDocumentTest, WriterLaysOutTheTinyDocumentExactly)
{
    Bytes bytes = write(tinyTree());
    EXPECT_EQ(bytes, kTiny);
    expectCanonical(bytes.data(), (int32_t)bytes.size());

    CObjectDocument doc;
    ASSERT_EQ(take(doc.open(kTiny.data(), (int32_t)kTiny.size())), std::vector<std::string>{});
    EXPECT_EQ(doc.getStringCount(), 10);
    EXPECT_EQ(doc.getTableSize(), 80);
    // 8 header bytes plus the table size of 80.
    EXPECT_EQ(doc.getNodeStreamOffset(), 88);
    // The table start points into the caller's own bytes, so the buffer has to stay alive and in
    // place as long as the document is used.
    EXPECT_EQ(doc.getTableStart(), kTiny.data() + 8);
    EXPECT_EQ(str(doc, 7), "core:object");
    EXPECT_EQ(str(doc, 9), "false");
    // An index out of range yields the shared empty string itself, not null and not a copy, hence
    // the comparison of addresses.
    EXPECT_EQ(&doc.getString(10), &emptyString);
    EXPECT_EQ(&doc.getString(-1), &emptyString);
    EXPECT_EQ(readTree(kTiny.data(), (int32_t)kTiny.size()), tinyTree());

    // takeString hands the decoded string over.
    CString* taken = doc.takeString(5);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->toUtf8(), "template");
    // The taken string belongs to the caller, who has to return it to the pool. The document no
    // longer has it: getString falls back to the empty string and a second take gives null.
    deletePooled(taken);
    EXPECT_EQ(&doc.getString(5), &emptyString);
    EXPECT_EQ(doc.takeString(5), nullptr);
    EXPECT_STREQ(doc.getStringBytes(5), "template"); // the raw bytes stay
}

// The plus-minus text is split into two literals because the digit 6 would otherwise be read as
// part of the hex escape before it.
TEST(CObjectDocumentTest, RoundTripKeepsEveryDetail)
{
    // Repeated names and attributes, texts beyond 8 bits, empty values,
    // templates nested in template bodies, rare kinds and body types.
    TNode bodyChild = tmpl("inner", "ui:button-base", {{"label", "Gain \xC2\xB1" "6 dB"}, {"x", ""}},
                           {obj("content", "content", {{"value", "[B]Bold[/B] \xE2\x82\xAC"}})});
    // Set up by hand because tmpl fixes these fields: an entry tag other than "template", kind 7,
    // and a body type that differs from the header type. The reader must treat it like any other
    // template node.
    TNode rare = tmpl("rare", "core:timer", {{"fps", "30"}});
    rare.tag = "not-template";
    rare.kind = 7;
    rare.bodyType = "core:object";
    // Repeats child names and an attribute name on purpose, and ends with a node whose tag and
    // name are both empty. Any step that merged duplicates or dropped empty entries would show in
    // the comparison.
    TNode root = obj("", "", {},
                     {obj("core:object", "whatsnew", {{"version", "1.10"}, {"date", "18-sep-2025"}},
                          {obj("core:object", "p"), obj("core:object", "p")}),
                      obj("core:object", "whatsnew", {{"version", "1.9"}, {"version", "again"}}),
                      tmpl("plugin", "core:object", {{"sidechain", "false"}},
                           {obj("audio:audio-env", "audio-env", {{"viz-fps", "30.0"}}), bodyChild}),
                      rare, obj("", "")});
    Bytes bytes = write(root);
    expectCanonical(bytes.data(), (int32_t)bytes.size());
    TNode back = readTree(bytes.data(), (int32_t)bytes.size());
    EXPECT_EQ(back, root);
    // Writing what was read gives the same bytes.
    EXPECT_EQ(write(back), bytes);
}

TEST(CObjectDocumentTest, DamagedHeaderOrStringTableIsRefused)
{
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> lines;
    };
    // Long enough to hold 65537 offsets, so the size alone would allow the count. What refuses it
    // is the limit of 65536 strings that a 16-bit index can reach.
    Bytes huge(8 + 4 * 65537 + 8, 0);
    huge[0] = 0x01, huge[1] = 0x00, huge[2] = 0x01; // 65537 strings
    // The limits follow from the 134 bytes: (134 - 8) / 4 leaves room for 31 offsets, ten strings
    // need a table of 40 to 126 bytes, and valid string offsets run from 40 to 79. In the case of
    // strings taking too much, string 9 is pointed at "core:object" instead of "false", so the
    // strings need 40 - 6 + 12 = 46 bytes where 40 are available.
    const Case cases[] = {
        {"no bytes", {}, {"Document of 0 bytes is too short for its header (8 bytes).", loc(64)}},
        {"truncated header", Bytes(kTiny.begin(), kTiny.begin() + 7),
         {"Document of 7 bytes is too short for its header (8 bytes).", loc(64)}},
        {"negative count", patched({{0, {0xFF, 0xFF, 0xFF, 0xFF}}}),
         {"String count -1 is out of range (0 to 31 for a document of 134 bytes).", loc(71)}},
        {"huge count", patched({{0, {0xFF, 0xFF, 0xFF, 0x7F}}}),
         {"String count 2147483647 is out of range (0 to 31 for a document of 134 bytes).", loc(71)}},
        {"count beyond uint16 indexes", huge,
         {"String count 65537 is out of range (0 to 65536 for a document of 262164 bytes).", loc(71)}},
        {"table too small for the offsets", patched({{4, {0x27, 0, 0, 0}}}),
         {"String table size 39 is out of range for 10 strings in a document of 134 bytes.", loc(78)}},
        {"table beyond the data", patched({{4, {0x7F, 0, 0, 0}}}),
         {"String table size 127 is out of range for 10 strings in a document of 134 bytes.", loc(78)}},
        {"negative table", patched({{4, {0xF0, 0xFF, 0xFF, 0xFF}}}),
         {"String table size -16 is out of range for 10 strings in a document of 134 bytes.", loc(78)}},
        {"offset into the offsets", patched({{8 + 4 * 3, {0x04, 0, 0, 0}}}),
         {"Offset 4 of string 3 lies outside the strings of the table (40 to 79).", loc(92)}},
        {"offset at the table's end", patched({{8 + 4 * 9, {0x50, 0, 0, 0}}}),
         {"Offset 80 of string 9 lies outside the strings of the table (40 to 79).", loc(92)}},
        {"negative offset", patched({{8, {0xFE, 0xFF, 0xFF, 0xFF}}}),
         {"Offset -2 of string 0 lies outside the strings of the table (40 to 79).", loc(92)}},
        {"strings taking more than the table", patched({{8 + 4 * 9, {0x2D, 0, 0, 0}}}),
         {"The strings of the table need more than its 40 bytes of string data (string 9 at offset 45).",
          loc(102)}},
        {"string without NUL", patched({{87, {'!'}}}),
         {"String 5 at offset 71 is not terminated within the string table.", loc(97)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(openLines(c.bytes), c.lines) << c.what;

    // A NUL beyond the table does not count: the table ends at 8 + T even
    // when the node stream that follows starts with a zero byte.
    Bytes shortTable = patched({{4, {0x4F, 0, 0, 0}}});
    // With T = 79 the table ends just before byte 87, which holds the terminator of "template".
    // That zero is still in the data but no longer in the table.
    EXPECT_EQ(openLines(shortTable),
              (std::vector<std::string>{"String 5 at offset 71 is not terminated within the string table.", loc(97)}));

    // Two indexes may share one stored string while the strings fit.
    Bytes shared = patched({{8 + 4 * 1, {0x28, 0, 0, 0}}});
    // String 1 now points at the empty string, so the strings need 40 - 2 + 1 = 39 of the 40 bytes
    // and the document opens.
    CObjectDocument sharing;
    ASSERT_EQ(take(sharing.open(shared.data(), (int32_t)shared.size())), std::vector<std::string>{});
    EXPECT_EQ(str(sharing, 1), "");
    EXPECT_EQ(str(sharing, 9), "false");

    // A null pointer with a size is no document either.
    CObjectDocument doc;
    EXPECT_EQ(take(doc.open(nullptr, 100)),
              (std::vector<std::string>{"Document of 0 bytes is too short for its header (8 bytes).", loc(64)}));
    // A failed open forgets a document opened before.
    ASSERT_EQ(doc.open(kTiny.data(), (int32_t)kTiny.size()), nullptr);
    // The error is taken just to free it; the point is the state left behind, with no strings and
    // a node cursor that is already at its end.
    take(doc.open(kTiny.data(), 5));
    EXPECT_FALSE(doc.isOpen());
    EXPECT_EQ(doc.getStringBytes(0), nullptr);
    EXPECT_TRUE(doc.getNodeCursor().atEnd());
}

TEST(CObjectDocumentTest, DamagedNodeStreamIsRefused)
{
    // These lines close the traces. The validation line stands last, an error in a template node
    // adds inNode before it, and one inside the template's body adds inBody before that.
    const std::string validated = loc(371);
    const std::string inNode = loc(318);
    const std::string inBody = loc(334);
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> lines;
    };
    // Offsets and remaining bytes come from the tiny document. After the child count at 99 there
    // are 33 bytes left, while five children need at least 9 each, or 45. A body length may run
    // from 4, the size of its type index, to 13, the bytes left after the length field. A length
    // of 14 with one extra byte at the end passes that check and is caught when the body's node
    // ends early. The type index of a body is 32 bits wide, so 65536 must be refused and not cut
    // down to 0.
    const Case cases[] = {
        {"root type index beyond the table", patched({{88, {0x0A, 0x00, 0x00, 0x00}}}),
         {"String index 10 at offset 88 is beyond the string table (10 strings).", loc(162), validated}},
        {"attribute name index beyond the table", patched({{95, {0x0A, 0x00}}}),
         {"String index 10 at offset 95 is beyond the string table (10 strings).", loc(162), validated}},
        {"attribute count beyond the data", patched({{93, {0xFF, 0xFF}}}),
         {"Attribute count 65535 at offset 93 does not fit in the 39 bytes left.", loc(208), validated}},
        {"child count beyond the data", patched({{99, {0x05, 0x00}}}),
         {"Child count 5 at offset 99 does not fit in the 33 bytes left.", loc(236), validated}},
        {"child tag index beyond the table", patched({{110, {0xFF, 0xFF}}}),
         {"String index 65535 at offset 110 is beyond the string table (10 strings).", loc(162), validated}},
        {"body length beyond the data", patched({{117, {0x0E, 0x00, 0x00, 0x00}}}),
         {"Template body length 14 at offset 117 is out of range (4 to 13 bytes).", loc(259), inNode, validated}},
        {"negative body length", patched({{117, {0xFF, 0xFF, 0xFF, 0xFF}}}),
         {"Template body length -1 at offset 117 is out of range (4 to 13 bytes).", loc(259), inNode, validated}},
        {"body without its type index", patched({{117, {0x03, 0x00, 0x00, 0x00}}}),
         {"Template body length 3 at offset 117 is out of range (4 to 13 bytes).", loc(259), inNode, validated}},
        {"template type index beyond the table", patched({{115, {0x0B, 0x00}}}),
         {"String index 11 at offset 115 is beyond the string table (10 strings).", loc(162), inNode, validated}},
        {"body longer than its node", patched({{117, {0x0E, 0x00, 0x00, 0x00}}}, {0x00}),
         {"Template body at offset 121 is 14 bytes long, but its node ends after 13 bytes.", loc(338), inNode,
          validated}},
        // The body's node reads past the body's end into bytes that exist:
        // the body bounds it.
        {"body shorter than its node", patched({{117, {0x0C, 0x00, 0x00, 0x00}}}, {0x00}),
         {"Document data ends at offset 132: 2 bytes needed, 1 left.", loc(151), inBody, inNode, validated}},
        {"body holding a template node", patched({{125, {0x01}}}),
         {"Template body node at offset 125 is of kind 1, not an object node.", loc(329), inBody, inNode,
          validated}},
        {"body type index beyond the table", patched({{121, {0x00, 0x00, 0x01, 0x00}}}),
         {"String index 65536 at offset 121 is beyond the string table (10 strings).", loc(162), inBody, inNode,
          validated}},
        {"bytes after the root", patched({}, {0x00, 0x00}), {"2 bytes follow the root node at offset 134.", loc(375)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateLines(c.bytes), c.lines) << c.what;

    // Every cut of the node stream fails cleanly.
    for (size_t cut = 88; cut < kTiny.size(); ++cut) {
        std::vector<std::string> lines = validateLines(Bytes(kTiny.begin(), kTiny.begin() + cut));
        ASSERT_FALSE(lines.empty()) << "cut at " << cut;
        EXPECT_EQ(lines.back(), validated) << "cut at " << cut;
    }
    // The cut leaves the four bytes from 121 to 124, so the upper limit in the message drops from
    // 13 to 4.
    EXPECT_EQ(validateLines(Bytes(kTiny.begin(), kTiny.begin() + 125)),
              (std::vector<std::string>{"Template body length 13 at offset 117 is out of range (4 to 4 bytes).",
                                        loc(259), inNode, validated}));
}

TEST(CObjectDocumentTest, NestedBodiesAreBoundedByTheirOuterBody)
{
    // A template inside a template body, whose length reaches beyond the
    // outer body (but not beyond the document).
    TNode root = obj("", "", {}, {tmpl("outer", "core:object", {}, {tmpl("inner", "core:object")}), obj("x", "y")});
    Bytes bytes = write(root);
    CObjectDocument doc;
    ASSERT_EQ(doc.open(bytes.data(), (int32_t)bytes.size()), nullptr);
    // Find the inner template's body length: the second kind-1 header.
    CDocumentCursor c = doc.getNodeCursor();
    // The cursor is walked by hand down to the inner template, in the order the stream prescribes:
    // root type, root node, entry and header of the outer template, then its body up to the kind
    // byte of the inner one.
    int32_t idx, count, tag, name, type, length;
    uint8_t kind;
    const uint8_t* body;
    ASSERT_EQ(c.readTypeIndex(idx), nullptr);
    ASSERT_EQ(c.readKind(kind), nullptr);
    ASSERT_EQ(c.readAttrCount(count), nullptr);
    ASSERT_EQ(c.readChildCount(count), nullptr);
    ASSERT_EQ(c.readChildEntry(tag, name), nullptr);
    ASSERT_EQ(c.readKind(kind), nullptr);
    ASSERT_EQ(c.readTemplateHeader(type, body, length), nullptr);
    CDocumentCursor outer = c.subCursor(body, length);
    ASSERT_EQ(outer.readTypeIndex(idx), nullptr);
    ASSERT_EQ(outer.readKind(kind), nullptr);
    ASSERT_EQ(outer.readAttrCount(count), nullptr);
    ASSERT_EQ(outer.readChildCount(count), nullptr);
    ASSERT_EQ(outer.readChildEntry(tag, name), nullptr);
    ASSERT_EQ(outer.readKind(kind), nullptr);
    // The outer cursor now stands behind the inner kind byte, at the 2-byte type index. The length
    // field follows two bytes later.
    const int32_t at = outer.offset();
    size_t lengthAt = (size_t)(outer.position() - bytes.data()) + 2;
    // What is left of the outer body is the inner type index, the length and the inner body, whose
    // 9 bytes are a type index, a kind and two zero counts.
    EXPECT_EQ(outer.remaining(), 2 + 4 + 9);
    // Changing the low byte is enough, as 9 + 4 causes no carry. The object that follows the outer
    // template supplies the bytes that keep the longer body inside the document, so only the outer
    // body can refuse it.
    bytes[lengthAt] += 4; // 9 -> 13: beyond the outer body, within the document
    EXPECT_EQ(validateLines(bytes),
              (std::vector<std::string>{"Template body length 13 at offset " + std::to_string(at + 2) +
                                            " is out of range (4 to 9 bytes).",
                                        loc(259), loc(318), loc(334), loc(318), loc(371)}));
}

TEST(CObjectDocumentTest, NestingDepthIsBounded)
{
    // A chain of objects, each the only child of the one before.
    auto chain = [](int levels) {
        TNode root = obj("", "");
        TNode* at = &root;
        // Counting starts at 1 because the root is the first level. Each list receives a single
        // element, so the pointer to the child stays valid while the chain grows below it.
        for (int i = 1; i < levels; ++i) {
            at->childs.push_back(obj("t", "n"));
            at = &at->childs.back();
        }
        return root;
    };
    // The deepest chain allowed, with the root included in the count, has to be written and
    // validated without an error.
    Bytes deepest = write(chain(CDocumentCursor::kMaxDepth));
    EXPECT_EQ(validateLines(deepest), std::vector<std::string>{});

    CObjectDocumentWriter w;
    int32_t id = CObjectDocumentWriter::kRoot;
    // One object for each allowed level below the root makes one level too many. It goes to the
    // writer directly because the write helper expects success.
    for (int i = 1; i <= CDocumentCursor::kMaxDepth; ++i)
        id = w.addObject(id, CString("t"), CString("n"));
    CByteBlock block;
    std::vector<std::string> lines = take(w.write(block));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], loc(557));
    // A refused write leaves the output block empty.
    EXPECT_EQ(block.getSize(), 0);

    // Hand-made: 300 levels (root type, then 299 nodes of one child each).
    Bytes deep = {0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x04, 0, 0, 0, 0x00, 0, 0, 0, 0};
    // Each level takes 9 bytes: the kind, no attributes, one child and the child's tag and name.
    // The header, the table with one empty string and the root type index before them take 17, so
    // the 257th node, the first one too deep, begins at 17 + 9 * 256.
    for (int i = 0; i < 299; ++i)
        deep.insert(deep.end(), {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    deep.insert(deep.end(), {0x00, 0x00, 0x00, 0x00, 0x00});
    lines = validateLines(deep);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Document nodes are nested deeper than 256 levels at offset " +
                            std::to_string(17 + 9 * 256) + ".");
    EXPECT_EQ(lines[1], loc(281));
}

TEST(CObjectDocumentTest, CursorReadsFailWithoutMoving)
{
    // The reads are little-endian: one byte gives 1, the next two give 0x0302, and the last four
    // give 0xFFFFFF80, which is negative as a signed value. The cursor's third argument is the
    // string count that indexes are checked against.
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x80, 0xFF, 0xFF, 0xFF};
    CDocumentCursor c(bytes, bytes + sizeof bytes, 3);
    uint8_t b;
    uint16_t h;
    uint32_t w;
    int32_t i;
    ASSERT_EQ(c.readUInt8(b), nullptr);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(c.readUInt16(h), nullptr);
    EXPECT_EQ(h, 0x0302);
    ASSERT_EQ(c.readInt32(i), nullptr);
    EXPECT_EQ(i, (int32_t)0xFFFFFF80);
    EXPECT_TRUE(c.atEnd());
    EXPECT_EQ(take(c.readUInt32(w)), (std::vector<std::string>{
                                         "Document data ends at offset 7: 4 bytes needed, 0 left.", loc(151)}));

    c = CDocumentCursor(bytes, bytes + sizeof bytes, 3);
    // Skipping past the end and skipping backwards are both refused, and the position stays at 0.
    EXPECT_EQ(take(c.skip(8)).size(), 2u);
    EXPECT_EQ(take(c.skip(-1)).size(), 2u);
    EXPECT_EQ(c.offset(), 0);
    int32_t index = 99;
    // The first two bytes make 0x0201 = 513, well above the three strings. A failed read changes
    // neither the output variable nor the position.
    EXPECT_EQ(take(c.readStringIndex(index)),
              (std::vector<std::string>{"String index 513 at offset 0 is beyond the string table (3 strings).",
                                        loc(162)}));
    EXPECT_EQ(index, 99);
    EXPECT_EQ(c.offset(), 0);
    ASSERT_EQ(c.skip(3), nullptr);
    int32_t type, length;
    const uint8_t* body = nullptr;
    // Four bytes are left, fewer than the 2 + 4 of a template header, so the body pointer must
    // stay untouched.
    EXPECT_EQ(take(c.readTemplateHeader(type, body, length)).size(), 2u);
    EXPECT_EQ(c.offset(), 3);
    EXPECT_EQ(body, nullptr);

    // A sub-cursor is limited to the range given, and only within its parent.
    CDocumentCursor sub = c.subCursor(bytes + 1, 2);
    // The range begins before the cursor's current position 3, which is allowed: the limit is the
    // parent's whole range. The offset still counts from the start of the data, so messages from a
    // nested cursor give document positions.
    EXPECT_EQ(sub.remaining(), 2);
    EXPECT_EQ(sub.offset(), 1);
    // A range reaching past the parent's end gives an empty cursor. It is not shortened, otherwise
    // two bytes would remain.
    EXPECT_TRUE(c.subCursor(bytes + 5, 9).atEnd());
    EXPECT_TRUE(c.subCursor(bytes, -1).atEnd());
    // A reversed or empty range reads nothing.
    EXPECT_TRUE(CDocumentCursor(bytes + 4, bytes, 1).atEnd());
    EXPECT_TRUE(CDocumentCursor().atEnd());
}

TEST(CObjectDocumentTest, WriterRefusesWhatTheFormatCannotHold)
{
    {
        CObjectDocumentWriter w;
        CString withNul("ab");
        // Replaces the second character, so the text keeps its length with a zero inside it.
        // Stored strings end at their first zero byte, and such a text could not be read back
        // whole.
        withNul.setCharAt(1, 0);
        int32_t id = w.addObject(CObjectDocumentWriter::kRoot, CString("core:object"), CString("a"));
        id = w.addObject(id, CString("core:object"), CString("b"));
        w.addAttr(id, CString("x"), withNul);
        CByteBlock block;
        EXPECT_EQ(take(w.write(block)),
                  (std::vector<std::string>{
                      "A text of node 'a.b' holds a zero character, which a document cannot store.", loc(519)}));
        EXPECT_EQ(block.getSize(), 0);
    }
    {
        CObjectDocumentWriter w;
        int32_t node = w.addObject(CObjectDocumentWriter::kRoot, CString("core:object"), CString("many"));
        // Counts are stored in 16 bits, so 65536 is the first value that does not fit. Repeating
        // one pair keeps the string table tiny, and the attribute count is the only limit reached.
        for (int i = 0; i < 65536; ++i)
            w.addAttr(node, CString("a"), CString("b"));
        CByteBlock block;
        EXPECT_EQ(take(w.write(block)),
                  (std::vector<std::string>{"Node 'many' has 65536 attributes; at most 65535 are allowed.", loc(547)}));
    }
    {
        CObjectDocumentWriter w;
        for (int i = 0; i < 65536; ++i)
            w.addObject(CObjectDocumentWriter::kRoot, CString("t"), CString("n"));
        CByteBlock block;
        EXPECT_EQ(take(w.write(block)),
                  (std::vector<std::string>{"Node '<root>' has 65536 children; at most 65535 are allowed.", loc(552)}));
    }
    {
        // 65537 distinct strings: the empty one and 65536 numbers.
        CObjectDocumentWriter w;
        // Tag and name supply 0 and 1, and the loop adds two new numbers per attribute. That takes
        // about 32767 attributes, which stays below the attribute limit.
        int32_t a = w.addObject(CObjectDocumentWriter::kRoot, CString("0"), CString("1"));
        for (int i = 2; i < 65536; i += 2)
            w.addAttr(a, CString::fromInt(i), CString::fromInt(i + 1));
        CByteBlock block;
        EXPECT_EQ(take(w.write(block)),
                  (std::vector<std::string>{"The document needs 65537 strings; at most 65536 can be referred to.",
                                            loc(512)}));
        // One fewer fits, and every index still reads back.
        CObjectDocumentWriter fits;
        a = fits.addObject(CObjectDocumentWriter::kRoot, CString("0"), CString("1"));
        for (int i = 2; i < 65534; i += 2)
            fits.addAttr(a, CString::fromInt(i), CString::fromInt(i + 1));
        // Adds one new number, as "1" is already in the table: the empty string and 0 to 65534
        // make 65536 strings.
        fits.addAttr(a, CString("65534"), CString("1"));
        ASSERT_EQ(take(fits.write(block)), std::vector<std::string>{});
        CObjectDocument doc;
        ASSERT_EQ(doc.open(block.getData(), block.getSize()), nullptr);
        EXPECT_EQ(doc.getStringCount(), 65536);
        EXPECT_EQ(doc.validate(), nullptr);
        // Number k gets index k + 1 behind the empty string, so the last one sits at 65535, the
        // highest 16-bit index.
        EXPECT_EQ(str(doc, 65535), "65534");
    }
    // Bad node ids are refused.
    CObjectDocumentWriter w;
    // A new writer holds just the root, so none of these ids names a node. The add functions
    // report that with -1 and addAttr with false.
    EXPECT_EQ(w.addObject(5, CString("t"), CString("n")), -1);
    EXPECT_EQ(w.addTemplate(-1, CString("template"), CString("n"), CString("core:object")), -1);
    EXPECT_FALSE(w.addAttr(1, CString("a"), CString("b")));
}

// Runs the embedded resources through the same layout check and reader as the documents made by
// the writer, then spot-checks their content.
TEST(CObjectDocumentTest, EmbeddedDocumentsParse)
{
    resourceMap.registerDirectory();
    for (const char* name : {"SharedData.xml", "UserInterface.xml"}) {
        CResourceReader reader;
        ASSERT_EQ(take(reader.openEmbedded(CString(name))), std::vector<std::string>{}) << name;
        uint64_t size = 0;
        ASSERT_EQ(reader.getSize(size), nullptr);
        const uint8_t* data = reader.getDataPointer();
        ASSERT_NE(data, nullptr);
        expectCanonical(data, (int32_t)size);
        TNode root = readTree(data, (int32_t)size);
        EXPECT_TRUE(root.attrs.empty()) << name;
        if (std::string(name) == "UserInterface.xml") {
            ASSERT_FALSE(root.childs.empty());
            const TNode& ui = root.childs.back();
            EXPECT_EQ(ui.tag, "ui:ui-event-bridge");
            EXPECT_EQ(ui.name, "ui");
            // The remaining checks concern the shared document.
            continue;
        }
        // The shared document: the version history first, then "project",
        // the template "plugin" and "audio".
        ASSERT_GE(root.childs.size(), 14u);
        for (size_t i = 0; i < 11; ++i) {
            const TNode& v = root.childs[i];
            EXPECT_EQ(v.tag, "core:object");
            EXPECT_EQ(v.name, "whatsnew");
            ASSERT_EQ(v.attrs.size(), 2u);
            EXPECT_EQ(v.attrs[0].first, "version");
            EXPECT_EQ(v.attrs[1].first, "date");
            ASSERT_FALSE(v.childs.empty());
            for (const TNode& p : v.childs) {
                EXPECT_EQ(p.name, "p");
                // Each paragraph of a version entry holds a single content child, whose one
                // attribute carries the text.
                ASSERT_EQ(p.childs.size(), 1u);
                EXPECT_EQ(p.childs[0].tag, "content");
                EXPECT_EQ(p.childs[0].name, "content");
                ASSERT_EQ(p.childs[0].attrs.size(), 1u);
                EXPECT_EQ(p.childs[0].attrs[0].first, "value");
            }
        }
        // The history begins with the same version number that the project entry states as its
        // own.
        EXPECT_EQ(root.childs[0].attrs[0].second, "1.10");
        const TNode* project = nullptr;
        const TNode* plugin = nullptr;
        // Finds both entries by name instead of position. If a name occurred twice, the last one
        // would be used.
        for (const TNode& c : root.childs) {
            if (c.name == "project")
                project = &c;
            if (c.name == "plugin")
                plugin = &c;
        }
        ASSERT_NE(project, nullptr);
        // Returns the first match as a copy, or a marker text for a missing attribute, so a failed
        // comparison shows that it was absent and not empty.
        auto attr = [](const TNode& n, const std::string& key) {
            for (auto& [k, v] : n.attrs)
                if (k == key)
                    return v;
            return std::string("<none>");
        };
        EXPECT_EQ(attr(*project, "app-name"), "Pelmora");
        EXPECT_EQ(attr(*project, "app-version"), "1.10");
        EXPECT_EQ(attr(*project, "plugin-intchannel-count"), "8");
        EXPECT_EQ(attr(*project, "window-width"), "768");
        EXPECT_EQ(attr(*project, "window-height"), "338");
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->tag, "template");
        EXPECT_EQ(plugin->kind, 1);
        EXPECT_EQ(plugin->type, "core:object");
        EXPECT_EQ(plugin->bodyType, "core:object");
        EXPECT_EQ(attr(*plugin, "sidechain"), "false");
        // Fatal, because the next checks index the first three children directly.
        ASSERT_GE(plugin->childs.size(), 3u);
        EXPECT_EQ(plugin->childs[0].name, "appdata");
        // Comparing whole nodes also establishes that there are no further attributes and no
        // children.
        EXPECT_EQ(plugin->childs[1], obj("audio:audio-env", "audio-env", {{"viz-fps", "30.0"}}));
        EXPECT_EQ(plugin->childs[2], obj("audio:param-collector", "param-collector", {{"env", "^audio-env"}}));
        EXPECT_EQ(root.childs.back().name, "audio");
    }
}

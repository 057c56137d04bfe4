// docdump: prints a binary object-tree document as the XML text doccompile
// reads (the form is described at the top of tools/doccompile/main.cpp).
// Compiling the dump of a document gives the same bytes back.
//
//   usage: docdump input [output.xml]      (standard output without output)
//
// The input is a document file, or with --resource NAME an embedded resource
// of this build's module.

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CObjectDocument.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "../doccompile/DocumentXml.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace tmb;

namespace {

struct DumpError {
    std::string message;
};

class Dumper {
public:
    explicit Dumper(const CObjectDocument& document) : doc(document) {}

    std::string run()
    {
        CDocumentCursor cursor = doc.getNodeCursor();
        int32_t rootType;
        check(cursor.readTypeIndex(rootType));
        uint8_t kind;
        check(cursor.readKind(kind));
        if (kind != 0)
            throw DumpError{"the root node is a template node, which the XML form cannot express"};
        out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        std::vector<std::pair<std::string, std::string>> extra;
        if (!string(rootType).empty())
            extra.emplace_back("root-type", string(rootType));
        objectNode(cursor, "document", extra, 0);
        return out;
    }

private:
    void check(CError* error)
    {
        if (error) {
            CString lines;
            errorToText(error, lines, true);
            throw DumpError{lines.toUtf8()};
        }
    }

    std::string string(int32_t index)
    {
        int32_t length = 0;
        const char* bytes = doc.getStringBytes(index, &length);
        std::string value(bytes, (size_t)length);
        std::string problem = docxml::checkText(value);
        if (!problem.empty())
            throw DumpError{"string " + std::to_string(index) + " cannot be written as XML: " + problem};
        return value;
    }

    static std::string escape(std::string_view value, bool attribute)
    {
        std::string result;
        for (char c : value) {
            switch (c) {
            case '&': result += "&amp;"; break;
            case '<': result += "&lt;"; break;
            case '>': result += "&gt;"; break;
            case '"': result += attribute ? "&quot;" : "\""; break;
            case '\r': result += "&#13;"; break;
            case '\n': result += attribute ? "&#10;" : "\n"; break;
            case '\t': result += attribute ? "&#9;" : "\t"; break;
            default: result += c;
            }
        }
        return result;
    }

    void indent(int depth) { out.append((size_t)depth * 2, ' '); }

    // An object node at the cursor (its kind already read), written as the
    // element with the XML attributes given first.
    void objectNode(CDocumentCursor& cursor, const char* element,
                    const std::vector<std::pair<std::string, std::string>>& head, int depth)
    {
        check(cursor.enterNode());
        int32_t count;
        check(cursor.readAttrCount(count));
        std::vector<std::pair<std::string, std::string>> attrs;
        for (int32_t i = 0; i < count; ++i) {
            int32_t name, value;
            check(cursor.readAttrPair(name, value));
            attrs.emplace_back(string(name), string(value));
        }
        // Attributes stay XML attributes only when every name can be one;
        // otherwise all are written as <attr> elements, keeping their order.
        bool plain = true;
        for (size_t i = 0; i < attrs.size() && plain; ++i) {
            plain = docxml::isPlainAttrName(element, attrs[i].first);
            for (size_t j = 0; j < i && plain; ++j)
                plain = attrs[j].first != attrs[i].first;
        }
        int32_t childCount;
        check(cursor.readChildCount(childCount));

        indent(depth);
        out += "<";
        out += element;
        for (auto& [name, value] : head)
            out += " " + name + "=\"" + escape(value, true) + "\"";
        if (plain)
            for (auto& [name, value] : attrs)
                out += " " + name + "=\"" + escape(value, true) + "\"";
        if (childCount == 0 && (plain || attrs.empty())) {
            out += "/>\n";
            cursor.leaveNode();
            return;
        }
        out += ">\n";
        if (!plain)
            for (auto& [name, value] : attrs) {
                indent(depth + 1);
                out += "<attr name=\"" + escape(name, true) + "\" value=\"" + escape(value, true) + "\"/>\n";
            }
        for (int32_t i = 0; i < childCount; ++i)
            child(cursor, depth + 1);
        indent(depth);
        out += "</";
        out += element;
        out += ">\n";
        cursor.leaveNode();
    }

    void child(CDocumentCursor& cursor, int depth)
    {
        int32_t tagIndex, nameIndex;
        check(cursor.readChildEntry(tagIndex, nameIndex));
        std::string tag = string(tagIndex), name = string(nameIndex);
        uint8_t kind;
        check(cursor.readKind(kind));
        if (kind == 0) {
            if (tag == "content" && name == "content" && shortContent(cursor, depth))
                return;
            objectNode(cursor, "node", {{"tag", tag}, {"name", name}}, depth);
            return;
        }
        check(cursor.enterNode());
        int32_t type, length;
        const uint8_t* body;
        check(cursor.readTemplateHeader(type, body, length));
        CDocumentCursor inner = cursor.subCursor(body, length);
        int32_t bodyType;
        check(inner.readTypeIndex(bodyType));
        uint8_t bodyKind;
        check(inner.readKind(bodyKind));
        if (bodyKind != 0)
            throw DumpError{"a template body holds no object node"};
        std::vector<std::pair<std::string, std::string>> head;
        if (tag != "template")
            head.emplace_back("tag", tag);
        head.emplace_back("name", name);
        head.emplace_back("type", string(type));
        if (kind != 1)
            head.emplace_back("kind", std::to_string(kind));
        if (bodyType != type)
            head.emplace_back("body-type", string(bodyType));
        objectNode(inner, "template", head, depth);
        if (!inner.atEnd())
            throw DumpError{"a template body holds bytes after its node"};
        cursor.leaveNode();
    }

    // Writes <content>value</content> when the node at the cursor is exactly
    // one "value" attribute and no children; otherwise leaves the cursor.
    bool shortContent(CDocumentCursor& cursor, int depth)
    {
        CDocumentCursor probe = cursor;
        int32_t count, name, value, childCount;
        if (probe.readAttrCount(count) || count != 1)
            return false;
        check(probe.readAttrPair(name, value));
        check(probe.readChildCount(childCount));
        if (childCount != 0 || string(name) != "value")
            return false;
        cursor = probe;
        indent(depth);
        out += "<content>" + escape(string(value), false) + "</content>\n";
        return true;
    }

    const CObjectDocument& doc;
    std::string out;
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "docdump: %s\n", message.c_str());
    return 1;
}

std::string errorText(CError* error)
{
    CString lines;
    errorToText(error, lines, true);
    return lines.toUtf8();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool resource = false;
    if (!args.empty() && args[0] == "--resource") {
        resource = true;
        args.erase(args.begin());
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: docdump [--resource] input [output.xml]\n");
        return 2;
    }

    std::vector<uint8_t> fileBytes;
    const uint8_t* data = nullptr;
    int32_t size = 0;
    CString name = CString::fromUtf8(args[0]);
    if (resource) {
        resourceMap.registerDirectory();
        CResourceReader reader;
        if (CError* error = reader.openEmbedded(name))
            return fail(errorText(error));
        uint64_t length = 0;
        if (CError* error = reader.getSize(length))
            return fail(errorText(error));
        data = reader.getDataPointer();
        size = (int32_t)length;
    } else {
        CFileReader reader;
        CError* error = reader.open(name, 0);
        uint64_t length = 0;
        if (!error)
            error = reader.getSize(length);
        if (!error && length > (uint64_t)INT32_MAX)
            return fail(args[0] + ": too large for a document");
        if (!error) {
            fileBytes.resize((size_t)length);
            error = reader.read(fileBytes.data(), (int32_t)length);
        }
        if (error)
            return fail(errorText(error));
        data = fileBytes.data();
        size = (int32_t)fileBytes.size();
    }

    CObjectDocument document;
    CError* error = document.open(data, size, false);
    if (!error)
        error = document.validate();
    if (error)
        return fail(args[0] + ": " + errorText(error));

    std::string xml;
    try {
        xml = Dumper(document).run();
    } catch (const DumpError& e) {
        return fail(args[0] + ": " + e.message);
    }
    if (args.size() == 2) {
        if (CError* error = CFileWriter::writeFileAtomically(CString::fromUtf8(args[1]), xml.data(),
                                                             (int32_t)xml.size()))
            return fail(errorText(error));
    } else {
        std::fwrite(xml.data(), 1, xml.size(), stdout);
    }
    return 0;
}

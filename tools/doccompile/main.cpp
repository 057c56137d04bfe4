// doccompile: compiles the XML text of an object-tree document into the
// binary document the module embeds.
//
//   usage: doccompile input.xml output
//
// The XML form (docdump writes the same form back):
//
//   <document>                            the root node; its XML attributes
//                                         are the root's attributes
//     <node tag="core:object" name="whatsnew" version="1.1.0" date="01-jan-2024">
//                                         a child object: "tag" and "name"
//                                         make its entry in the parent, every
//                                         other XML attribute is an attribute
//                                         of the object, in the order written
//       <node tag="core:object" name="p">
//         <content>Some text</content>    short for <node tag="content"
//                                         name="content" value="Some text"/>
//       </node>
//     </node>
//     <template name="plugin" type="core:object" sidechain="false">
//                                         a run-time template: a child of tag
//                                         "template" (tag="..." changes it)
//                                         whose body is an object node of the
//                                         factory type "type"; its other XML
//                                         attributes and its children are the
//                                         body's
//       <attr name="name" value="x"/>     an attribute written as an element:
//                                         for names the element reserves
//                                         ("tag", "name"; on templates also
//                                         "type", "kind", "body-type"), names
//                                         that are no plain XML name, and
//                                         repeated names; these follow the
//                                         XML attributes
//     </template>
//   </document>
//
// A node may be written from a template of the same text, so that the
// pieces many nodes share are written once:
//
//     <use template="ui:button" name="reset" title="Reset">
//       <node tag="ui:textview" name="label" font-name="shared::font.micro"/>
//       <node tag="ui:view-command" name="reset" on-event="mouse-release" .../>
//     </use>
//
// is compiled as the node the template describes: its tag the template's
// "type", its attributes the template's (those of <use> replace them where
// the names match; the others follow), its children copies of the
// template's, where a child of <use> with the tag and name of one of them
// changes or adds that copy's attributes and adds its children, and the
// other children of <use> follow. The document holds the result, written
// out: the loader never builds a document's nodes from templates.
//
// Children keep the order written. Comments and blank text between elements
// are ignored; other text outside <content> is an error. Values are taken
// exactly as XML delivers them: a line feed, tab or carriage return inside an
// attribute value is written as &#10;, &#9; or &#13;. Rare forms, for
// documents made elsewhere: <document root-type="..."> names the root's type
// (empty by default); <template kind="2" body-type="..."> gives a template
// kind other than 1 and a body head naming another type.

#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CFileWriter.h"
#include "Core/CObjectDocument.h"
#include "Core/CString.h"
#include "DocumentXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace tmb;

namespace {

struct CompileError {
    long line;
    std::string message;
};

std::string text(const xmlChar* value)
{
    return value ? std::string((const char*)value) : std::string();
}

std::string elementName(const xmlNode* node)
{
    return text(node->name);
}

// The decoded value of an XML attribute.
std::string attrValue(const xmlAttr* attr)
{
    xmlChar* value = xmlNodeGetContent((const xmlNode*)attr);
    std::string result = text(value);
    xmlFree(value);
    return result;
}

class Compiler {
public:
    explicit Compiler(CObjectDocumentWriter& out) : writer(out) {}

    void document(xmlNode* root)
    {
        if (elementName(root) != "document" || root->ns)
            fail(root, "the root element must be <document>");
        collectTemplates(root);
        expandUses(root);
        for (const xmlAttr* a = root->properties; a; a = a->next)
            if (text(a->name) == "root-type" && !a->ns)
                writer.setRootTypeName(toString(root, attrValue(a)));
        body(root, "document", CObjectDocumentWriter::kRoot);
    }

private:
    // ---- <use>: nodes written from a template of the text ----

    void collectTemplates(xmlNode* element)
    {
        for (xmlNode* c = element->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            if (elementName(c) == "template")
                if (const xmlAttr* name = find(c, "name"))
                    templates[attrValue(name)] = c;
            collectTemplates(c);
        }
    }

    static void setAttr(xmlNode* element, const xmlAttr* from)
    {
        std::string value = attrValue(from);
        xmlSetProp(element, from->name, (const xmlChar*)value.c_str());
    }

    // Changes or adds the attributes of "from" on "into", and appends copies
    // of its children, except that a <node> child with the tag and name of
    // one of "into"'s children is merged into that child.
    void mergeInto(xmlNode* into, const xmlNode* from, bool mergeChildren)
    {
        for (const xmlAttr* a = from->properties; a; a = a->next)
            if (text(a->name) != "template")
                setAttr(into, a);
        for (const xmlNode* c = from->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            xmlNode* same = nullptr;
            if (mergeChildren && elementName(c) == "node")
                for (xmlNode* t = into->children; t && !same; t = t->next)
                    if (t->type == XML_ELEMENT_NODE && elementName(t) == "node" && find(t, "tag") && find(c, "tag") &&
                        attrValue(find(t, "tag")) == attrValue(find(c, "tag")) && find(t, "name") && find(c, "name") &&
                        attrValue(find(t, "name")) == attrValue(find(c, "name")))
                        same = t;
            if (same)
                mergeInto(same, c, false);
            else
                xmlAddChild(into, xmlDocCopyNode(const_cast<xmlNode*>(c), into->doc, 1));
        }
    }

    void expandUses(xmlNode* element)
    {
        for (xmlNode* c = element->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            if (elementName(c) == "use") {
                const xmlAttr* name = find(c, "template");
                if (!name)
                    fail(c, "<use> needs a \"template\"");
                auto t = templates.find(attrValue(name));
                if (t == templates.end())
                    fail(c, "<use>: no template '" + attrValue(name) + "' in the document");
                const xmlNode* tpl = t->second;
                xmlNode* node = xmlNewDocNode(c->doc, nullptr, (const xmlChar*)"node", nullptr);
                xmlSetProp(node, (const xmlChar*)"tag", (const xmlChar*)attrValue(find(tpl, "type")).c_str());
                if (const xmlAttr* n = find(c, "name"))
                    setAttr(node, n);
                for (const xmlAttr* a = tpl->properties; a; a = a->next)
                    if (!docxml::isReserved("template", text(a->name)))
                        setAttr(node, a);
                for (const xmlNode* k = tpl->children; k; k = k->next)
                    if (k->type == XML_ELEMENT_NODE)
                        xmlAddChild(node, xmlDocCopyNode(const_cast<xmlNode*>(k), c->doc, 1));
                mergeInto(node, c, true);
                xmlNode* after = xmlAddNextSibling(c, node);
                xmlUnlinkNode(c);
                xmlFreeNode(c);
                c = after;
            }
            expandUses(c);
        }
    }

    std::map<std::string, const xmlNode*> templates;

    [[noreturn]] void fail(const xmlNode* at, const std::string& message)
    {
        throw CompileError{at ? xmlGetLineNo(at) : 0, message};
    }

    CString toString(const xmlNode* at, const std::string& value)
    {
        std::string problem = docxml::checkText(value);
        if (!problem.empty())
            fail(at, "text '" + value + "': " + problem);
        return CString::fromUtf8(value);
    }

    // The object attributes and children of an element that stands for an
    // object node (the root, a node or a template's body).
    void body(const xmlNode* element, const std::string& kind, int32_t id)
    {
        for (const xmlAttr* a = element->properties; a; a = a->next) {
            std::string name = text(a->name);
            if (a->ns)
                fail(element, "attribute '" + name + "' has a namespace prefix; write it as <attr>");
            if (docxml::isReserved(kind, name))
                continue;
            writer.addAttr(id, toString(element, name), toString(element, attrValue(a)));
        }
        for (const xmlNode* child = element->children; child; child = child->next) {
            switch (child->type) {
            case XML_ELEMENT_NODE:
                break;
            case XML_COMMENT_NODE:
                continue;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE: {
                std::string content = text(child->content);
                if (content.find_first_not_of(" \t\r\n") != std::string::npos)
                    fail(child, "text outside <content>: '" + content + "'");
                continue;
            }
            default:
                fail(child, "unexpected XML content (entity reference or processing instruction)");
            }
            std::string name = elementName(child);
            if (child->ns)
                fail(child, "element <" + name + "> has a namespace prefix");
            if (name == "attr")
                attrElement(child, id);
            else if (name == "node")
                nodeElement(child, id);
            else if (name == "template")
                templateElement(child, id);
            else if (name == "content")
                contentElement(child, id);
            else
                fail(child, "unknown element <" + name + ">");
        }
    }

    // The XML attribute of that name, or none.
    const xmlAttr* find(const xmlNode* element, const char* name)
    {
        for (const xmlAttr* a = element->properties; a; a = a->next)
            if (!a->ns && text(a->name) == name)
                return a;
        return nullptr;
    }

    void attrElement(const xmlNode* element, int32_t id)
    {
        const xmlAttr* name = find(element, "name");
        const xmlAttr* value = find(element, "value");
        if (!name || !value)
            fail(element, "<attr> needs \"name\" and \"value\"");
        for (const xmlAttr* a = element->properties; a; a = a->next)
            if (a != name && a != value)
                fail(element, "<attr> takes only \"name\" and \"value\"");
        for (const xmlNode* c = element->children; c; c = c->next)
            if (c->type != XML_COMMENT_NODE)
                fail(element, "<attr> has no content");
        writer.addAttr(id, toString(element, attrValue(name)), toString(element, attrValue(value)));
    }

    void nodeElement(const xmlNode* element, int32_t parent)
    {
        const xmlAttr* tag = find(element, "tag");
        if (!tag)
            fail(element, "<node> needs a \"tag\"");
        const xmlAttr* name = find(element, "name");
        int32_t id = writer.addObject(parent, toString(element, attrValue(tag)),
                                      name ? toString(element, attrValue(name)) : CString());
        body(element, "node", id);
    }

    void templateElement(const xmlNode* element, int32_t parent)
    {
        const xmlAttr* type = find(element, "type");
        if (!type)
            fail(element, "<template> needs a \"type\"");
        const xmlAttr* tag = find(element, "tag");
        const xmlAttr* name = find(element, "name");
        const xmlAttr* kind = find(element, "kind");
        const xmlAttr* bodyType = find(element, "body-type");
        int kindValue = 1;
        if (kind) {
            std::string k = attrValue(kind);
            char* end = nullptr;
            long v = std::strtol(k.c_str(), &end, 10);
            if (k.empty() || *end || v < 1 || v > 255)
                fail(element, "template \"kind\" must be 1 to 255");
            kindValue = (int)v;
        }
        CString bodyTypeName = bodyType ? toString(element, attrValue(bodyType)) : CString();
        int32_t id = writer.addTemplate(parent, tag ? toString(element, attrValue(tag)) : CString("template"),
                                        name ? toString(element, attrValue(name)) : CString(),
                                        toString(element, attrValue(type)), (uint8_t)kindValue,
                                        bodyType ? &bodyTypeName : nullptr);
        body(element, "template", id);
    }

    void contentElement(const xmlNode* element, int32_t parent)
    {
        if (element->properties)
            fail(element, "<content> takes no attributes");
        std::string value;
        for (const xmlNode* c = element->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
                value += text(c->content);
            else if (c->type != XML_COMMENT_NODE)
                fail(c, "<content> holds only text");
        }
        int32_t id = writer.addObject(parent, CString("content"), CString("content"));
        writer.addAttr(id, CString("value"), toString(element, value));
    }

    CObjectDocumentWriter& writer;
};

int report(const char* what, CError* error)
{
    CString lines;
    errorToText(error, lines, true);
    std::fprintf(stderr, "doccompile: %s\n%s", what, lines.toUtf8().c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: doccompile input.xml output\n");
        return 2;
    }
    const char* input = argv[1];
    const char* output = argv[2];

    xmlDoc* doc = xmlReadFile(input, nullptr, XML_PARSE_NONET | XML_PARSE_NOCDATA);
    if (!doc) {
        std::fprintf(stderr, "doccompile: %s: not well-formed XML\n", input);
        return 1;
    }
    CObjectDocumentWriter writer;
    try {
        Compiler(writer).document(xmlDocGetRootElement(doc));
    } catch (const CompileError& error) {
        std::fprintf(stderr, "%s:%ld: %s\n", input, error.line, error.message.c_str());
        xmlFreeDoc(doc);
        return 1;
    }
    xmlFreeDoc(doc);
    xmlCleanupParser();

    CByteBlock bytes;
    if (CError* error = writer.write(bytes))
        return report(input, error);
    // The module reads exactly what the parser accepts: check it here.
    CObjectDocument check;
    CError* error = check.open(bytes.getData(), bytes.getSize(), false);
    if (!error)
        error = check.validate();
    if (error)
        return report("the written document does not read back", error);
    if (CError* error = CFileWriter::writeFileAtomically(CString::fromUtf8(output), bytes.getData(), bytes.getSize()))
        return report(output, error);
    return 0;
}

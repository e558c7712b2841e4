// XMLNode over pugixml. A handle points at shared state, so every copy of a handle sees
// the node move when it is attached under another node.
#include "services/XMLNode.h"

#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>

// The shared document keeps the pugixml tree alive as long as any handle to one of its nodes
// exists. node is a pugixml handle into that tree.
struct XMLNode::Impl {
    std::shared_ptr<pugi::xml_document> document;
    pugi::xml_node node;
};

XMLNode::XMLNode() = default;
XMLNode::XMLNode(std::shared_ptr<Impl> impl) : mImpl(std::move(impl)) {}
XMLNode::XMLNode(const XMLNode& other) = default;
XMLNode& XMLNode::operator=(const XMLNode& other) = default;
XMLNode::~XMLNode() = default;

namespace {

// Declarations are written as "xml version=..." text; pugixml wants them as attributes.
pugi::xml_node makeDeclaration(pugi::xml_document& document, const char* content) {
    // The content is wrapped as "<?...?>" and parsed into a scratch document. "xml
    // version=\"1.0\"" thus becomes a declaration node with a version attribute.
    std::string source = std::string("<?") + content + "?>";
    pugi::xml_document parsed;
    pugi::xml_parse_result result = parsed.load_string(source.c_str(), pugi::parse_declaration);
    // A lone declaration has no document element, so that status also counts as success.
    if (result.status != pugi::status_ok && result.status != pugi::status_no_document_element)
        return {};
    pugi::xml_node declaration = parsed.first_child();
    if (declaration.type() != pugi::node_declaration) return {};
    // The declaration is copied into the target, because parsed is destroyed on return.
    return document.append_copy(declaration);
}

pugi::xml_node insertAt(pugi::xml_node parent, pugi::xml_node_type type, int position) {
    // A negative position appends. Otherwise the code walks position siblings forward, and running
    // past the end also appends. With two children, 0 inserts first and 5 appends.
    if (position < 0) return parent.append_child(type);
    pugi::xml_node before = parent.first_child();
    for (int i = 0; i < position && before; ++i) before = before.next_sibling();
    return before ? parent.insert_child_before(type, before) : parent.append_child(type);
}

pugi::xml_node copyAt(pugi::xml_node parent, pugi::xml_node source, int position) {
    if (position < 0) return parent.append_copy(source);
    pugi::xml_node before = parent.first_child();
    for (int i = 0; i < position && before; ++i) before = before.next_sibling();
    return before ? parent.insert_copy_before(source, before) : parent.append_copy(source);
}

}  // namespace

XMLNode XMLNode::createXMLTopNode(const char* name, char isDeclaration) {
    if (name == nullptr) return {};
    auto impl = std::make_shared<Impl>();
    impl->document = std::make_shared<pugi::xml_document>();
    // For a declaration, name carries its text. A parse failure yields an empty handle.
    if (isDeclaration) {
        impl->node = makeDeclaration(*impl->document, name);
    } else {
        impl->node = impl->document->append_child(name);
    }
    if (!impl->node) return {};
    return XMLNode(impl);
}

XMLNode XMLNode::addChild(const char* name, char isDeclaration, int position) {
    // Declarations are only accepted as top nodes. Any failure here returns an empty handle.
    if (isEmpty() || name == nullptr || isDeclaration) return {};
    pugi::xml_node child = insertAt(mImpl->node, pugi::node_element, position);
    if (!child || !child.set_name(name)) return {};
    // The new handle shares the parent's document, keeping it alive.
    return XMLNode(std::make_shared<Impl>(Impl{mImpl->document, child}));
}

XMLNode XMLNode::addChild(XMLNode child, int position) {
    if (isEmpty() || child.isEmpty()) return {};
    // The copy is attached first, and the original is removed only after that succeeds. A failed
    // copy leaves the child where it was.
    pugi::xml_node attached = copyAt(mImpl->node, child.mImpl->node, position);
    if (!attached) return {};
    // Re-point the shared state: every handle to the child now names the attached node.
    child.mImpl->node.parent().remove_child(child.mImpl->node);
    // Every copy of the child's handle shares this Impl, so each one now names the attached node
    // in the parent's document.
    child.mImpl->document = mImpl->document;
    child.mImpl->node = attached;
    return child;
}

void XMLNode::addText(const char* text, int position) {
    if (isEmpty() || text == nullptr) return;
    pugi::xml_node node = insertAt(mImpl->node, pugi::node_pcdata, position);
    // Text is a pcdata node placed by the same position rule as children.
    if (node) node.set_value(text);
}

bool XMLNode::isEmpty() const {
    // Empty covers both a default-constructed handle with no Impl and an Impl holding a null node.
    return !mImpl || !mImpl->node;
}

namespace {

// Printing into a string stream would construct a locale, the costliest set-up a run has.
struct StringWriter : pugi::xml_writer {
    void write(const void* data, size_t size) override {
        // pugixml may call write several times, so chunks are appended.
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

}  // namespace

char* XMLNode::createXMLString(int format, int* size) const {
    if (isEmpty()) return nullptr;
    StringWriter out;
    // Nonzero format indents by two spaces per level; zero prints everything on one line.
    unsigned flags = format ? pugi::format_indent : pugi::format_raw;
    mImpl->node.print(out, "  ", flags | pugi::format_no_declaration);
    const std::string& text = out.text;
    // The caller owns the malloc'd copy and releases it with freeXMLString.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // size is optional and excludes the terminator: "<a />" gives 5.
    if (size) *size = static_cast<int>(text.size());
    return copy;
}

void freeXMLString(char* text) {
    // Matches the malloc in createXMLString, and a null text is accepted.
    std::free(text);
}

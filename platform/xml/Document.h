#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The XML document object model: parsing, XPath 1.0 selection, building, serialising, XSLT.
//
// Parsing never touches the network or the file system on the document's behalf: no external entity, no
// external DTD subset and no stylesheet import, document() or xsl:document is ever resolved. Whitespace-only
// text is dropped while loading, and a node's text is trimmed, as documents of this system are read.
//
// A Node is a handle into its Document: it stays valid until the Document is destroyed or loads anew.
// Nodes removed from the tree stay valid too; they may be inserted again.

struct _xmlNode;

namespace platform::xml
{

class Document;

// What a failed load reports: the parser's reason, and where in the input it stopped.
struct ParseErrorInfo
{
    int code = 0;                    // 0 when the last load succeeded
    std::string reason;              // the parser's message, one line
    int line = 0;                    // 1-based; 0 when unknown
    int linePos = 0;                 // 1-based column; 0 when unknown
    std::string srcText;             // the input line the error was found on
    std::string Description() const; // "reason (line L, column C)"
};

class ParseError final : public std::runtime_error
{
public:
    explicit ParseError(ParseErrorInfo info);
    const ParseErrorInfo& Info() const { return m_info; }

private:
    ParseErrorInfo m_info;
};

// A call the tree cannot carry out: a null node, an attribute where a child must go, a node inserted into
// itself, a reference node that is not a child.
class DomError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class NodeType
{
    Element,
    Attribute,
    Text,
    CData,
    EntityReference,
    ProcessingInstruction,
    Comment,
    Document,
    Other,
};

enum class Encoding
{
    Utf8,
    Utf16Le, // with the byte-order mark FF FE
};

class Node final
{
public:
    Node() = default;

    explicit operator bool() const { return m_node != nullptr; }
    bool operator==(const Node& other) const { return m_node == other.m_node; }

    NodeType Type() const;
    // The node's name: the element's or attribute's qualified name, "#text", "#comment", "#document"...
    std::string Name() const;
    // All text below the node, whitespace-only text left out, leading and trailing whitespace trimmed;
    // an attribute gives its value as it stands.
    std::string Text() const;
    // Replaces the element's children by one text node; sets an attribute's value or a text node's text.
    void SetText(std::string_view text);
    // The node serialised as UTF-8 XML text, without a declaration.
    std::string Xml() const;

    std::optional<std::string> GetAttribute(std::string_view name) const;
    // Sets the value, adding the attribute after the existing ones when the element has none of that name.
    void SetAttribute(std::string_view name, std::string_view value);
    bool RemoveAttribute(std::string_view name);
    // The element's attributes as name and value, in document order.
    std::vector<std::pair<std::string, std::string>> Attributes() const;
    // Attaches an attribute node (made by Document::CreateAttribute), replacing one of the same name.
    void SetAttributeNode(Node attribute);

    // XPath 1.0 with this node as the context node. An expression that fails or selects no node gives a
    // null Node or an empty list; results are in document order.
    Node SelectSingleNode(std::string_view xpath) const;
    std::vector<Node> SelectNodes(std::string_view xpath) const;
    // Descendant elements named so ("*" for all), in document order.
    std::vector<Node> GetElementsByTagName(std::string_view name) const;

    Node Parent() const;
    Node FirstChild() const;
    Node LastChild() const;
    Node PreviousSibling() const;
    Node NextSibling() const;
    std::vector<Node> Children() const;
    Document* OwnerDocument() const;

    // Tree edits. A node of another document is copied into this one (deeply) and the copy inserted; a
    // node that already has a place in this document moves. Each returns the node now in the tree
    // (RemoveChild and ReplaceChild: the node taken out).
    Node AppendChild(Node child);
    Node InsertBefore(Node child, Node reference); // a null reference appends
    Node ReplaceChild(Node newChild, Node oldChild);
    Node RemoveChild(Node child);
    // A copy of the node (with its subtree when deep) in the same document, not yet in the tree.
    Node CloneNode(bool deep) const;

    // The underlying libxml2 node, for this layer's own code.
    _xmlNode* Raw() const { return m_node; }

private:
    friend class Document;
    explicit Node(_xmlNode* node) : m_node(node) {}

    _xmlNode* m_node = nullptr;
};

struct LoadOptions
{
    // Inputs larger than this are refused before parsing.
    std::size_t maxInputBytes = 64u << 20;
};

class Document final
{
public:
    // An empty document: no document element.
    Document();
    explicit Document(LoadOptions options);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Parse or throw ParseError.
    static Document FromXml(std::string_view text, LoadOptions options = {});
    static Document FromFile(const std::filesystem::path& path, LoadOptions options = {});

    // Each load replaces the document; on failure it is left empty, the reason in LastParseError().
    // Text is UTF-8 whatever its declaration says.
    bool LoadXml(std::string_view text);
    // Bytes as a file holds them: the byte-order mark, the declaration or a UTF-16LE "<" decides the
    // encoding.
    bool LoadBytes(std::string_view bytes);
    bool Load(const std::filesystem::path& path);
    const ParseErrorInfo& LastParseError() const;
    void SetMaxInputBytes(std::size_t bytes);

    Node AsNode() const;
    Node DocumentElement() const;
    // Makes the element the document element, replacing the one there (which is returned).
    Node SetDocumentElement(Node element);

    Node CreateElement(std::string_view name);
    Node CreateTextNode(std::string_view text);
    Node CreateAttribute(std::string_view name, std::string_view value = {});
    // A copy of a node of any document, owned by this one and not yet in the tree.
    Node ImportNode(Node node, bool deep = true);

    Node SelectSingleNode(std::string_view xpath) const;
    std::vector<Node> SelectNodes(std::string_view xpath) const;
    std::vector<Node> GetElementsByTagName(std::string_view name) const;

    // The whole document as UTF-8 text: the declaration (when the document has one) without an encoding,
    // then its nodes.
    std::string Xml() const;
    // The same text in UTF-16LE, without a byte-order mark.
    std::string XmlUtf16Le() const;
    // The document as a file holds it: UTF-8, or UTF-16LE with its byte-order mark; a declaration, when
    // the document has one, names the encoding.
    std::string Serialize(Encoding encoding) const;
    // The encoding Save writes: UTF-16LE when the document declares a UTF-16 encoding, else UTF-8.
    Encoding SaveEncoding() const;
    // Writes Serialize(SaveEncoding()) atomically: a temporary file in the same folder, flushed to disk,
    // then renamed over the target; on failure the old file is left as it was. Empty on success, else the
    // reason.
    std::optional<std::string> Save(const std::filesystem::path& path) const;

    // XSLT 1.0 with the stylesheet document; the result serialised as the stylesheet's output method says.
    // The stylesheet cannot read or write files or the network. Empty on failure, with the reason in error.
    std::optional<std::string> Transform(const Document& stylesheet, std::string* error = nullptr) const;

    struct Impl; // defined where the document is implemented

private:
    std::unique_ptr<Impl> m_impl;
};

// Texts put into documents that are built as text: character data ("&", "<", ">", CR) and attribute
// values in double quotes (the same, '"', LF and tab), so that they read back as written.
std::string EscapeText(std::string_view text);
std::string EscapeAttribute(std::string_view value);

} // namespace platform::xml

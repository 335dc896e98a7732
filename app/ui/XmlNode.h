#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// One attribute of a light XML element; the value is absent when it was not quoted.
class CXmlAttr final
{
public:
    CXmlAttr(std::string name, std::optional<std::string> value);
    ~CXmlAttr();
    CXmlAttr(const CXmlAttr&) = delete;
    CXmlAttr& operator=(const CXmlAttr&) = delete;

    const std::string& Name() const { return m_name; }
    const std::string* Value() const { return m_value ? &*m_value : nullptr; }
    CXmlAttr* Next() const { return m_next.get(); }

private:
    friend class CXmlNode;
    friend struct XmlTreeBuilder;

    std::string m_name;
    std::optional<std::string> m_value;
    std::unique_ptr<CXmlAttr> m_next;
};

// One element of a tree made by the light XML parser. A node owns its attributes, its children and its
// following siblings. Its path name is the parent's path name, "!" and its tag name (SKIN!Background).
class CXmlNode final
{
public:
    CXmlNode() = default;
    explicit CXmlNode(CXmlNode* parent) : m_parent(parent) {}
    ~CXmlNode();
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;

    // n * n plus the sum of the n bytes (taken unsigned), in 32-bit arithmetic.
    static int32_t NameHash(std::string_view text);

    // This node, its following siblings and all their descendants, depth first: each node before its
    // children, its children before its next sibling. Path names compare case-sensitively.
    CXmlNode* Find(std::string_view pathName);
    // The same search, starting at the next sibling.
    CXmlNode* FindNext(std::string_view pathName);
    // The found node's value ("" when it has none), or "<NONE>" when no node has that path name.
    std::string FindValue(std::string_view pathName);
    // The value of the first attribute with exactly that name; null when none (or it was not quoted).
    const std::string* GetAttribute(std::string_view name) const;
    // The found node's value evaluated as an expression; failures are the evaluator's thrown texts.
    int32_t GetInt(std::string_view pathName);
    // The found node's value split at its first ","; both halves evaluated as expressions.
    std::pair<int32_t, int32_t> GetPoint(std::string_view pathName);
    CXmlNode* Root();
    // Writes "<tag> value" lines: the node, its children, then its following siblings.
    void Dump(std::ostream& out = std::cout) const;

    CXmlNode* Parent() const { return m_parent; }
    CXmlNode* FirstChild() const { return m_firstChild.get(); }
    CXmlNode* LastChild() const { return m_lastChild; }
    CXmlNode* NextSibling() const { return m_nextSibling.get(); }
    CXmlNode* PrevSibling() const { return m_prevSibling; }
    const std::string& TagName() const { return m_tagName; }
    const std::string& PathName() const { return m_pathName; }
    int32_t Hash() const { return m_nameHash; }
    const std::string* Value() const { return m_value ? &*m_value : nullptr; }
    const CXmlAttr* Attributes() const { return m_attributes.get(); }

private:
    friend struct XmlTreeBuilder;

    std::string m_pathName;
    int32_t m_nameHash = 0;
    std::string m_tagName;
    std::optional<std::string> m_value;
    std::unique_ptr<CXmlAttr> m_attributes;
    CXmlNode* m_parent = nullptr;
    std::unique_ptr<CXmlNode> m_firstChild;
    CXmlNode* m_lastChild = nullptr;
    std::unique_ptr<CXmlNode> m_nextSibling;
    CXmlNode* m_prevSibling = nullptr;
};

// Parses an 8-bit XML text that begins (after blanks, tabs, carriage returns and line feeds) with an
// "<?xml ... ?>" declaration; gives the document element with its subtree, or null. The text ends at
// its first NUL. Nesting deeper than XML_MAX_DEPTH gives null.
std::unique_ptr<CXmlNode> XmlParseDocument(std::string_view text);
// The same without the declaration.
std::unique_ptr<CXmlNode> XmlParseFragment(std::string_view text);

inline constexpr int XML_MAX_DEPTH = 256;

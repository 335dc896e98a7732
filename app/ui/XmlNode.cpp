/*
 * Turns XML text into a tree of nodes and answers lookups on it by path name. Both parse functions
 * cut the text at its first NUL and hand a start offset to the tree builder, which reads tag after
 * tag, recursing for nested elements. Path names and hashes are filled in by a second pass once
 * the tree stands, and the searches depend on them. The integer and point getters look up a value
 * as text and pass it to the expression evaluator.
 */
#include "app/ui/XmlNode.h"

#include "app/ui/ExprEval.h"

namespace
{

constexpr std::string_view NOT_FOUND_VALUE = "<NONE>";

// The offset must not exceed the text's size, or substr throws std::out_of_range. A remainder
// shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.substr(at, prefix.size()) == prefix;
}

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Tag
{
    enum Kind
    {
        START,
        END,
        EMPTY,
        SKIPPED,
    };
    Kind kind = SKIPPED;
    size_t start = 0; // the "<"
    size_t close = 0; // the ">" of an element tag
};

// Finds the next tag from pos and moves pos past it (and past the line breaks right after it).
// False when no complete tag is left before the end of the text.
bool NextTag(std::string_view text, size_t& pos, Tag& tag)
{
    const size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos)
        return false;

    // Comments, document types, CDATA sections, processing instructions and other "<!" markup leave no
    // node; each runs to its own end mark.
    struct Markup
    {
        std::string_view opening;
        std::string_view closing;
    };
    // The first match wins, so the general "<!" has to stay last: placed earlier, it would end a
    // comment at the first ">" inside it.
    static constexpr Markup MARKUPS[] = {
        {"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<!DOCTYPE", ">"}, {"<?", "?>"}, {"<!", ">"},
    };
    size_t after = std::string_view::npos;
    // Build reuses one Tag for its whole loop, so the kind and offsets of the previous tag are
    // cleared here.
    tag = Tag{};
    tag.start = lt;
    for (const Markup& markup : MARKUPS)
    {
        if (!StartsWith(text, lt, markup.opening))
            continue;
        // The search starts behind the opening mark, so the two dashes of "<!--" cannot count as
        // part of the closing "-->".
        const size_t end = text.find(markup.closing, lt + markup.opening.size());
        if (end == std::string_view::npos)
            return false;
        after = end + markup.closing.size();
        tag.kind = Tag::SKIPPED;
        break;
    }
    // Still npos means that no markup matched, so this is an element tag. Finding the ">" first
    // also guarantees that text[lt + 1] exists.
    if (after == std::string_view::npos)
    {
        const size_t gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos)
            return false;
        after = gt + 1;
        tag.close = gt;
        if (text[lt + 1] == '/')
            tag.kind = Tag::END;
        else if (gt > lt + 1 && text[gt - 1] == '/')
            tag.kind = Tag::EMPTY;
        else
            tag.kind = Tag::START;
    }
    while (after < text.size() && (text[after] == '\r' || text[after] == '\n'))
        ++after;
    pos = after;
    return true;
}

// Works in a single pass and does not look at its own output again: "&amp;lt;" becomes "&lt;", not
// "<". An "&" that begins none of the listed names is copied as it is.
std::string DecodeEntities(std::string_view text)
{
    struct Entity
    {
        std::string_view name;
        char character;
    };
    static constexpr Entity ENTITIES[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        bool replaced = false;
        if (text[i] == '&')
            for (const Entity& entity : ENTITIES)
                if (StartsWith(text, i, entity.name))
                {
                    out += entity.character;
                    i += entity.name.size();
                    replaced = true;
                    break;
                }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

} // namespace

// Stays outside the unnamed namespace because the header's friend declarations name the global
// struct; a struct of that name inside the namespace would be another type without access to the
// private members.
struct XmlTreeBuilder
{
    // Only a view, so the caller's buffer must last until Parse returns. The nodes copy their
    // strings and do not depend on it afterwards.
    std::string_view text;
    // Tells a nesting failure apart from the null that Build also returns when it meets no
    // element; once set, every level of the recursion gives up.
    bool tooDeep = false;

    // The text after the tag up to the next "<", trimmed, entities decoded; none when nothing is left.
    std::optional<std::string> ElementText(const Tag& tag) const
    {
        size_t from = tag.close + 1;
        // Text that follows a child element or a comment is not part of the value: in
        // "<a>x<b/>y</a>" the value of a is "x".
        size_t to = text.find('<', from);
        if (to == std::string_view::npos)
            to = text.size();
        while (from < to && IsTrimmed(text[from]))
            ++from;
        while (to > from && IsTrimmed(text[to - 1]))
            --to;
        if (from == to)
            return std::nullopt;
        return DecodeEntities(text.substr(from, to - from));
    }

    // The attributes of a start tag, in document order. A value is quoted with ' or " right after the
    // "=" (blanks allowed between); anything else gives the name no value.
    void ParseAttributes(CXmlNode& node, const Tag& tag) const
    {
        const std::string_view inside = text.substr(tag.start, tag.close - tag.start);
        if (inside.find('=') == std::string_view::npos)
            return;
        size_t p = inside.find(' ');
        // Points at the empty slot where the next attribute goes, which keeps document order
        // without walking the chain again.
        std::unique_ptr<CXmlAttr>* link = &node.m_attributes;
        while (p != std::string_view::npos && p < inside.size())
        {
            while (p < inside.size() && IsTrimmed(inside[p]))
                ++p;
            const size_t eq = inside.find('=', p);
            if (eq == std::string_view::npos)
                break;
            size_t nameEnd = eq;
            while (nameEnd > p && (inside[nameEnd - 1] == ' ' || inside[nameEnd - 1] == '\t'))
                --nameEnd;
            std::string name(inside.substr(p, nameEnd - p));

            size_t q = eq + 1;
            while (q < inside.size() && (inside[q] == ' ' || inside[q] == '\t'))
                ++q;
            // For x = '1' y=2 z="3" this gives x the value 1, y no value and z the value 3.
            // Entities in a value are left undecoded.
            std::optional<std::string> value;
            if (q < inside.size() && (inside[q] == '\'' || inside[q] == '"'))
            {
                const size_t closing = inside.find(inside[q], q + 1);
                if (closing != std::string_view::npos)
                {
                    value = std::string(inside.substr(q + 1, closing - q - 1));
                    p = closing + 1;
                }
            }
            // Without a closed quoted value, reading resumes at the next space after the "="; when
            // there is none, p becomes npos and the loop ends.
            if (!value)
                p = inside.find(' ', eq + 1);
            *link = std::make_unique<CXmlAttr>(std::move(name), std::move(value));
            link = &(*link)->m_next;
        }
    }

    std::unique_ptr<CXmlNode> MakeNode(const Tag& tag) const
    {
        auto node = std::make_unique<CXmlNode>();
        size_t nameEnd = text.find(' ', tag.start + 1);
        if (nameEnd == std::string_view::npos || nameEnd > tag.close)
            nameEnd = tag.close;
        node->m_tagName = std::string(text.substr(tag.start + 1, nameEnd - tag.start - 1));
        node->m_value = ElementText(tag);
        ParseAttributes(*node, tag);
        return node;
    }

    static void AppendChild(CXmlNode& parent, std::unique_ptr<CXmlNode> child)
    {
        // The raw pointer is taken before ownership moves into the parent's first-child slot or
        // the last sibling. m_lastChild is updated last, because the previous sibling is read from
        // it.
        CXmlNode* raw = child.get();
        raw->m_parent = &parent;
        raw->m_prevSibling = parent.m_lastChild;
        if (parent.m_lastChild)
            parent.m_lastChild->m_nextSibling = std::move(child);
        else
            parent.m_firstChild = std::move(child);
        parent.m_lastChild = raw;
    }

    // Builds one element from pos: its first tag opens it, an end tag of any name closes it.
    std::unique_ptr<CXmlNode> Build(size_t& pos, int depth)
    {
        std::unique_ptr<CXmlNode> current;
        Tag tag;
        while (NextTag(text, pos, tag))
        {
            switch (tag.kind)
            {
            case Tag::END:
                // An end tag before any start tag returns null here. Running out of tags instead
                // returns what was built so far, so unclosed elements are accepted.
                return current;
            case Tag::SKIPPED:
                break;
            case Tag::EMPTY:
                if (current)
                    AppendChild(*current, MakeNode(tag));
                else
                    current = MakeNode(tag);
                break;
            case Tag::START:
                if (!current)
                {
                    current = MakeNode(tag);
                    break;
                }
                // The root is built at depth 0, so with a limit of 256 the deepest call has depth
                // 255; a further start tag inside it fails the whole parse.
                if (depth + 1 >= XML_MAX_DEPTH)
                {
                    tooDeep = true;
                    return nullptr;
                }
                // Steps back to the "<" so that the recursive call reads the same start tag and
                // makes the child from it. The call leaves pos behind the child's end tag.
                pos = tag.start;
                auto child = Build(pos, depth + 1);
                if (tooDeep)
                    return nullptr;
                AppendChild(*current, std::move(child));
                break;
            }
        }
        return current;
    }

    // Runs from the top down, since a path name is built from the parent's finished one: SKIN
    // first, then SKIN!Background.
    static void AssignNames(CXmlNode* first, const std::string* parentPath)
    {
        for (CXmlNode* node = first; node; node = node->NextSibling())
        {
            node->m_pathName = parentPath ? *parentPath + "!" + node->m_tagName : node->m_tagName;
            node->m_nameHash = CXmlNode::NameHash(node->m_pathName);
            AssignNames(node->FirstChild(), &node->m_pathName);
        }
    }

    std::unique_ptr<CXmlNode> Parse(size_t pos)
    {
        auto root = Build(pos, 0);
        if (tooDeep || !root)
            return nullptr;
        AssignNames(root.get(), nullptr);
        return root;
    }
};

namespace
{

std::string_view UpToNul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

size_t SkipLeadingBlanks(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size() && IsTrimmed(text[pos]))
        ++pos;
    return pos;
}

CXmlNode* FindFrom(CXmlNode* first, std::string_view pathName, int32_t hash)
{
    for (CXmlNode* node = first; node; node = node->NextSibling())
    {
        // The hash is a cheap first test. Names with the same letters in another order share a
        // hash, so the string comparison has to confirm the match.
        if (node->Hash() == hash && node->PathName() == pathName)
            return node;
        if (CXmlNode* found = FindFrom(node->FirstChild(), pathName, hash))
            return found;
    }
    return nullptr;
}

int32_t Evaluate(std::string text)
{
    CExprEval eval;
    eval.m_text = std::move(text);
    return eval.Evaluate();
}

} // namespace

CXmlAttr::CXmlAttr(std::string name, std::optional<std::string> value)
    : m_name(std::move(name)), m_value(std::move(value))
{
}

CXmlAttr::~CXmlAttr()
{
    // Unlink the chain one by one, so a long chain cannot exhaust the stack.
    std::unique_ptr<CXmlAttr> next = std::move(m_next);
    while (next)
        next = std::move(next->m_next);
}

CXmlNode::~CXmlNode()
{
    // Siblings are released in a loop, as the attributes are, to keep stack use flat. Children are
    // still destroyed recursively, to a depth the parser limits.
    std::unique_ptr<CXmlNode> next = std::move(m_nextSibling);
    while (next)
        next = std::move(next->m_nextSibling);
}

int32_t CXmlNode::NameHash(std::string_view text)
{
    const auto n = static_cast<uint32_t>(text.size());
    // Unsigned arithmetic makes overflow wrap instead of being undefined. "AB" gives 2 * 2 + 65 +
    // 66 = 135.
    uint32_t hash = n * n;
    for (const char c : text)
        hash += static_cast<unsigned char>(c);
    return static_cast<int32_t>(hash);
}

CXmlNode* CXmlNode::Find(std::string_view pathName)
{
    return FindFrom(this, pathName, NameHash(pathName));
}

CXmlNode* CXmlNode::FindNext(std::string_view pathName)
{
    // Skips this node and its descendants, so repeated calls can step through siblings with the
    // same path name. Without a next sibling the result is null.
    return FindFrom(NextSibling(), pathName, NameHash(pathName));
}

std::string CXmlNode::FindValue(std::string_view pathName)
{
    const CXmlNode* node = Find(pathName);
    if (!node)
        return std::string(NOT_FOUND_VALUE);
    return node->m_value.value_or(std::string());
}

const std::string* CXmlNode::GetAttribute(std::string_view name) const
{
    for (const CXmlAttr* attr = m_attributes.get(); attr; attr = attr->Next())
        if (attr->Name() == name)
            return attr->Value();
    return nullptr;
}

int32_t CXmlNode::GetInt(std::string_view pathName)
{
    // A missing node reaches the evaluator as the text "<NONE>", a node without a value as an
    // empty string.
    return Evaluate(FindValue(pathName));
}

std::pair<int32_t, int32_t> CXmlNode::GetPoint(std::string_view pathName)
{
    const std::string value = FindValue(pathName);
    const size_t comma = value.find(',');
    // "10,20" has its comma at 2 and splits into "10" and "20". Without a comma the whole value
    // goes to x and y evaluates an empty string.
    const int32_t x = Evaluate(value.substr(0, comma));
    const int32_t y = Evaluate(comma == std::string::npos ? std::string() : value.substr(comma + 1));
    return {x, y};
}

CXmlNode* CXmlNode::Root()
{
    CXmlNode* node = this;
    while (node->m_parent)
        node = node->m_parent;
    return node;
}

void CXmlNode::Dump(std::ostream& out) const
{
    for (const CXmlNode* node = this; node; node = node->NextSibling())
    {
        out << '<' << node->m_tagName << "> " << node->m_value.value_or(std::string()) << '\n';
        if (node->FirstChild())
            node->FirstChild()->Dump(out);
    }
}

std::unique_ptr<CXmlNode> XmlParseDocument(std::string_view text)
{
    text = UpToNul(text);
    const size_t start = SkipLeadingBlanks(text);
    // The declaration has to come first after the blanks and is matched case-sensitively;
    // otherwise there is no tree.
    if (!StartsWith(text, start, "<?xml"))
        return nullptr;
    const size_t declarationEnd = text.find("?>", start);
    if (declarationEnd == std::string_view::npos)
        return nullptr;
    XmlTreeBuilder builder{text};
    // The 2 is the length of "?>", so building starts right behind the declaration.
    return builder.Parse(declarationEnd + 2);
}

std::unique_ptr<CXmlNode> XmlParseFragment(std::string_view text)
{
    text = UpToNul(text);
    XmlTreeBuilder builder{text};
    // A declaration at the start does no harm here: NextTag skips it as "<?" markup.
    return builder.Parse(SkipLeadingBlanks(text));
}

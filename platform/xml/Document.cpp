/*
 * Wraps libxml2 trees and libxslt behind Document and Node handles. A load checks the size, brings
 * UTF-16 to UTF-8, parses with handlers that refuse entity declarations and deep nesting, and
 * gives the tree to Impl. Impl owns the nodes: those outside the tree wait in its orphans list and
 * are freed with the document. Node methods work on raw pointers and reach their Impl through the
 * document's _private field, so a handle dies with the next load or the document. Parse errors and
 * stylesheet messages travel through thread-local pointers that are set for one call.
 */
#include "platform/xml/Document.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/Files.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

namespace platform::xml
{

namespace
{

constexpr int PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// Inputs larger than this may hold a text or name over the library's default cap.
constexpr std::size_t HUGE_FROM = 10'000'000;
constexpr int NOT_PARSED = -1; // code of a load that failed before the parser saw the input

// The pointer lives as long as the string: a temporary passed here is good until the end of the
// full expression, so the result must not be kept.
const xmlChar* X(const std::string& s)
{
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string S(const xmlChar* s)
{
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// Owns a string libxml2 allocated.
std::string TakeXmlString(xmlChar* s)
{
    std::string out = S(s);
    xmlFree(s);
    return out;
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsBlank(const xmlChar* s)
{
    for (; s && *s; ++s)
        if (!IsXmlSpace(static_cast<char>(*s)))
            return false;
    return true;
}

std::string Trim(std::string s)
{
    size_t b = 0;
    while (b < s.size() && IsXmlSpace(s[b]))
        ++b;
    size_t e = s.size();
    while (e > b && IsXmlSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Appends one little-endian unit, or a surrogate pair from 0x10000 up. For U+1F600, c becomes
// 0xF600; its top bits give 0xD800 + 0x3D = 0xD83D and its low ten 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::string& out, char32_t c)
{
    auto unit = [&out](char16_t u)
    {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    if (c < 0x10000)
        unit(static_cast<char16_t>(c));
    else
    {
        c -= 0x10000;
        unit(static_cast<char16_t>(0xD800 + (c >> 10)));
        unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else if (c < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Replaces a malformed byte with U+FFFD and tries again one byte further, so a bad byte does not
// swallow the good text after it: C3 41 gives U+FFFD and then "A".
std::string Utf8ToUtf16Le(std::string_view in)
{
    std::string out;
    out.reserve(in.size() * 2);
    size_t i = 0;
    while (i < in.size())
    {
        auto b = static_cast<unsigned char>(in[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra >= 0 && i + extra < in.size();
        for (int k = 1; ok && k <= extra; ++k)
        {
            auto t = static_cast<unsigned char>(in[i + k]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        // The smallest code point each length may carry: C0 80 decodes to 0, below 0x80, and is
        // refused as overlong. ok is tested first, because extra may be -1 there and must not
        // index MIN.
        static constexpr char32_t MIN[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < MIN[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        {
            AppendUtf16(out, 0xFFFD);
            ++i;
            continue;
        }
        AppendUtf16(out, c);
        i += extra + 1;
    }
    return out;
}

// Joins surrogate pairs and turns a lone surrogate into U+FFFD. D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = U+1F600. An odd byte at the end becomes one more U+FFFD.
std::string Utf16ToUtf8(std::string_view in, bool littleEndian)
{
    std::string out;
    out.reserve(in.size());
    auto unit = [&](size_t i) -> char16_t
    {
        auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return littleEndian ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>(b | (a << 8));
    };
    size_t i = 0;
    for (; i + 1 < in.size(); i += 2)
    {
        char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < in.size())
        {
            char16_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF)
            {
                AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(u));
    }
    if (i < in.size())
        AppendUtf8(out, 0xFFFD);
    return out;
}

// The declaration at the very start of the text, if any: its presence and the encoding it names.
struct Declaration
{
    bool present = false;
    std::string encoding;
};

// Works on the text alone, apart from the parser. White space must follow "xml", which keeps an
// xml-stylesheet instruction from being taken for a declaration. The encoding is what stands
// between the first quote after the word "encoding" and the next quote of the same kind; without
// these it stays empty.
Declaration ReadDeclaration(std::string_view text)
{
    Declaration d;
    if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !IsXmlSpace(text[5]))
        return d;
    size_t end = text.find("?>");
    if (end == std::string_view::npos)
        return d;
    d.present = true;
    std::string_view decl = text.substr(0, end);
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return d;
    size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos)
        return d;
    size_t q2 = decl.find(decl[q], q + 1);
    if (q2 != std::string_view::npos)
        d.encoding = std::string(decl.substr(q + 1, q2 - q - 1));
    return d;
}

// Ignores case and takes names that begin with UTF-16, so "utf-16be" matches too, and SaveEncoding
// then answers little-endian UTF-16.
bool IsUtf16Name(const std::string& encoding)
{
    std::string e = encoding;
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::toupper(c); });
    return e.rfind("UTF-16", 0) == 0 || e == "UTF16" || e == "UCS-2" || e == "UNICODE";
}

// Errors raised while a stylesheet is compiled or applied are collected here, per thread.
thread_local std::string* t_xsltErrors = nullptr;
thread_local std::string* t_refusals = nullptr;

// The libraries may report one message in several calls, so the text is appended as it comes. One
// piece is cut at 1023 characters. Without a collector set on the thread the message is dropped.
void XsltErrorSink(void*, const char* format, ...)
{
    if (!t_xsltErrors)
        return;
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    *t_xsltErrors += buf;
}

// Returning 0 forbids the access. The name is noted so that Transform can say what was asked for.
int RefuseAccess(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value)
{
    if (t_refusals)
        *t_refusals += std::string(value ? value : "") + "\n";
    return 0;
}

// Nothing a document or stylesheet names is ever fetched: entities, DTDs, imports, document().
xmlParserInputPtr RefuseEntity(const char* url, const char*, xmlParserCtxtPtr)
{
    if (t_refusals)
        *t_refusals += std::string(url ? url : "") + "\n";
    return nullptr;
}

// Each copy of this layer in the process (the program and a class-server library may both hold one) keeps
// its own refusing preferences; the process default is set only by the first.
xsltSecurityPrefsPtr s_prefs = nullptr;

// Runs its setup once however many threads arrive; the others wait until it is done. It must come
// before a parse or a transformation, because the entity loader and s_prefs are set here. The
// loader and the generic error function are settings of the whole process.
void Initialise()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       xmlInitParser();
                       xsltInit();
                       xmlSetExternalEntityLoader(RefuseEntity);
                       xsltSetGenericErrorFunc(nullptr, XsltErrorSink);
                       s_prefs = xsltNewSecurityPrefs();
                       for (auto option :
                            {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                             XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
                           xsltSetSecurityPrefs(s_prefs, option, RefuseAccess);
                       if (!xsltGetDefaultSecurityPrefs())
                           xsltSetDefaultSecurityPrefs(s_prefs);
                   });
}

xsltSecurityPrefsPtr DefaultPrefs()
{
    return s_prefs;
}

// The first error the parser reports on this thread's current load.
thread_local ParseErrorInfo* t_parseError = nullptr;
// Set when this layer stopped the current load itself.
thread_local bool* t_refused = nullptr;
// The library's own nesting limit for documents parsed without the large-document option: an element below
// more open elements than this is refused.
constexpr int MAX_DEPTH = 256;

// Keeps the first error, since later ones are often its consequences; a code other than 0 marks
// the record as taken. int2 carries the column.
void CaptureParseError(void*, xmlErrorPtr error)
{
    if (!t_parseError || !error || error->level == XML_ERR_WARNING || t_parseError->code != 0)
        return;
    t_parseError->code = error->code;
    t_parseError->reason = Trim(error->message ? error->message : "");
    t_parseError->line = error->line;
    t_parseError->linePos = error->int2;
}

// Stops the current load where the parser stands, with this reason unless an error came first.
void Refuse(xmlParserCtxtPtr ctxt, int code, std::string reason)
{
    if (t_parseError && t_parseError->code == 0)
    {
        t_parseError->code = code;
        t_parseError->reason = std::move(reason);
        t_parseError->line = ctxt && ctxt->input ? ctxt->input->line : 0;
        t_parseError->linePos = ctxt && ctxt->input ? ctxt->input->col : 0;
    }
    if (t_refused)
        *t_refused = true;
    xmlStopParser(ctxt);
}

// No document this system reads declares an entity, and a declared one can expand far beyond its
// document's size (the large-document option lifts the library's own guard against that). The first
// declaration, in either subset, stops the parser before anything could refer to it.
void RefuseDeclaration(void* context, const xmlChar* name)
{
    Refuse(static_cast<xmlParserCtxtPtr>(context), XML_ERR_USER_STOP,
           "The document declares an entity (\"" + S(name) + "\"), which is not accepted");
}

void RefuseEntityDecl(void* context, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    RefuseDeclaration(context, name);
}

void RefuseUnparsedEntityDecl(void* context, const xmlChar* name, const xmlChar*, const xmlChar*,
                              const xmlChar*)
{
    RefuseDeclaration(context, name);
}

// The large-document option lifts the library's nesting limit too, and so much nesting is never meant: the
// same limit holds at every size.
void StartElementWithinDepth(void* context, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri,
                             int namespaces, const xmlChar** namespaceValues, int attributes, int defaulted,
                             const xmlChar** attributeValues)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    // nameNr counts the elements open around this one: with 256 open the element is still
    // accepted, with 257 the load stops. Within the limit the library's own handler builds the
    // node.
    if (ctxt->nameNr > MAX_DEPTH)
    {
        Refuse(ctxt, XML_ERR_INTERNAL_ERROR,
               "Excessive depth in document: more than " + std::to_string(MAX_DEPTH) + " levels");
        return;
    }
    xmlSAX2StartElementNs(context, name, prefix, uri, namespaces, namespaceValues, attributes, defaulted,
                          attributeValues);
}

bool HasEntities(const xmlDtd* dtd)
{
    auto any = [](void* table) { return table && xmlHashSize(static_cast<xmlHashTablePtr>(table)) > 0; };
    return dtd && (any(dtd->entities) || any(dtd->pentities));
}

// The parser's input callback over text in memory: the next piece of the unread rest.
int ReadPiece(void* context, char* buffer, int length)
{
    // context is the view Parse made. What was copied is cut off its front, and a return of 0 at
    // its end tells the parser that the input is over.
    auto* unread = static_cast<std::string_view*>(context);
    const size_t n = std::min(unread->size(), static_cast<size_t>(std::max(length, 0)));
    std::memcpy(buffer, unread->data(), n);
    unread->remove_prefix(n);
    return static_cast<int>(n);
}

std::string LineOf(std::string_view text, int line)
{
    if (line <= 0)
        return {};
    size_t start = 0;
    for (int l = 1; l < line; ++l)
    {
        start = text.find('\n', start);
        if (start == std::string_view::npos)
            return {};
        ++start;
    }
    size_t end = text.find('\n', start);
    std::string out(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return out;
}

void NoXPathError(void*, xmlErrorPtr)
{
}

bool IsChildType(xmlElementType t)
{
    switch (t)
    {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return true;
    default:
        return false;
    }
}

// The prefix is taken as written; the namespace URI behind it plays no part. An element in a
// default namespace has no prefix and gives its bare name.
std::string QualifiedName(const xmlNode* n)
{
    std::string name = S(n->name);
    if (n->ns && n->ns->prefix)
        name = S(n->ns->prefix) + ":" + name;
    return name;
}

std::string AttrValue(const xmlAttr* a)
{
    return TakeXmlString(xmlNodeListGetString(a->doc, a->children, 1));
}

// The text below the node in document order. A tree may be nested deeper than any stack holds frames for
// (tree edits have no limit), so the walk keeps its own list of where each open level goes on.
void GatherText(const xmlNode* parent, std::string& out)
{
    std::vector<const xmlNode*> resume; // the next sibling of each level entered
    const xmlNode* c = parent->children;
    for (;;)
    {
        if (!c)
        {
            if (resume.empty())
                return;
            // This level is finished; go on beside the node that was entered. The entry may be
            // null, when that node was the last of its level, and then the next level up is taken.
            c = resume.back();
            resume.pop_back();
            continue;
        }
        const xmlNode* below = nullptr;
        switch (c->type)
        {
        case XML_TEXT_NODE:
            // A text of white space alone is skipped, while CDATA is taken as it stands. The texts
            // "x ", " " and "y" give "x y".
            if (!IsBlank(c->content))
                out += S(c->content);
            break;
        case XML_CDATA_SECTION_NODE:
            out += S(c->content);
            break;
        case XML_ELEMENT_NODE:
            below = c->children;
            break;
        case XML_ENTITY_REF_NODE:
            // Only internal entities have content; external ones are never loaded.
            if (xmlEntityPtr ent = xmlGetDocEntity(c->doc, c->name);
                ent && ent->etype == XML_INTERNAL_GENERAL_ENTITY)
                below = ent->children;
            break;
        default:
            break;
        }
        if (below)
        {
            resume.push_back(c->next);
            c = below;
        }
        else
            c = c->next;
    }
}

std::string Dump(xmlNode* node)
{
    xmlBufferPtr buf = xmlBufferCreate();
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    std::string out;
    if (save)
    {
        xmlSaveTree(save, node);
        // Closing flushes what the writer still holds, so it has to come before the buffer is
        // read.
        xmlSaveClose(save);
        out.assign(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
    }
    xmlBufferFree(buf);
    return out;
}

// Links by hand, because xmlAddChild and its kin may merge a text with a neighbouring text and
// free one of the nodes, which would leave Node handles pointing at freed memory. The child is
// unlinked first, so moving it within the same parent works. before must be a child of parent
// other than child itself, or null to append.
void Link(xmlNode* parent, xmlNode* child, xmlNode* before)
{
    xmlUnlinkNode(child);
    child->parent = parent;
    if (before)
    {
        child->next = before;
        child->prev = before->prev;
        if (before->prev)
            before->prev->next = child;
        else
            parent->children = child;
        before->prev = child;
    }
    else
    {
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    }
}

// The walk goes up from node; a match means that putting candidate below node would close a ring.
bool IsAncestorOrSelf(const xmlNode* candidate, const xmlNode* node)
{
    for (; node; node = node->parent)
        if (node == candidate)
            return true;
    return false;
}

void SetAttrValue(xmlAttr* attr, std::string_view value)
{
    // Set the text as it stands: xmlNodeSetContent would read "&name;" as an entity reference.
    xmlFreeNodeList(attr->children);
    xmlNode* text = xmlNewDocTextLen(attr->doc, reinterpret_cast<const xmlChar*>(value.data()),
                                     static_cast<int>(value.size()));
    text->parent = reinterpret_cast<xmlNode*>(attr);
    attr->children = attr->last = text;
}

// A zero byte inside the name would cut it short as a C string, so the lengths are compared first.
// A colon is accepted: "a:b" passes.
void CheckName(std::string_view name)
{
    std::string n(name);
    if (n.empty() || n.size() != std::strlen(n.c_str()) || xmlValidateName(X(n), 0) != 0)
        throw DomError("not a valid XML name: \"" + n + "\"");
}

} // namespace

std::string ParseErrorInfo::Description() const
{
    std::string out = reason;
    if (line > 0)
        out += " (line " + std::to_string(line) + ", column " + std::to_string(linePos) + ")";
    return out;
}

ParseError::ParseError(ParseErrorInfo info) : std::runtime_error(info.Description()), m_info(std::move(info))
{
}

// Owns one tree and what goes with it. Once Adopt has run, the methods of Document and Node find a
// non-null doc: where there is no tree, Adopt puts an empty document. Nodes find this object
// through doc->_private, and owner leads on to the Document, which has to update it when it is
// moved. There is no destructor, so ~Document calls Free.
struct Document::Impl
{
    xmlDocPtr doc = nullptr;
    std::vector<xmlNode*> orphans; // nodes made or taken out by the tree edits, freed with the document
    Declaration declaration;
    ParseErrorInfo error;
    LoadOptions options;
    Document* owner = nullptr;

    // Ends the former tree, so handles into it must not be used afterwards.
    void Adopt(xmlDocPtr d)
    {
        Free();
        doc = d ? d : xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
        doc->_private = this;
    }

    void Free()
    {
        if (!doc)
            return;
        std::vector<xmlNode*> roots;
        // A tracked node may since have been put into the tree or below another orphan; it then
        // has a parent and is freed along with it. Only roots are freed here.
        for (xmlNode* n : orphans)
            if (!n->parent)
                roots.push_back(n);
        // A node removed twice is listed twice; without this step it would be freed twice.
        std::sort(roots.begin(), roots.end());
        roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
        for (xmlNode* n : roots)
            xmlFreeNode(n); // before the document, whose dictionary holds their names
        orphans.clear();
        xmlFreeDoc(doc);
        doc = nullptr;
    }

    // Leaves the node to the document to free and returns it, so creation and tracking fit in one
    // expression. Null is taken as out of memory.
    xmlNode* Track(xmlNode* n)
    {
        if (!n)
            throw std::bad_alloc();
        orphans.push_back(n);
        return n;
    }

    // Leaves an empty document behind, not the former one, and returns false so that a load can
    // end with it.
    bool Fail(ParseErrorInfo info)
    {
        Adopt(nullptr);
        declaration = {};
        error = std::move(info);
        return false;
    }

    // INT_MAX is a second ceiling, whatever the options say. On a refusal the failure is already
    // recorded, and the caller just has to return false.
    bool TooLarge(size_t size)
    {
        if (size <= options.maxInputBytes && size <= static_cast<size_t>(INT_MAX))
            return false;
        ParseErrorInfo info;
        info.code = NOT_PARSED;
        info.reason =
            "The input is larger than the limit of " + std::to_string(options.maxInputBytes) + " bytes";
        Fail(std::move(info));
        return true;
    }

    // Text is UTF-8 when utf8 is set; otherwise the bytes' own declaration decides. The caller has checked
    // the size of the input it was given.
    bool Parse(std::string_view input, bool utf8)
    {
        Initialise();
        // UTF-16 may have grown on decoding: the two bytes AC 20 become three, E2 82 AC.
        if (input.size() > static_cast<size_t>(INT_MAX))
        {
            TooLarge(input.size());
            return false;
        }
        // The mark is not part of the text, and ReadDeclaration expects the declaration at the
        // very first byte.
        if (utf8 && input.substr(0, 3) == "\xEF\xBB\xBF")
            input.remove_prefix(3);
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        if (!ctxt)
            throw std::bad_alloc();
        ctxt->sax->serror = CaptureParseError;
        ctxt->sax->entityDecl = RefuseEntityDecl;
        ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
        ctxt->sax->startElementNs = StartElementWithinDepth;
        ParseErrorInfo info;
        bool refused = false;
        // The callbacks reach this call's record through these pointers. Both are taken back right
        // after the parse, since they refer to locals.
        t_parseError = &info;
        t_refused = &refused;
        // The library caps a text or a name at 10,000,000 bytes unless told the document may be huge; the
        // input has been held to the document's own limit, which is the cap that counts. Entity
        // declarations and nesting beyond the library's usual depth are refused at every size, and nothing
        // is loaded either way.
        const int huge = input.size() > HUGE_FROM ? XML_PARSE_HUGE : 0;
        // Read in pieces, as from a file: the library holds no whole copy of the input, and stops reading
        // where the parse stops.
        std::string_view unread = input;
        // For text known to be UTF-8 the encoding is forced and the declared one ignored: text
        // decoded from UTF-16 may still name UTF-16 in its declaration. The callback uses up
        // unread, while input stays whole for LineOf and ReadDeclaration.
        xmlDocPtr d = xmlCtxtReadIO(ctxt, ReadPiece, nullptr, &unread, nullptr, utf8 ? "UTF-8" : nullptr,
                                    PARSE_OPTIONS | huge | (utf8 ? XML_PARSE_IGNORE_ENC : 0));
        t_parseError = nullptr;
        t_refused = nullptr;
        // refused is asked for itself, so a load this layer stopped is a failure whatever the
        // parser says of the part it read.
        bool wellFormed = d && ctxt->wellFormed && !refused;
        // Whatever path a declaration took into the tree, a document that holds one is not kept.
        if (wellFormed && (HasEntities(d->intSubset) || HasEntities(d->extSubset)))
        {
            wellFormed = false;
            info = {XML_ERR_USER_STOP, "The document declares an entity, which is not accepted", 0, 0, {}};
        }
        xmlFreeParserCtxt(ctxt);
        if (!wellFormed)
        {
            if (d)
                xmlFreeDoc(d);
            if (info.code == 0)
                info = {NOT_PARSED, "The document could not be parsed", 0, 0, {}};
            info.srcText = LineOf(input, info.line);
            return Fail(std::move(info));
        }
        Adopt(d);
        declaration = ReadDeclaration(input);
        // Without a declared name, the encoding the parser noted is kept for SaveEncoding.
        if (!utf8 && declaration.encoding.empty() && d->encoding)
            declaration.encoding = S(d->encoding);
        error = {};
        return true;
    }
};

namespace
{

Document::Impl* ImplOf(const xmlNode* n)
{
    return static_cast<Document::Impl*>(n->doc->_private);
}

xmlNode* Need(const Node& n, const char* what)
{
    if (!n)
        throw DomError(std::string("no ") + what + " node");
    return n.Raw();
}

xmlNode* DocNode(xmlDocPtr d)
{
    return reinterpret_cast<xmlNode*>(d);
}

// Gives an empty list when the expression is malformed, holds a zero byte or yields a number,
// string or boolean, so a caller cannot tell these from no match. No prefixes are registered: an
// expression such as "p:item" comes back empty even where the document declares p.
std::vector<xmlNode*> Select(xmlDocPtr doc, xmlNode* context, std::string_view xpath)
{
    std::vector<xmlNode*> out;
    std::string expr(xpath);
    if (expr.size() != std::strlen(expr.c_str()))
        return out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (!ctx)
        throw std::bad_alloc();
    ctx->node = context;
    ctx->error = NoXPathError;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expr), ctx);
    if (result && result->type == XPATH_NODESET && result->nodesetval)
    {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        {
            xmlNode* n = result->nodesetval->nodeTab[i];
            if (n->type != XML_NAMESPACE_DECL) // namespace nodes are copies that die with the result
                out.push_back(n);
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return out;
}

// Adds matches in document order, parents before their children, and does not test parent itself.
// "*" takes each element; otherwise the name must match with its prefix.
void CollectByName(xmlNode* parent, const std::string& name, std::vector<xmlNode*>& out)
{
    for (xmlNode* c = parent->children; c; c = c->next)
    {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (name == "*" || QualifiedName(c) == name)
            out.push_back(c);
        CollectByName(c, name, out);
    }
}

} // namespace

// ---- Node

NodeType Node::Type() const
{
    switch (Need(*this, "")->type)
    {
    case XML_ELEMENT_NODE:
        return NodeType::Element;
    case XML_ATTRIBUTE_NODE:
        return NodeType::Attribute;
    case XML_TEXT_NODE:
        return NodeType::Text;
    case XML_CDATA_SECTION_NODE:
        return NodeType::CData;
    case XML_ENTITY_REF_NODE:
        return NodeType::EntityReference;
    case XML_PI_NODE:
        return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE:
        return NodeType::Comment;
    case XML_DOCUMENT_NODE:
        return NodeType::Document;
    default:
        return NodeType::Other;
    }
}

std::string Node::Name() const
{
    xmlNode* n = Need(*this, "");
    switch (n->type)
    {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        return QualifiedName(n);
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    case XML_DOCUMENT_NODE:
        return "#document";
    default:
        return S(n->name);
    }
}

// Text of an element or document is gathered from below and trimmed at both ends as a whole; a
// text node is trimmed too. Attribute values, CDATA, comments and instructions come back
// untrimmed. So " a " set on an element reads back as "a".
std::string Node::Text() const
{
    xmlNode* n = Need(*this, "");
    switch (n->type)
    {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_ENTITY_REF_NODE:
    {
        std::string out;
        if (n->type == XML_ENTITY_REF_NODE)
        {
            xmlEntityPtr ent = xmlGetDocEntity(n->doc, n->name);
            if (ent && ent->etype == XML_INTERNAL_GENERAL_ENTITY)
                GatherText(reinterpret_cast<xmlNode*>(ent), out);
        }
        else
            GatherText(n, out);
        return Trim(std::move(out));
    }
    case XML_ATTRIBUTE_NODE:
        return AttrValue(reinterpret_cast<xmlAttr*>(n));
    case XML_TEXT_NODE:
        return Trim(S(n->content));
    default:
        return S(n->content);
    }
}

void Node::SetText(std::string_view text)
{
    xmlNode* n = Need(*this, "");
    Document::Impl* impl = ImplOf(n);
    switch (n->type)
    {
    case XML_ELEMENT_NODE:
    {
        // The old children are taken out and tracked rather than freed, so handles to them stay
        // usable. Unlinking moves n->children on, which ends the loop.
        while (xmlNode* c = n->children)
        {
            xmlUnlinkNode(c);
            impl->Track(c);
        }
        xmlNode* t = impl->Track(xmlNewDocTextLen(n->doc, reinterpret_cast<const xmlChar*>(text.data()),
                                                  static_cast<int>(text.size())));
        Link(n, t, nullptr);
        break;
    }
    case XML_ATTRIBUTE_NODE:
        SetAttrValue(reinterpret_cast<xmlAttr*>(n), text);
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        xmlNodeSetContentLen(n, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
        break;
    default:
        throw DomError("the node's text cannot be set");
    }
}

std::string Node::Xml() const
{
    xmlNode* n = Need(*this, "");
    if (n->type == XML_DOCUMENT_NODE)
        return OwnerDocument()->Xml();
    std::string out = Dump(n);
    // The writer puts a blank before an attribute, as it stands in a tag.
    if (n->type == XML_ATTRIBUTE_NODE && !out.empty() && out.front() == ' ')
        out.erase(0, 1);
    return out;
}

// nullopt means no such attribute, or a node that is not an element; an attribute with an empty
// value gives an empty string. The name is compared with its prefix.
std::optional<std::string> Node::GetAttribute(std::string_view name) const
{
    xmlNode* n = Need(*this, "");
    if (n->type != XML_ELEMENT_NODE)
        return std::nullopt;
    for (xmlAttr* a = n->properties; a; a = a->next)
        if (QualifiedName(reinterpret_cast<xmlNode*>(a)) == name)
            return AttrValue(a);
    return std::nullopt;
}

void Node::SetAttribute(std::string_view name, std::string_view value)
{
    xmlNode* n = Need(*this, "");
    if (n->type != XML_ELEMENT_NODE)
        throw DomError("attributes belong to elements");
    // An existing attribute keeps its place and gets a new value; the name is checked when a new
    // one is made.
    for (xmlAttr* a = n->properties; a; a = a->next)
        if (QualifiedName(reinterpret_cast<xmlNode*>(a)) == name)
            return SetAttrValue(a, value);
    CheckName(name);
    xmlAttr* a = xmlNewProp(n, X(std::string(name)), nullptr);
    if (!a)
        throw std::bad_alloc();
    SetAttrValue(a, value);
}

// The attribute moves to the orphans list, so a handle to it stays good and it can be put back
// with SetAttributeNode. False when there was nothing to remove.
bool Node::RemoveAttribute(std::string_view name)
{
    xmlNode* n = Need(*this, "");
    if (n->type != XML_ELEMENT_NODE)
        return false;
    for (xmlAttr* a = n->properties; a; a = a->next)
        if (QualifiedName(reinterpret_cast<xmlNode*>(a)) == name)
        {
            xmlUnlinkNode(reinterpret_cast<xmlNode*>(a));
            ImplOf(n)->Track(reinterpret_cast<xmlNode*>(a));
            return true;
        }
    return false;
}

std::vector<std::pair<std::string, std::string>> Node::Attributes() const
{
    std::vector<std::pair<std::string, std::string>> out;
    xmlNode* n = Need(*this, "");
    if (n->type == XML_ELEMENT_NODE)
        for (xmlAttr* a = n->properties; a; a = a->next)
            out.emplace_back(QualifiedName(reinterpret_cast<xmlNode*>(a)), AttrValue(a));
    return out;
}

// Puts the attribute itself on the element when it is from this document; one from another
// document is copied, and the handle passed in goes on meaning the original. An attribute already
// on this element is left alone. One of the same name gives up its place in the list to the new
// one, so the order of the others holds.
void Node::SetAttributeNode(Node attribute)
{
    xmlNode* n = Need(*this, "");
    xmlNode* a = Need(attribute, "attribute");
    if (n->type != XML_ELEMENT_NODE || a->type != XML_ATTRIBUTE_NODE)
        throw DomError("an attribute node goes on an element");
    if (a->parent == n)
        return;
    if (a->parent)
        throw DomError("the attribute belongs to another element");
    Document::Impl* impl = ImplOf(n);
    if (a->doc != n->doc)
        a = impl->Track(xmlDocCopyNode(a, n->doc, 1));
    auto* attr = reinterpret_cast<xmlAttr*>(a);
    std::string name = QualifiedName(a);
    xmlAttr* old = n->properties;
    for (; old; old = old->next)
        if (QualifiedName(reinterpret_cast<xmlNode*>(old)) == name)
            break;
    attr->parent = n;
    if (old)
    {
        attr->prev = old->prev;
        attr->next = old->next;
        if (old->prev)
            old->prev->next = attr;
        else
            n->properties = attr;
        if (old->next)
            old->next->prev = attr;
        // Without a parent the old attribute counts as a root in Impl::Free and is freed there.
        old->parent = nullptr;
        old->prev = old->next = nullptr;
        impl->Track(reinterpret_cast<xmlNode*>(old));
        return;
    }
    attr->next = nullptr;
    attr->prev = nullptr;
    if (!n->properties)
        n->properties = attr;
    else
    {
        xmlAttr* last = n->properties;
        while (last->next)
            last = last->next;
        last->next = attr;
        attr->prev = last;
    }
}

Node Node::SelectSingleNode(std::string_view xpath) const
{
    std::vector<Node> all = SelectNodes(xpath);
    return all.empty() ? Node() : all.front();
}

std::vector<Node> Node::SelectNodes(std::string_view xpath) const
{
    xmlNode* n = Need(*this, "context");
    std::vector<Node> out;
    for (xmlNode* r : Select(n->doc, n, xpath))
        out.push_back(Node(r));
    return out;
}

std::vector<Node> Node::GetElementsByTagName(std::string_view name) const
{
    std::vector<xmlNode*> found;
    CollectByName(Need(*this, ""), std::string(name), found);
    std::vector<Node> out;
    for (xmlNode* r : found)
        out.push_back(Node(r));
    return out;
}

Node Node::Parent() const
{
    xmlNode* n = Need(*this, "");
    return Node(n->type == XML_DOCUMENT_NODE ? nullptr : n->parent);
}

Node Node::FirstChild() const
{
    xmlNode* n = Need(*this, "");
    return Node(n->type == XML_ATTRIBUTE_NODE ? nullptr : n->children);
}

Node Node::LastChild() const
{
    xmlNode* n = Need(*this, "");
    return Node(n->type == XML_ATTRIBUTE_NODE ? nullptr : n->last);
}

// The library chains the attributes of an element through these same prev and next fields; without
// the test an attribute would have its neighbours for siblings.
Node Node::PreviousSibling() const
{
    xmlNode* n = Need(*this, "");
    return Node(n->type == XML_ATTRIBUTE_NODE ? nullptr : n->prev);
}

Node Node::NextSibling() const
{
    xmlNode* n = Need(*this, "");
    return Node(n->type == XML_ATTRIBUTE_NODE ? nullptr : n->next);
}

std::vector<Node> Node::Children() const
{
    std::vector<Node> out;
    for (Node c = FirstChild(); c; c = c.NextSibling())
        out.push_back(c);
    return out;
}

Document* Node::OwnerDocument() const
{
    return ImplOf(Need(*this, ""))->owner;
}

// The checks run before Link, so a refused insert leaves the tree as it was. An empty reference
// appends. A child from this document is moved from where it stands. One from another document is
// copied and the copy is returned, so callers have to go on with the result instead of the handle
// passed in.
Node Node::InsertBefore(Node child, Node reference)
{
    xmlNode* parent = Need(*this, "parent");
    xmlNode* c = Need(child, "child");
    xmlNode* ref = reference.Raw();
    Document::Impl* impl = ImplOf(parent);
    if (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE)
        throw DomError("this node cannot have children");
    if (!IsChildType(c->type))
        throw DomError("this node cannot be a child");
    if (ref && ref->parent != parent)
        throw DomError("the reference node is not a child of this node");
    if (ref == c)
        return child;
    // A copy is a new tree and cannot contain parent, so the ring test is needed just for nodes of
    // the same document. The copy is tracked, so it is freed later even if a check below throws.
    if (c->doc != parent->doc)
        c = impl->Track(xmlDocCopyNode(c, parent->doc, 1));
    else if (IsAncestorOrSelf(c, parent))
        throw DomError("a node cannot be inserted below itself");
    if (parent->type == XML_DOCUMENT_NODE)
    {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE)
            throw DomError("text cannot stand outside the document element");
        xmlNode* root = xmlDocGetRootElement(parent->doc);
        // root != c lets the document element itself be moved among the comments and instructions
        // around it.
        if (c->type == XML_ELEMENT_NODE && root && root != c)
            throw DomError("the document already has a document element");
    }
    Link(parent, c, ref);
    return Node(c);
}

Node Node::AppendChild(Node child)
{
    return InsertBefore(child, Node());
}

// Returns the old child, which is tracked and can be used again. In the general case the new node
// goes in front of the old one before that is taken out, so a DomError from InsertBefore leaves
// the tree unchanged.
Node Node::ReplaceChild(Node newChild, Node oldChild)
{
    xmlNode* parent = Need(*this, "parent");
    xmlNode* old = Need(oldChild, "old child");
    Need(newChild, "new child");
    if (old->parent != parent || old->type == XML_ATTRIBUTE_NODE)
        throw DomError("the node to replace is not a child of this node");
    if (newChild == oldChild)
        return oldChild;
    if (parent->type == XML_DOCUMENT_NODE && old->type == XML_ELEMENT_NODE)
    {
        // Take the old document element out first, so the new one may take its place.
        xmlNode* next = old->next;
        xmlUnlinkNode(old);
        ImplOf(parent)->Track(old);
        try
        {
            InsertBefore(newChild, Node(next));
        }
        catch (...)
        {
            // Puts the old element back where it was. It stays in the orphans list, which Free
            // allows for by looking at parent.
            Link(parent, old, next);
            throw;
        }
        return oldChild;
    }
    InsertBefore(newChild, oldChild);
    xmlUnlinkNode(old);
    ImplOf(parent)->Track(old);
    return oldChild;
}

// The node leaves the tree but not the document: handles to it stay good until the next load or
// the document's end.
Node Node::RemoveChild(Node child)
{
    xmlNode* parent = Need(*this, "parent");
    xmlNode* c = Need(child, "child");
    if (c->parent != parent || c->type == XML_ATTRIBUTE_NODE)
        throw DomError("the node is not a child of this node");
    xmlUnlinkNode(c);
    ImplOf(parent)->Track(c);
    return child;
}

// 2 asks the library for a copy with attributes but without children, so a shallow clone of an
// element keeps its attributes. The copy has no parent until it is inserted.
Node Node::CloneNode(bool deep) const
{
    xmlNode* n = Need(*this, "");
    if (n->type == XML_DOCUMENT_NODE)
        throw DomError("a document is not cloned as a node");
    return Node(ImplOf(n)->Track(xmlDocCopyNode(n, n->doc, deep ? 1 : 2)));
}

// ---- Document

Document::Document() : Document(LoadOptions{})
{
}

// A new document is empty but complete: Adopt(nullptr) gives it a tree, so the other methods need
// no null test.
Document::Document(LoadOptions options) : m_impl(std::make_unique<Impl>())
{
    Initialise();
    m_impl->options = options;
    m_impl->owner = this;
    m_impl->Adopt(nullptr);
}

Document::~Document()
{
    if (m_impl)
        m_impl->Free();
}

// Takes the whole Impl, so Node handles go on working and lead to the new Document through owner.
// The source gets a fresh empty Impl with default options and can be used again.
Document::Document(Document&& other) noexcept : m_impl(std::move(other.m_impl))
{
    m_impl->owner = this;
    other.m_impl = std::make_unique<Impl>();
    other.m_impl->owner = &other;
    other.m_impl->Adopt(nullptr);
}

// Swaps, so the former tree of this document lives on in other and is freed with it. Both owners
// are set anew.
Document& Document::operator=(Document&& other) noexcept
{
    if (this != &other)
    {
        std::swap(m_impl, other.m_impl);
        m_impl->owner = this;
        other.m_impl->owner = &other;
    }
    return *this;
}

Document Document::FromXml(std::string_view text, LoadOptions options)
{
    Document d(options);
    if (!d.LoadXml(text))
        throw ParseError(d.LastParseError());
    return d;
}

Document Document::FromFile(const std::filesystem::path& path, LoadOptions options)
{
    Document d(options);
    if (!d.Load(path))
        throw ParseError(d.LastParseError());
    return d;
}

bool Document::LoadXml(std::string_view text)
{
    return !m_impl->TooLarge(text.size()) && m_impl->Parse(text, true);
}

// A UTF-16 byte-order mark decides first. Without one, "<" next to a zero byte shows UTF-16: 3C 00
// is little-endian, 00 3C big-endian. These are converted and parsed as UTF-8, as are bytes after
// a UTF-8 mark; the rest goes to the parser, which works out the encoding.
bool Document::LoadBytes(std::string_view bytes)
{
    // The limit applies to the bytes as given; decoding UTF-16 may lengthen them.
    if (m_impl->TooLarge(bytes.size()))
        return false;
    if (bytes.substr(0, 2) == std::string_view("\xFF\xFE", 2))
        return m_impl->Parse(Utf16ToUtf8(bytes.substr(2), true), true);
    if (bytes.substr(0, 2) == std::string_view("\xFE\xFF", 2))
        return m_impl->Parse(Utf16ToUtf8(bytes.substr(2), false), true);
    if (bytes.size() >= 2 && bytes[0] == '<' && bytes[1] == '\0')
        return m_impl->Parse(Utf16ToUtf8(bytes, true), true);
    if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] == '<')
        return m_impl->Parse(Utf16ToUtf8(bytes, false), true);
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return m_impl->Parse(bytes.substr(3), true);
    return m_impl->Parse(bytes, false);
}

bool Document::Load(const std::filesystem::path& path)
{
    // Only a regular file is read: a named pipe would hold the open until something wrote to it.
    std::error_code ec;
    const platform::fs::UniqueFd fd = platform::fs::OpenRegularFile(path, ec);
    if (!fd.Valid())
        return m_impl->Fail(
            {NOT_PARSED,
             "The file \"" + path.string() + "\" cannot be opened: " +
                 (ec == std::errc::invalid_argument ? "it is not a regular file" : ec.message()),
             0,
             0,
             {}});
    // Read at most one byte past the limit, so a huge file is refused without reading it all.
    size_t limit = m_impl->options.maxInputBytes;
    std::string bytes;
    char buf[65536];
    while (bytes.size() <= limit)
    {
        // With a limit of 100 the loop takes in up to 101 bytes; LoadBytes then refuses the input
        // by its size.
        const ssize_t n = ::read(fd.Get(), buf, std::min(sizeof buf, limit + 1 - bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return m_impl->Fail({NOT_PARSED, "The file \"" + path.string() + "\" cannot be read", 0, 0, {}});
        if (n == 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return LoadBytes(bytes);
}

const ParseErrorInfo& Document::LastParseError() const
{
    return m_impl->error;
}

void Document::SetMaxInputBytes(std::size_t bytes)
{
    m_impl->options.maxInputBytes = bytes;
}

Node Document::AsNode() const
{
    return Node(DocNode(m_impl->doc));
}

Node Document::DocumentElement() const
{
    return Node(xmlDocGetRootElement(m_impl->doc));
}

// Returns the element replaced, or an empty handle when there was none. An element from another
// document goes in as a copy, so DocumentElement gives the one in the tree.
Node Document::SetDocumentElement(Node element)
{
    xmlNode* e = Need(element, "element");
    if (e->type != XML_ELEMENT_NODE)
        throw DomError("the document element must be an element");
    Node old = DocumentElement();
    if (old)
        return AsNode().ReplaceChild(element, old);
    AsNode().AppendChild(element);
    return Node();
}

// The element starts outside the tree, owned through the orphans list. A prefix stays part of the
// name and is bound to no namespace.
Node Document::CreateElement(std::string_view name)
{
    CheckName(name);
    return Node(m_impl->Track(xmlNewDocNode(m_impl->doc, nullptr, X(std::string(name)), nullptr)));
}

Node Document::CreateTextNode(std::string_view text)
{
    return Node(m_impl->Track(xmlNewDocTextLen(m_impl->doc, reinterpret_cast<const xmlChar*>(text.data()),
                                               static_cast<int>(text.size()))));
}

Node Document::CreateAttribute(std::string_view name, std::string_view value)
{
    CheckName(name);
    // Made empty and filled afterwards, since xmlNewDocProp would read "&name;" in a value as an
    // entity reference.
    xmlAttr* a = xmlNewDocProp(m_impl->doc, X(std::string(name)), nullptr);
    m_impl->Track(reinterpret_cast<xmlNode*>(a));
    SetAttrValue(a, value);
    return Node(reinterpret_cast<xmlNode*>(a));
}

Node Document::ImportNode(Node node, bool deep)
{
    xmlNode* n = Need(node, "");
    if (n->type == XML_DOCUMENT_NODE)
        throw DomError("a document is not imported as a node");
    return Node(m_impl->Track(xmlDocCopyNode(n, m_impl->doc, deep ? 1 : 2)));
}

Node Document::SelectSingleNode(std::string_view xpath) const
{
    return AsNode().SelectSingleNode(xpath);
}

std::vector<Node> Document::SelectNodes(std::string_view xpath) const
{
    return AsNode().SelectNodes(xpath);
}

std::vector<Node> Document::GetElementsByTagName(std::string_view name) const
{
    return AsNode().GetElementsByTagName(name);
}

namespace
{

// standalone is 1 for yes and 0 for no; for other values nothing is written. A null encoding is
// left out too.
std::string DeclarationText(const xmlDoc* doc, const char* encoding)
{
    std::string decl = "<?xml version=\"" + (doc->version ? S(doc->version) : std::string("1.0")) + "\"";
    if (encoding)
        decl += std::string(" encoding=\"") + encoding + "\"";
    if (doc->standalone == 1)
        decl += " standalone=\"yes\"";
    else if (doc->standalone == 0)
        decl += " standalone=\"no\"";
    return decl + "?>\n";
}

} // namespace

// The declaration is written if the loaded text had one. It names no encoding, so the same text
// stays true when XmlUtf16Le turns it into UTF-16.
std::string Document::Xml() const
{
    std::string body = Dump(DocNode(m_impl->doc));
    return m_impl->declaration.present ? DeclarationText(m_impl->doc, nullptr) + body : body;
}

std::string Document::XmlUtf16Le() const
{
    return Utf8ToUtf16Le(Xml());
}

// The declaration names the encoding written here, not the one that was loaded, and is left out if
// the loaded text had none. UTF-16 starts with the mark FF FE, which XmlUtf16Le does not add.
std::string Document::Serialize(Encoding encoding) const
{
    std::string body = Dump(DocNode(m_impl->doc));
    bool utf16 = encoding == Encoding::Utf16Le;
    std::string text =
        m_impl->declaration.present ? DeclarationText(m_impl->doc, utf16 ? "UTF-16" : "UTF-8") + body : body;
    return utf16 ? std::string("\xFF\xFE", 2) + Utf8ToUtf16Le(text) : text;
}

// UTF-16 input without a declaration is saved as UTF-8, because the name kept from the load
// decides, not the bytes that were read.
Encoding Document::SaveEncoding() const
{
    return IsUtf16Name(m_impl->declaration.encoding) ? Encoding::Utf16Le : Encoding::Utf8;
}

// nullopt is success here; a string is the error message.
std::optional<std::string> Document::Save(const std::filesystem::path& path) const
{
    std::error_code ec;
    if (platform::fs::WriteFileAtomic(path, Serialize(SaveEncoding()), ec))
        return std::nullopt;
    return "cannot write \"" + path.string() + "\": " + ec.message();
}

// Compiles a copy of the stylesheet, applies it to this tree and writes the result as the
// stylesheet's output settings ask. nullopt means failure, with the reason in *error if given; an
// empty string is a good result without text. Messages and refused accesses come back through the
// thread-local pointers set here.
std::optional<std::string> Document::Transform(const Document& stylesheet, std::string* error) const
{
    Initialise();
    std::string errors, refusals;
    t_xsltErrors = &errors;
    t_refusals = &refusals;
    // Expressions the stylesheet compiles report through libxml2's handler of this thread.
    struct Reset
    {
        // Read before the constructor body replaces the handler. The destructor restores it on a
        // return or an exception, and as reset is declared after errors and refusals, it runs
        // while both strings still exist.
        xmlGenericErrorFunc handler = xmlGenericError;
        void* context = xmlGenericErrorContext;
        Reset() { xmlSetGenericErrorFunc(nullptr, XsltErrorSink); }
        ~Reset()
        {
            xmlSetGenericErrorFunc(context, handler);
            t_xsltErrors = nullptr;
            t_refusals = nullptr;
        }
    } reset;
    auto failed = [&](std::string why) -> std::optional<std::string>
    {
        if (!refusals.empty())
            why = "The stylesheet may not read or write files or the network: " + Trim(refusals);
        else if (!errors.empty())
            why += ": " + Trim(errors);
        if (error)
            *error = why;
        return std::nullopt;
    };

    if (!xmlDocGetRootElement(stylesheet.m_impl->doc))
        return failed("The stylesheet is empty");
    // The stylesheet takes its document over; give it a copy.
    xmlDocPtr copy = xmlCopyDoc(stylesheet.m_impl->doc, 1);
    if (!copy)
        throw std::bad_alloc();
    xsltStylesheetPtr style = xsltParseStylesheetDoc(copy);
    if (!style)
    {
        // On failure the library leaves the document to the caller; once style exists it owns copy
        // and frees it.
        xmlFreeDoc(copy);
        return failed("The stylesheet is not valid");
    }
    // Compiling may yield a stylesheet although an access was refused, so refusals count as a
    // failure by themselves.
    if (style->errors > 0 || !refusals.empty())
    {
        xsltFreeStylesheet(style);
        return failed("The stylesheet is not valid");
    }
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, m_impl->doc);
    if (!ctxt)
    {
        xsltFreeStylesheet(style);
        throw std::bad_alloc();
    }
    // Set on this context, so the refusal holds even if the process default is another one.
    xsltSetCtxtSecurityPrefs(DefaultPrefs(), ctxt);
    xsltSetTransformErrorFunc(ctxt, nullptr, XsltErrorSink);
    xmlDocPtr result = xsltApplyStylesheetUser(style, m_impl->doc, nullptr, nullptr, nullptr, ctxt);
    // A result can exist although the run was stopped or an access refused, so the state and the
    // refusals are asked as well.
    bool ok =
        result && ctxt->state != XSLT_STATE_ERROR && ctxt->state != XSLT_STATE_STOPPED && refusals.empty();
    std::optional<std::string> out;
    if (ok)
    {
        xmlChar* text = nullptr;
        int length = 0;
        if (xsltSaveResultToString(&text, &length, result, style) == 0)
            out =
                std::string(reinterpret_cast<const char*>(text ? text : reinterpret_cast<const xmlChar*>("")),
                            static_cast<size_t>(length));
        xmlFree(text);
    }
    if (result)
        xmlFreeDoc(result);
    xsltFreeTransformContext(ctxt);
    xsltFreeStylesheet(style);
    if (!out)
        return failed("The transformation failed");
    return out;
}

namespace
{

// quotes selects the attribute form. For a, double quote, line feed, b the text form changes
// nothing, while the attribute form gives a&quot;&#10;b. Characters are taken one by one, so text
// that is already escaped is escaped again: &lt; becomes &amp;lt;.
std::string Escape(std::string_view text, bool quotes)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += quotes ? "&quot;" : "\"";
            break;
        // A parser reads line ends and tabs of an attribute as blanks, and CR LF of a text as LF: only
        // references keep them.
        case '\r':
            out += "&#13;";
            break;
        case '\n':
            out += quotes ? "&#10;" : "\n";
            break;
        case '\t':
            out += quotes ? "&#9;" : "\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string EscapeText(std::string_view text)
{
    return Escape(text, false);
}

std::string EscapeAttribute(std::string_view value)
{
    return Escape(value, true);
}

} // namespace platform::xml

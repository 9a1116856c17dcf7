/*
 * Writes inclusive canonical XML of one whole element subtree straight into the transform that
 * follows xmlsec's C14N transform, bypassing that transform when it can.
 * xmlSecSubtreeC14NPreExecute splices a front transform before each inclusive C14N transform. The
 * front transform's pushXml uses singleSubtree and subtreeC14NSupports to check the node set and
 * document; anything else is forwarded to the C14N transform unchanged. Canonicaliser walks the
 * subtree without recursion, tracking in-scope namespaces in a stack. Writer escapes the output
 * and buffers it to the sink in 64 KiB pieces, and a process-wide atomic counts successful writes.
 */
#include "xmlSecSubtreeC14N.h"

#include <libxml/uri.h>
#include <xmlsec/nodeset.h>
#include <xmlsec/xmlsec.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace NORVO_LIB_NS {

namespace {

// Atomic because signatures on several threads may write forms at once; incremented only by
// successful writes.
std::atomic<unsigned long> writtenForms{0};

bool isXmlNs(const xmlNs* ns) {
    return ns && xmlStrEqual(ns->prefix, BAD_CAST "xml") && xmlStrEqual(ns->href, XML_XML_NAMESPACE);
}

// An attribute in the xml namespace, such as xml:lang, which the apex inherits from unrendered
// ancestors.
bool isXmlAttr(const xmlAttr* attr) { return attr->ns && isXmlNs(attr->ns); }

// libxml2's order of namespace declarations: by prefix, the default one first.
bool nsBefore(const xmlNs* a, const xmlNs* b) { return xmlStrcmp(a->prefix, b->prefix) < 0; }

// libxml2's order of attributes: unqualified ones first by name, then by namespace name and name.
int attrCompare(const xmlAttr* a, const xmlAttr* b) {
    // Attributes sharing one namespace pointer, or both unqualified, compare by local name alone.
    if (a == b) return 0;
    if (a->ns == b->ns) return xmlStrcmp(a->name, b->name);
    if (!a->ns) return -1;
    if (!b->ns) return 1;
    // An attribute whose namespace has no prefix sorts before prefixed ones.
    if (!a->ns->prefix) return -1;
    if (!b->ns->prefix) return 1;
    int r = xmlStrcmp(a->ns->href, b->ns->href);
    return r ? r : xmlStrcmp(a->name, b->name);
}

// A namespace name libxml2's canonicaliser accepts: empty, or an absolute URI.
bool absoluteOrEmpty(const xmlChar* href) {
    // xmlParseURI failing counts as not absolute. For example "urn:a" has scheme "urn" and passes,
    // while "a/b" has none and fails.
    if (!href || !*href) return true;
    xmlURIPtr uri = xmlParseURI(reinterpret_cast<const char*>(href));
    if (!uri) return false;
    const bool absolute = uri->scheme && *uri->scheme;
    xmlFreeURI(uri);
    return absolute;
}

// The next node of a walk below `top` in document order; `descend` false skips cur's children.
xmlNodePtr nextInWalk(xmlNodePtr cur, xmlNodePtr top, bool descend) {
    // After the last child, the walk climbs parents until one has a next sibling. It returns
    // nullptr on reaching `top`, so siblings of `top` are never visited.
    if (descend && cur->children) return cur->children;
    while (cur && cur != top) {
        if (cur->next) return cur->next;
        cur = cur->parent;
    }
    return nullptr;
}

// Buffers output and passes it to the sink in pieces of at most kChunk bytes. After the sink
// refuses once, later flushes drop their data and ok() stays false.
class Writer {
public:
    enum Mode { Text, Attr, Pi };

    explicit Writer(const C14NSink& sink) : sink_(sink), buffer_(kChunk) {}

    bool ok() const { return ok_; }

    void put(const char* s, std::size_t n) {
        // For example with 65530 bytes used and 10 to add, 6 bytes fill the chunk, which is
        // flushed, and the remaining 4 start a new chunk.
        while (n > kChunk - used_) {
            const std::size_t part = kChunk - used_;
            std::memcpy(buffer_.data() + used_, s, part);
            used_ = kChunk;
            flush();
            s += part;
            n -= part;
        }
        std::memcpy(buffer_.data() + used_, s, n);
        used_ += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(const xmlChar* s) { put(reinterpret_cast<const char*>(s)); }

    void qname(const xmlNs* ns, const xmlChar* name) {
        if (ns && ns->prefix && *ns->prefix) {
            put(ns->prefix);
            put(":", 1);
        }
        put(name);
    }

    // libxml2's canonical escaping of text, attribute values and PI data.
    void escaped(const xmlChar* s, Mode mode) {
        // Each byte is looked up in the table. The run of bytes with no replacement is written in
        // one put, then the replacement. With Text, "a<b" writes "a", "&lt;", then "b" when the
        // terminating 0 maps to "".
        const Escapes& table = escapes(mode);
        const xmlChar* run = s;
        for (;; ++s) {
            const char* rep = table[*s];
            if (!rep) continue;
            put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(s - run));
            if (!*s) return;
            put(rep);
            run = s + 1;
        }
    }

    bool flush() {
        // used_ is cleared even when nothing is sent, so a failed writer does not grow its buffer.
        if (ok_ && used_) ok_ = sink_(buffer_.data(), used_);
        used_ = 0;
        return ok_;
    }

private:
    // The replacement of each byte; "" ends the string.
    using Escapes = std::array<const char*, 256>;
    static const Escapes& escapes(Mode mode) {
        // Built once and shared by all writers. Text and Pi both replace CR; Text escapes &, < and
        // >; Attr escapes &, <, " and the tab, LF and CR whitespace. Pi escapes nothing else.
        static const std::array<Escapes, 3> tables = [] {
            std::array<Escapes, 3> t{};
            for (Escapes& e : t) {
                e.fill(nullptr);
                e[0] = "";
                e['\r'] = "&#xD;";
            }
            t[Text]['&'] = t[Attr]['&'] = "&amp;";
            t[Text]['<'] = t[Attr]['<'] = "&lt;";
            t[Text]['>'] = "&gt;";
            t[Attr]['"'] = "&quot;";
            t[Attr]['\t'] = "&#x9;";
            t[Attr]['\n'] = "&#xA;";
            return t;
        }();
        return tables[mode];
    }

    static constexpr std::size_t kChunk = 64 * 1024;
    const C14NSink& sink_;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

class Canonicaliser {
public:
    explicit Canonicaliser(const C14NSink& sink) : out_(sink) {}

    bool run(xmlNodePtr apex) {
        // Iterative document-order walk of the apex's subtree. `descend` takes the walk into an
        // element's children, and elements are closed on the way back up.
        xmlNodePtr cur = apex;
        while (cur) {
            bool descend = false;
            switch (cur->type) {
            case XML_ELEMENT_NODE:
                open(cur, cur == apex);
                if (cur->children) {
                    descend = true;
                } else {
                    close(cur);
                }
                break;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (cur->content) out_.escaped(cur->content, Writer::Text);
                break;
            case XML_PI_NODE:
                out_.put("<?", 2);
                out_.put(cur->name);
                if (cur->content && *cur->content) {
                    out_.put(" ", 1);
                    out_.escaped(cur->content, Writer::Pi);
                }
                out_.put("?>", 2);
                break;
            // Comments are dropped, as canonical XML without comments requires.
            default:  // comments
                break;
            }
            if (!out_.ok()) return false;
            if (descend) {
                cur = cur->children;
                continue;
            }
            // Leave finished elements, closing each on the way up.
            while (cur != apex && !cur->next) {
                cur = cur->parent;
                close(cur);
            }
            // Reaching the apex again means its end tag is written, so the walk stops without
            // going to the apex's siblings.
            cur = cur == apex ? nullptr : cur->next;
        }
        return out_.flush();
    }

private:
    void open(xmlNodePtr e, bool isApex) {
        // The mark records where this element's scope entries begin, so close() can drop exactly
        // them.
        marks_.push_back(scope_.size());
        out_.put("<", 1);
        out_.qname(e->ns, e->name);

        std::vector<const xmlNs*>& render = render_;
        render.clear();
        if (isApex) {
            // Every namespace in scope, nearest first; xmlns="" needs no rendering here.
            for (xmlNodePtr n = e; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
                for (const xmlNs* ns = n->nsDef; ns; ns = ns->next) {
                    // lookup from this element's mark lets the nearest ancestor's declaration of a
                    // prefix hide farther ones.
                    if (isXmlNs(ns) || lookup(ns->prefix, marks_.back())) continue;
                    scope_.push_back(ns);
                    if (ns->prefix || (ns->href && *ns->href)) render.push_back(ns);
                }
            }
        } else {
            for (const xmlNs* ns = e->nsDef; ns; ns = ns->next) {
                if (isXmlNs(ns)) continue;
                // A declaration is rendered only if it changes the in-scope binding of its prefix.
                // For example xmlns="" under a parent bound to xmlns="urn:a" is rendered, but it
                // is not rendered when no default namespace is in scope.
                const xmlNs* prev = lookup(ns->prefix, 0);
                if (prev ? !xmlStrEqual(prev->href, ns->href) : (ns->prefix || (ns->href && *ns->href)))
                    render.push_back(ns);
                // Every declaration enters scope, rendered or not, so that descendants compare
                // against it.
                scope_.push_back(ns);
            }
        }
        std::sort(render.begin(), render.end(), nsBefore);
        for (const xmlNs* ns : render) {
            if (ns->prefix) {
                out_.put(" xmlns:", 7);
                out_.put(ns->prefix);
                out_.put("=\"", 2);
            } else {
                out_.put(" xmlns=\"", 8);
            }
            if (ns->href) out_.put(ns->href);
            out_.put("\"", 1);
        }

        std::vector<const xmlAttr*>& attrs = attrs_;
        attrs.clear();
        for (const xmlAttr* a = e->properties; a; a = a->next) attrs.push_back(a);
        if (isApex) {
            // The apex's parent is not rendered: it takes the nearest xml:* attributes of its ancestors.
            for (xmlNodePtr n = e->parent; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
                for (const xmlAttr* a = n->properties; a; a = a->next) {
                    if (!isXmlAttr(a)) continue;
                    bool present = false;
                    // Ancestors are visited nearest first, so a nearer xml:* attribute, or the
                    // apex's own, shadows a farther one with the same name.
                    for (std::size_t i = 0; i < attrs.size() && !present; ++i) present = attrCompare(attrs[i], a) == 0;
                    if (!present) attrs.push_back(a);
                }
            }
        }
        std::sort(attrs.begin(), attrs.end(),
                  [](const xmlAttr* a, const xmlAttr* b) { return attrCompare(a, b) < 0; });
        for (const xmlAttr* a : attrs) {
            out_.put(" ", 1);
            out_.qname(a->ns, a->name);
            out_.put("=\"", 2);
            // The value is rebuilt from the attribute's child nodes. subtreeC14NSupports allows
            // only text children here.
            for (const xmlNode* t = a->children; t; t = t->next) {
                if (t->content) out_.escaped(t->content, Writer::Attr);
            }
            out_.put("\"", 1);
        }
        out_.put(">", 1);
    }

    void close(xmlNodePtr e) {
        out_.put("</", 2);
        out_.qname(e->ns, e->name);
        out_.put(">", 1);
        // Scope goes back to its size at the matching open, dropping this element's declarations.
        scope_.resize(marks_.back());
        marks_.pop_back();
    }

    // The namespace declared last for `prefix` at index `from` or above.
    const xmlNs* lookup(const xmlChar* prefix, std::size_t from) const {
        // Searched from the top of the stack down, so the innermost declaration wins; index 0
        // searches the whole scope.
        for (std::size_t i = scope_.size(); i > from; --i) {
            if (xmlStrEqual(scope_[i - 1]->prefix, prefix)) return scope_[i - 1];
        }
        return nullptr;
    }

    // render_ and attrs_ are members only to reuse their capacity across elements. scope_ holds
    // the in-scope declarations, and marks_ holds one scope start per open element.
    Writer out_;
    std::vector<const xmlNs*> render_;  // reused by each element
    std::vector<const xmlAttr*> attrs_;
    std::vector<const xmlNs*> scope_;
    std::vector<std::size_t> marks_;
};

// The element when `nodes` is exactly one element with its whole subtree: one tree entry,
// intersected with nothing or with entries that hold every node.
xmlNodePtr singleSubtree(xmlSecNodeSetPtr nodes) {
    if (!nodes) return nullptr;
    xmlSecNodeSetPtr tree = nullptr;
    xmlSecNodeSetPtr cur = nodes;
    // The node-set list is circular; the loop returns to `nodes` after visiting each entry once.
    // Any union, subtraction or nested entry disqualifies it.
    do {
        if (!cur || cur->op != xmlSecNodeSetIntersection || cur->children || cur->doc != nodes->doc) return nullptr;
        if (cur->type == xmlSecNodeSetNormal && !cur->nodes) {
            // every node
        } else if ((cur->type == xmlSecNodeSetTree || cur->type == xmlSecNodeSetTreeWithoutComments) && !tree) {
            tree = cur;
        } else {
            return nullptr;
        }
        cur = cur->next;
    } while (cur != nodes);
    if (!tree || !tree->nodes || tree->nodes->nodeNr != 1 || !tree->nodes->nodeTab) return nullptr;
    xmlNodePtr n = tree->nodes->nodeTab[0];
    if (!n || n->type != XML_ELEMENT_NODE || !nodes->doc || n->doc != nodes->doc) return nullptr;
    return n;
}

// Stands in front of an inclusive C14N transform: writes the canonical form of a single subtree
// into the transform after it, and hands every other node set to it.
int subtreePushXml(xmlSecTransformPtr transform, xmlSecNodeSetPtr nodes, xmlSecTransformCtxPtr ctx) {
    // `transform` is the front piece added by pre-execute, so the next transform is the inclusive
    // C14N one.
    xmlSecTransformPtr c14n = transform->next;
    if (!c14n) return -1;
    xmlNodePtr apex = singleSubtree(nodes);
    // Falling back hands the nodes straight to the C14N transform, so the front piece adds no
    // output of its own.
    if (!apex || !c14n->next || !subtreeC14NSupports(nodes->doc, apex)) return xmlSecTransformPushXml(c14n, nodes, ctx);

    xmlSecTransformPtr target = c14n->next;
    transform->status = xmlSecTransformStatusWorking;
    // Bytes go to the transform after C14N, so the C14N transform itself receives nothing on this
    // path.
    const bool ok = subtreeC14NWrite(apex, [&](const unsigned char* data, std::size_t size) {
        return xmlSecTransformPushBin(target, data, static_cast<xmlSecSize>(size), 0, ctx) >= 0;
    });
    // A final empty push with the last flag tells the target that all data has arrived.
    if (!ok || xmlSecTransformPushBin(target, nullptr, 0, 1, ctx) < 0) {
        transform->status = xmlSecTransformStatusFail;
        return -1;
    }
    transform->status = xmlSecTransformStatusFinished;
    return 0;
}

// Only the name, getDataType and pushXml are set: no href, no execute and no key callbacks. The
// transform does its work only when a node set is pushed to it.
const xmlSecTransformKlass subtreeKlass = {
    sizeof(xmlSecTransformKlass),
    sizeof(xmlSecTransform),
    BAD_CAST "subtree-c14n",
    nullptr,
    xmlSecTransformUsageUnknown,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    xmlSecTransformDefaultGetDataType,
    nullptr,
    nullptr,
    subtreePushXml,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

int xmlSecSubtreeC14NPreExecute(xmlSecTransformCtxPtr ctx) {
    if (!ctx) return 0;
    for (xmlSecTransformPtr t = ctx->first; t; t = t->next) {
        // Skipping an already fronted transform keeps repeated pre-execute calls from stacking
        // front pieces.
        if (t->id != xmlSecTransformInclC14NId || (t->prev && t->prev->id == &subtreeKlass)) continue;
        xmlSecTransformPtr front = xmlSecTransformCreate(&subtreeKlass);
        // Returning 0 leaves the chain valid, and the C14N transform still produces the same
        // output.
        if (!front) return 0;  // xmlsec's transform alone does the same work
        // The front piece takes the C14N transform's operation and is linked in before it,
        // becoming the chain's first when the C14N transform had no predecessor.
        front->operation = t->operation;
        front->next = t;
        front->prev = t->prev;
        if (t->prev) t->prev->next = front;
        else ctx->first = front;
        t->prev = front;
    }
    return 0;
}

bool subtreeC14NSupports(xmlDocPtr doc, xmlNodePtr apex) {
    // Only UTF-8 documents qualify, since the writer copies node text bytes out unconverted.
    if (!doc || !apex || apex->doc != doc || doc->charset != XML_CHAR_ENCODING_UTF8) return false;
    // libxml2 walks the whole document and fails on some nodes wherever they are: so does this check.
    for (xmlNodePtr cur = doc->children; cur; ) {
        bool descend = false;
        switch (cur->type) {
        case XML_ELEMENT_NODE:
            for (const xmlNs* ns = cur->nsDef; ns; ns = ns->next) {
                if (!absoluteOrEmpty(ns->href)) return false;
            }
            for (const xmlAttr* a = cur->properties; a; a = a->next) {
                if (a->type != XML_ATTRIBUTE_NODE) return false;
                for (const xmlNode* t = a->children; t; t = t->next) {
                    if (t->type != XML_TEXT_NODE) return false;
                }
            }
            descend = true;
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        case XML_DTD_NODE:
            // A DTD is accepted only as a direct child of the document; its contents are skipped
            // because descend stays false.
            if (cur->parent != reinterpret_cast<xmlNodePtr>(doc)) return false;
            break;
        // Entity references, XInclude markers and any other node kind make the whole document
        // unsupported.
        default:
            return false;
        }
        cur = nextInWalk(cur, reinterpret_cast<xmlNodePtr>(doc), descend);
    }
    return true;
}

bool subtreeC14NWrite(xmlNodePtr apex, const C14NSink& sink) {
    // Does not check subtreeC14NSupports itself; callers that need identical output to libxml2
    // check first.
    if (!apex || apex->type != XML_ELEMENT_NODE) return false;
    Canonicaliser c(sink);
    const bool ok = c.run(apex);
    if (ok) ++writtenForms;
    return ok;
}

// Counts forms written by any thread since the process started; it is never reset.
unsigned long subtreeC14NCount() { return writtenForms.load(); }

}  // namespace NORVO_LIB_NS

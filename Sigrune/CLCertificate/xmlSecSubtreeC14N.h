#pragma once
// Inclusive canonical XML (without comments) of one element and its whole subtree, the node set
// that a signature's "#id" reference and its SignedInfo hand to the canonicaliser. It runs in
// front of xmlsec's own C14N transform and writes the same bytes straight into the digest or
// signature transform; any other node set, or a document holding what it does not write
// (entity references, relative namespace names, ...), goes to xmlsec's transform unchanged.

#include <libxml/tree.h>
#include <xmlsec/transforms.h>

#include <cstddef>
#include <functional>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Pre-execute callback of xmlsec transform contexts (the signature context's and its
// references'): puts the subtree canonicaliser in front of an inclusive C14N transform.
int xmlSecSubtreeC14NPreExecute(xmlSecTransformCtxPtr ctx);

// Receives the canonical form in pieces; false stops the writing.
using C14NSink = std::function<bool(const unsigned char* data, std::size_t size)>;

// True when every node of `doc` is of a kind this writer renders as libxml2 does.
bool subtreeC14NSupports(xmlDocPtr doc, xmlNodePtr apex);
// Writes the canonical form of `apex` and its subtree; false when the sink refused.
bool subtreeC14NWrite(xmlNodePtr apex, const C14NSink& sink);

// How many canonical forms the subtree writer produced in this process.
unsigned long subtreeC14NCount();

}  // namespace NORVO_LIB_NS

/*
 * Hides the report library's CLCXDom behind void pointers. A parse only counts if moving to the
 * first child then returns 0, and a save only counts if it returns 0.
 */
#include "CLCXDom.h"
#include "TwoCopiesSides.h"

namespace two_copies {

using xmltest_tabrix::CLCXDom;

void* reportDomNew() {
    auto* dom = new CLCXDom();
    if (dom->Initialize()) return dom;
    delete dom;
    return nullptr;
}

bool reportDomParse(void* dom, const std::string& text) {
    return static_cast<CLCXDom*>(dom)->Parse(text.c_str(), "t", "UTF-8") &&
           static_cast<CLCXDom*>(dom)->MoveFirstChild() == 0;
}

bool reportDomSave(void* dom, std::string& out) { return static_cast<CLCXDom*>(dom)->SaveXml(out) == 0; }

void reportDomDelete(void* dom) { delete static_cast<CLCXDom*>(dom); }

}  // namespace two_copies

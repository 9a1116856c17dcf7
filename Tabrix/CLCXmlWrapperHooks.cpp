// What Tabrix supplies to the XML wrappers: their unexpected failures mark the result list fatal.
#include "CLCXmlWrapperHooks.h"

#include "CLCValidResult.h"

namespace NORVO_LIB_NS::xml_wrappers {

void MarkResultFatal() { CLCValidResult::instance()->SetFatalError(); }

}  // namespace NORVO_LIB_NS::xml_wrappers

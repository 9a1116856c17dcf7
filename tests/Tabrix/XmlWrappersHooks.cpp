// The hook that a library compiling the XML wrappers supplies, counting the marks for the tests.
#include "CLCXmlWrapperHooks.h"
#include "XmlWrappersHooks.h"

namespace NORVO_LIB_NS::xml_wrappers {

int g_fatalMarks = 0;

void MarkResultFatal() { ++g_fatalMarks; }

}  // namespace NORVO_LIB_NS::xml_wrappers

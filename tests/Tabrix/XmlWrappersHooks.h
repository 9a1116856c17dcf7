#pragma once
#include "CLCLibrary.h"

namespace NORVO_LIB_NS::xml_wrappers {
extern int g_fatalMarks;  // calls of MarkResultFatal so far
}

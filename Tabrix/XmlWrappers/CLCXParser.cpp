/*
 * Default bodies that do nothing: Initialize and Parse return false, and Terminate has no effect.
 */
#include "CLCXParser.h"

namespace NORVO_LIB_NS {

CLCXParser::~CLCXParser() = default;

bool CLCXParser::Initialize() { return false; }

void CLCXParser::Terminate() {}

bool CLCXParser::Parse(const char*, const char*, const char*) { return false; }

}  // namespace NORVO_LIB_NS

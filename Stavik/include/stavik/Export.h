#pragma once
// Symbols that Stavik exports from its shared library.

#define STAVIK_EXPORT __attribute__((visibility("default")))

#pragma once
// What Tabrix exports: its front classes, in namespace tabrix.

#define TABRIX_EXPORT __attribute__((visibility("default")))

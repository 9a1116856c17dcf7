#pragma once
// What Pictrel exports: its front classes, in namespace pictrel.

#define PICTREL_EXPORT __attribute__((visibility("default")))

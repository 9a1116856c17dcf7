#pragma once
// What Sigrune exports: its front classes, in namespace sigrune.

#define SIGRUNE_EXPORT __attribute__((visibility("default")))

// Marks the few functions that a shared object exports; everything else is hidden.
#pragma once

#define KOB_EXPORT __attribute__((visibility("default")))

/*
 * Defines the durable-step hook; it starts null, so no step is intercepted until a test sets it.
 */
#include "base/durable_hook.h"

namespace vorlane {

int (*durable_hook)(const char* op, const char* path) = nullptr;

}  // namespace vorlane

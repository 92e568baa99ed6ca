// The hook of the steps that make files last or move them.
#pragma once

namespace vorlane {

// Called, when set, before every step that makes files last or moves them
// ("sync", "dirsync", "rename", "unlink", "close", "append"), before a
// refused open for indexing sets a file's size back ("truncate"), before each
// journal write and each document a new document set takes ("write"), each
// record the replay reads ("read") and each reservation of blocks of a
// mapped file ("reserve", base/mapfile.h), with the file concerned. A
// non-zero result fails the step with that errno. Tests use it to end the
// process at a chosen step or to inject failures.
extern int (*durable_hook)(const char* op, const char* path);

}  // namespace vorlane

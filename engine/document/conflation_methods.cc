// The sorn methods conflate_text and ctp_process. Both run their engine work
// without the interpreter lock, on areas of their own, and return the type
// they were given (str in, str out; bytes in, bytes out).
#include <cstdlib>

#include "base/log.h"
#include "base/script/script_text.h"
#include "engine/document/conflate.h"
#include "engine/document/double_byte.h"
#include "engine/module/lock_release.h"
#include "engine/module/sorn_methods.h"
#include "engine/module/sorn_module.h"

namespace vorlane::engine {

using script::text_converter;
using script::TextArg;

PyObject* sorn_conflate_text(PyObject*, PyObject* args) {
  TextArg text("text");
  TextArg language("language");
  ConflateFlags f{};
  // The six ints are read in order into phrases, words, stopwords, stems, conflated and lowered,
  // between the text and the language. A parse failure returns null with the error already set.
  if (!PyArg_ParseTuple(args, "O&iiiiiiO&:conflate_text", text_converter, &text, &f.phrases, &f.words,
                        &f.stopwords, &f.stems, &f.conflated, &f.lowered, text_converter, &language))
    return nullptr;
  // The outcome is carried out of the unlocked block in status. The Python errors are raised only
  // after the block, once the interpreter lock is held again.
  enum { kOk, kNoLanguage, kNoMemory } status = kOk;
  char* out = nullptr;
  size_t n = 0;
  {
    InterpreterRelease unlocked;
    const zop_handle handle = find_language(language.data());
    if (!handle.stemmer) {
      status = kNoLanguage;
    } else {
      const size_t size = conflate_text_output_size(text.size());
      out = static_cast<char*>(malloc(size));
      char* list = static_cast<char*>(malloc(kConflateListSize));
      // Either allocation may fail. The size logged is the one that failed: kConflateListSize when
      // out was obtained, otherwise the output size.
      if (!out || !list) {
        log_msg(LOG_ERROR, "py_conflate_text: malloc for %d bytes failed",
                static_cast<int>(out ? kConflateListSize : size));
        status = kNoMemory;
      } else {
        n = conflate_text_write(text.data(), text.size(), f, handle, out, size, list, kConflateListSize);
      }
      // The list is scratch for conflate_text_write alone, so it is freed on every path of this
      // branch. free of a null pointer does nothing.
      free(list);
    }
  }
  if (status == kNoLanguage) return raise_error("invalid language");
  if (status == kNoMemory) {
    // The out buffer may have been obtained even though the list failed, so it is released here.
    free(out);
    return PyErr_NoMemory();
  }
  // Only the first n bytes written by conflate_text_write make up the result. The out buffer is
  // freed right after the result is built.
  PyObject* result = script::text_like(text, out, n);
  free(out);
  return result;
}

PyObject* sorn_ctp_process(PyObject*, PyObject* args) {
  TextArg text("text");
  if (!PyArg_ParseTuple(args, "O&:ctp_process", text_converter, &text)) return nullptr;
  // Allocated while the lock is still held, so a failure can raise PyErr_NoMemory at once, before
  // any unlocking.
  char* out = static_cast<char*>(malloc(kCtpProcessSize));
  if (!out) return PyErr_NoMemory();
  size_t n;
  {
    InterpreterRelease unlocked;
    n = ctp_expand(text.data(), text.size(), out, kCtpProcessSize);
  }
  PyObject* result = script::text_like(text, out, n);
  free(out);
  return result;
}

}  // namespace vorlane::engine

/*
 * Tests the log hook against a live interpreter. A script defines handler functions that record
 * (level, text) pairs in a list. install() makes one of them the handler through
 * sorn_set_log_handler and then empties the recorded and unraisable lists. Each test logs through
 * log_msg and compares what the script received, covering the mask, Latin-1 text and the buffer
 * cut, exceptions raised in or pending around the handler, errno, threads that parked their
 * interpreter state or never had one, and references on replacement. All tests share one
 * interpreter and its globals, so each starts with install.
 */
#include "engine/module/log_hook.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "base/log.h"
#include "engine/module/lock_release.h"
#include "engine/module/sorn_methods.h"
#include "engine/module/sorn_module.h"
#include "engine/testing/interpreter_env.h"

namespace vorlane::engine {
namespace {

// The __main__ dictionary, filled by load_script; it is a borrowed reference and is never released
// here.
PyObject* globals = nullptr;

// A lock-releasing method as a handler would call it: logs an error from
// inside its unlocked section; returns whether its own thread was parked.
PyObject* release_and_log(PyObject*, PyObject* args) {
  const char* text;
  if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
  bool parked;
  {
    InterpreterRelease unlocked;
    // Read inside the unlocked section, where InterpreterRelease has parked this thread's state;
    // the nested test expects True, which shows an inner release works while an outer handler
    // runs.
    parked = parked_thread_state() != nullptr;
    log_msg(LOG_ERROR, "%s", text);
  }
  return PyBool_FromLong(parked);
}
PyMethodDef release_and_log_def = {"release_and_log", release_and_log, METH_VARARGS, nullptr};

// sys.unraisablehook collects the exceptions that deliver passes to PyErr_WriteUnraisable, so
// tests can count them; clobber makes a failing filesystem check, which can set errno, before
// recording; nested calls release_and_log only for the text "outer".
const char* kScript = R"(
import sys
got = []
unraisable = []
sys.unraisablehook = lambda u: unraisable.append(str(u.exc_value))
def record(level, text):
    got.append((level, text))
def bad(level, text):
    got.append((level, text))
    raise ValueError("handler failed")
def clobber(level, text):
    import os
    os.path.exists("/nonexistent/file")
    got.append((level, text))
def nested(level, text):
    got.append((level, text))
    if text == "outer":
        got.append(("inner parked", release_and_log("inner")))
)";

// The script's globals, once the interpreter has started.
void load_script() {
  PyObject* main = PyImport_AddModule("__main__");
  globals = PyModule_GetDict(main);
  // Put into globals so that nested finds release_and_log by name when it runs.
  PyObject* fn = PyCFunction_New(&release_and_log_def, nullptr);
  PyDict_SetItemString(globals, "release_and_log", fn);
  Py_DECREF(fn);
  // Py_file_input runs the text as a module body; the result is None on success and null if the
  // script raised.
  PyObject* r = PyRun_String(kScript, Py_file_input, globals, globals);
  ASSERT_NE(r, nullptr);
  Py_DECREF(r);
}

// Hands load_script to the interpreter test environment during static initialization.
const auto* const interpreter = testing::add_interpreter_environment(load_script);

void install(int mask, const char* function) {
  // PyDict_GetItemString gives a borrowed reference and "O" adds one for the tuple, so args holds
  // the function on its own.
  PyObject* args = Py_BuildValue("(iO)", mask, PyDict_GetItemString(globals, function));
  PyObject* r = sorn_set_log_handler(nullptr, args);
  ASSERT_NE(r, nullptr);
  Py_DECREF(r);
  Py_DECREF(args);
  // Deleting the full slice empties the list in place, so the script functions keep appending to
  // the same list object.
  PyList_SetSlice(PyDict_GetItemString(globals, "got"), 0, PY_SSIZE_T_MAX, nullptr);
  PyList_SetSlice(PyDict_GetItemString(globals, "unraisable"), 0, PY_SSIZE_T_MAX, nullptr);
}

// The messages received, as "level:text" lines.
std::string received() {
  PyObject* got = PyDict_GetItemString(globals, "got");
  std::string out;
  for (Py_ssize_t i = 0; i < PyList_Size(got); ++i) {
    PyObject* item = PyList_GetItem(got, i);
    PyObject* level = PyTuple_GetItem(item, 0);
    PyObject* text = PyTuple_GetItem(item, 1);
    // str() of the level gives its decimal value; the nested test's ("inner parked", True) pair
    // prints as "inner parked:True".
    PyObject* ls = PyObject_Str(level);
    PyObject* ts = PyObject_Str(text);
    out += std::string(PyUnicode_AsUTF8(ls)) + ":" + PyUnicode_AsUTF8(ts) + "\n";
    Py_DECREF(ls);
    Py_DECREF(ts);
  }
  return out;
}

Py_ssize_t unraisable_count() { return PyList_Size(PyDict_GetItemString(globals, "unraisable")); }

// With mask 0, error and notice arrive but warning and trace do not; with mask LOG_TRACE, trace
// arrives and warning does not.
TEST(LogHook, MaskDecidesWhatReachesTheFunction) {
  install(0, "record");
  log_msg(LOG_ERROR, "error %d", 1);
  log_msg(LOG_NOTICE, "notice");
  log_msg(LOG_WARNING, "warning");
  log_msg(LOG_TRACE, "trace");
  EXPECT_EQ(received(), "1073741824:error 1\n-2147483648:notice\n");
  install(LOG_TRACE, "record");
  log_msg(LOG_TRACE, "trace");
  log_msg(LOG_WARNING, "warning");
  EXPECT_EQ(received(), "8:trace\n");
}

TEST(LogHook, TextIsLatin1AndCutToTheBuffer) {
  install(0, "record");
  // "\xe9" is one byte, and Latin-1 decoding makes it one character with code point 0xE9, so
  // "caf\xe9" has length 4.
  log_msg(LOG_ERROR, "caf\xe9");
  std::string long_text(10000, 'x');
  // 10,000 characters overflow the hook's buffer; vsnprintf keeps kLogHookBufferSize - 1 of them
  // plus the terminating NUL.
  log_msg(LOG_ERROR, "%s", long_text.c_str());
  PyObject* got = PyDict_GetItemString(globals, "got");
  ASSERT_EQ(PyList_Size(got), 2);
  PyObject* first = PyTuple_GetItem(PyList_GetItem(got, 0), 1);
  ASSERT_EQ(PyUnicode_GetLength(first), 4);
  EXPECT_EQ(PyUnicode_ReadChar(first, 3), 0xE9u);
  EXPECT_EQ(PyUnicode_GetLength(PyTuple_GetItem(PyList_GetItem(got, 1), 1)),
            static_cast<Py_ssize_t>(kLogHookBufferSize - 1));
}

TEST(LogHook, RaisingFunctionLeavesNoPendingException) {
  install(0, "bad");
  // deliver reports the handler's ValueError through the unraisable hook, so the caller is left
  // with no pending exception.
  log_msg(LOG_ERROR, "first");
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  EXPECT_EQ(unraisable_count(), 1);
  // An exception pending when the message is logged survives the call.
  PyErr_SetString(PyExc_KeyError, "pending");
  // deliver fetches the pending KeyError before the call and restores it afterwards, while the
  // handler's own ValueError still goes to the unraisable list.
  log_msg(LOG_ERROR, "second");
  ASSERT_NE(PyErr_Occurred(), nullptr);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
  PyErr_Clear();
  EXPECT_EQ(unraisable_count(), 2);
  EXPECT_EQ(received(), "1073741824:first\n1073741824:second\n");
}

TEST(LogHook, ErrnoSurvivesTheCall) {
  install(0, "clobber");
  // EACCES differs from what a failed existence check sets, so the check at 244 shows that
  // log_hook restored errno.
  errno = EACCES;
  log_msg(LOG_ERROR, "first");
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(received(), "1073741824:first\n");
}

TEST(LogHook, ParkedThreadTakesTheLockForTheCall) {
  install(0, "record");
  PyThreadState* me = PyThreadState_Get();
  {
    InterpreterRelease unlocked;
    // deliver_message takes the lock through the parked state for the call and parks it again
    // afterwards, so the lock is released again and the same state is parked.
    log_msg(LOG_ERROR, "unlocked");
    EXPECT_FALSE(PyGILState_Check());
    EXPECT_EQ(parked_thread_state(), me);
  }
  EXPECT_EQ(received(), "1073741824:unlocked\n");
}

TEST(LogHook, NestedLockReleasingCallKeepsTheOuterKey) {
  install(0, "nested");
  PyThreadState* me = PyThreadState_Get();
  {
    InterpreterRelease outer;
    // The handler runs with the key cleared; its release_and_log parks a new state and logs
    // "inner", which is delivered through that state, and then deliver_message puts the outer
    // state back under the key.
    log_msg(LOG_ERROR, "outer");
    EXPECT_EQ(parked_thread_state(), me);
    EXPECT_FALSE(PyGILState_Check());
  }
  // Once the outer release ends, no state is parked.
  EXPECT_EQ(parked_thread_state(), nullptr);
  EXPECT_EQ(received(), "1073741824:outer\n1073741824:inner\ninner parked:True\n");
}

TEST(LogHook, ThreadWithoutInterpreterStateIsServed) {
  install(0, "record");
  {
    InterpreterRelease unlocked;
    // The worker has no thread state and does not hold the lock, so deliver_message takes the
    // PyGILState_Ensure path; the main thread's release lets the worker get the lock, and join
    // waits for the delivery.
    std::thread worker([] { log_msg(LOG_ERROR, "from a worker"); });
    worker.join();
  }
  EXPECT_EQ(received(), "1073741824:from a worker\n");
}

TEST(LogHook, ReplacingTheFunctionKeepsOneReference) {
  PyObject* record = PyDict_GetItemString(globals, "record");
  install(0, "record");
  // held includes the reference that sorn_set_log_handler took when it stored the function.
  Py_ssize_t held = Py_REFCNT(record);
  // Replacing swaps the stored function and drops one reference on the previous one.
  install(0, "bad");
  EXPECT_EQ(Py_REFCNT(record), held - 1);
  EXPECT_EQ(script_log_function(), PyDict_GetItemString(globals, "bad"));
  // "O!" with PyFunction_Type refuses a str with TypeError before anything is stored.
  PyObject* args = Py_BuildValue("(is)", 0, "not a function");
  EXPECT_EQ(sorn_set_log_handler(nullptr, args), nullptr);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  PyErr_Clear();
  Py_DECREF(args);
}

}  // namespace
}  // namespace vorlane::engine

// Opening things as the desktop does: an application bundle by starting it, a document or a web
// address with the desktop's opener.
#pragma once

namespace platform {

// Opens `path`: a bundle (".../Name.app" with Contents/) is started unless a program with its
// signature already runs; anything else is opened as a document. 0, or an errno value (ENOENT
// when the path does not exist).
int OpenPath(const char* path);

// Hands a document path or a URL to the opener: the command in $HARKWELL_OPENER when it is set
// (tests use it), else "xdg-open". 0 once the opener started, else an errno value.
int OpenWithDesktop(const char* pathOrUrl);

// Told on the main thread that `pathOrUrl` could not be opened: `error` is the errno of an
// opener that could not start (ENOENT: there is none), or -1 when the opener ended with a
// failure status.
using OpenFailureProc = void (*)(const char* pathOrUrl, int error, void* context);
// Installs the handler of failed openings; nullptr removes it. While one is installed, each
// opener started is watched on the event loop until it ends (one that keeps running, as a
// viewer started in the foreground, reports nothing).
void SetOpenFailureHandler(OpenFailureProc handler, void* context);

// Starts `argv[0]` (an absolute path) with `argv` in a session of its own, standard input and
// output on /dev/null, not a child of this program. 0 once it runs, else the errno of the
// failed step (that of execv when the program cannot be started).
int StartDetached(const char* const* argv);

}  // namespace platform

#pragma once
// Quit and the ratings and labels not written yet. A label file another
// running program holds (its lock file) may keep a write waiting; quit
// waits for such writes once, briefly, with the folder named in a small
// window. What still cannot be written is kept in a file of the user's
// preferences and written at the next start; the user is told which
// folder's ratings were kept, or, when even that failed, lost.

#include <cstdint>
#include <functional>

class QWidget;
class ShellParts;

// Releases the browser model (its loaders, jobs and label writes) at quit,
// as described above. `window` is the main window the note stands over.
void BmReleaseBrowserModelAtQuit(ShellParts* parts, QWidget* window);

// At start, before the browser shows a folder: takes the changes the last
// run kept, to be written on the label store's worker.
void BmTakeKeptLabelChanges();

// Tests: the longest wait at quit (negative: the program's own), and a call
// made with the note while it is up.
void BmSetLabelQuitWaitForTesting(int64_t milliseconds);
void BmSetLabelQuitNoteHookForTesting(std::function<void(QWidget* note)> hook);

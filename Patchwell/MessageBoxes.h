#pragma once

#include <string>

// The updater's message boxes have no owner. A worker queues them; the program's main thread shows them
// with the toolkit when a display is present, and writes them to standard error otherwise. The program
// does not end while one is queued or shown. Calls are served on another thread, so that a box on the
// screen never holds up a caller.
void QueueMessageBox(const std::string& text, const std::string& caption);
// On the main thread: shows every box as it is queued, and returns once EndMessageBoxes has been called and
// none is left.
void ShowMessageBoxesUntilEnd();
// From any thread: lets ShowMessageBoxesUntilEnd return when the queue is empty.
void EndMessageBoxes();

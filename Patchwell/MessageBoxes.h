#pragma once

#include <string>

// The updater's message boxes have no owner. A worker queues them; the program's main thread shows them
// with the toolkit when a display is present, and writes them to standard error otherwise. The program
// does not end while one is queued or shown.
void QueueMessageBox(const std::string& text, const std::string& caption);
// On the main thread: shows every queued box in turn.
void ShowQueuedMessageBoxes();

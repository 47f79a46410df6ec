// Jpeg2000ManagerLink.h - what a code-stream reader does with the reader
// manager that built it: it holds a reference on the manager for its own
// lifetime and runs its codec calls under the manager's message handlers.
// The manager builds the readers, so they see it only through these few
// functions, which the manager defines.
#pragma once

class Jpeg2000ReaderManager;
class vnu_message;

void retainJpeg2000Manager(Jpeg2000ReaderManager* manager);
void releaseJpeg2000Manager(Jpeg2000ReaderManager* manager);
// The manager's handlers; null without a manager.
vnu_message* jpeg2000WarningHandler(const Jpeg2000ReaderManager* manager) noexcept;
vnu_message* jpeg2000ErrorHandler(const Jpeg2000ReaderManager* manager) noexcept;

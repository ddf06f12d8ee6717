// The toolkit's modal folder dialog.
#pragma once

#include <string>

class QWidget;

namespace vodu::platform {

// Shows Qt's folder dialog, modal over owner (which takes no input while it is open), with
// instruction as its caption, opened on initialFolder. It lists each folder's files as well as
// its subfolders but accepts only a folder. Returns the chosen folder's local path ending with
// '/', or the empty string on cancel or when the chosen item is not a local folder.
// Paths are 8-bit strings in the file system's encoding. From the first call on, Qt's settings
// files are neither read nor written in this process (the dialog would keep its history there).
std::string ChooseFolderWithDialog(QWidget* owner, const std::string& instruction,
                                   const std::string& initialFolder);

} // namespace vodu::platform

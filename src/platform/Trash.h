// The recycle bin: the freedesktop.org home trash of the running user. A trashed file lies in
// Trash/files/ under a name unique there, and Trash/info/<that name>.trashinfo records where it
// came from (Path=, percent-encoded) and when it was deleted (DeletionDate=, local time), so a
// file manager can show and restore it.
#pragma once

#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace corvane::platform {

// $XDG_DATA_HOME/Trash when XDG_DATA_HOME is an absolute path, otherwise
// $HOME/.local/share/Trash (the home directory from the password database when HOME is unset).
// Empty when no home directory is known.
std::string HomeTrashDirectory();

// Moves the regular file at path into the home trash. Empty on success, otherwise what went
// wrong ("<path>: <reason>"), with the file where it was. A file on another file system than the
// trash is copied into it and then removed.
std::string MoveToTrash(const std::string& path, const LocalDateTime& deletedAt);

// Path= of a trash info file: every byte but letters, digits, "-", "_", ".", "~" and "/" as %XX.
std::string TrashInfoPath(std::string_view absolutePath);

}  // namespace corvane::platform

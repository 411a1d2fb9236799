#pragma once
// What the program asks the system about files, folders and its environment, beyond reading
// and writing the settings file (platform/ini): where the settings file goes depends on it.
// POSIX underneath (files_posix.cpp); everything system-specific stays there.
#include <optional>
#include <string>

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& name);

// The home folder of the account the program runs as, from the account database (not from
// $HOME); empty when there is none.
std::string AccountHomeFolder();

// Whether something exists at `path`: a file, a folder, or a symbolic link (even one whose
// target is missing).
bool PathExists(const std::string& path);

// Whether the running user may create files in `folder`: the system allows it and the folder
// has a write permission bit. The bits are checked for the super-user too, who ignores them
// otherwise, as the settings file's writes do (platform/ini/ini_file.h).
bool FolderIsWritable(const std::string& folder);

// Whether `folder` (symbolic links followed) is or lies within one of the folders where the
// system keeps installed programs: /usr, /opt, /bin and /sbin, read-only for programs by the
// Filesystem Hierarchy Standard even for the super-user who could write them.
bool IsSystemProgramFolder(const std::string& folder);

// Creates `folder` and its missing parents, each new one readable and writable by its owner
// only (mode 0700); nothing when it exists. Returns false when a folder cannot be made.
bool CreateFolders(const std::string& folder);

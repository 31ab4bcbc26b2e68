// The Data module: databanks, the keyed text files of property lines (key "=" value)
// that the programs of a node share. Every call opens the file, reads it from its
// first line and closes it again; nothing is cached, since other programs change
// these files at any time. No operation reports failure: a question that cannot be
// answered yields the empty text.
#pragma once

#include <string>

namespace ravlen::Data {

// Module state, one instance for the program.
extern std::string TempFolder;  // work folder for swap files; set by InitPaths
extern std::string AppFolder;   // the executable's folder; set by InitPaths
extern bool DatabankTrace;      // when on, operations append to Database_IO.log

// TempFolder := ZOR, else TEMP, else TMP, else the executable's folder;
// AppFolder := the executable's folder.
void InitPaths();

// A databank name as a path: a name without ":" is taken under AppFolder (when set);
// a path beginning with "\" is then put under TempFolder.
std::string ResolvePath(const std::string& name);

// Any other file's name as a path (queue files, logs): platform::ResolveUnderWorkFolders
// with AppFolder and TempFolder, so a name without ":" goes under AppFolder even while
// AppFolder is empty.
std::string ResolveFilePath(const std::string& name);

// Creates the databank with its two marker lines unless a file exists there.
void EnsureDatabank(const std::string& databank);
void DeleteDatabank(const std::string& databank);

// The value of the first property whose key matches (blanks trimmed, any case), with
// blanks trimmed; empty when absent. A property found with an empty value is removed.
std::string Query(const std::string& databank, const std::string& key);

// Replaces every line of the key by one line key=value at the end of the file; an
// empty value removes the property. A missing databank is created by appending.
// A key holding "=", CR or LF, or a value holding CR or LF, would not read back as
// the same property: such a call changes nothing. The databank is replaced only once
// its whole new content stands in the swap file, and never over a line that another
// program appended meanwhile.
void Set(const std::string& databank, const std::string& key, const std::string& value);

// Rewrites the databank without the lines of the key.
void RemoveEntry(const std::string& databank, const std::string& key);

// The first free swap-file name for the databank in TempFolder; creates nothing.
std::string AllocateSwap(const std::string& databank);

}  // namespace ravlen::Data

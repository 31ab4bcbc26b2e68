// Writing the files a tour is taken along in, through the platform layer: whole or not
// at all, never a half-written file in place of an earlier one.
#pragma once

#include <QImage>
#include <QString>
#include <string>
#include <string_view>

namespace ravlen {

// The configuration databank's key for the folder of the last tour saved, where the
// file dialogs of the tour and of importing points start.
inline constexpr const char* kTourFolderKey = "TourFolder";

// Writes `bytes` as the whole content of the file at `path` (a Windows path): first
// into a temporary file beside it ("<path>.part"), which then replaces the file in one
// step. False when any step fails; then an earlier file at `path` is left as it was
// and the temporary file is removed.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

// The bytes of `image` as a PNG file; empty when it cannot be encoded.
std::string PngBytes(const QImage& image);

// A host path picked in a file dialog, as a Windows path (inside the drive folder on
// its drive, elsewhere on Z:), and back. Host names keep their bytes (UTF-8).
std::string WindowsPathOfHost(const QString& host);
QString HostPathOf(const std::string& windows_path);

// The folder part of a Windows path (up to its last separator); empty when it has none.
std::string FolderOf(const std::string& windows_path);

}  // namespace ravlen

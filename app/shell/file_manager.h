// Showing a folder or file in the desktop's file manager: the org.freedesktop.FileManager1
// interface on the session bus, and the entry's default handler where no file manager offers it.
#pragma once

#include <chrono>
#include <filesystem>

#include "app/host/result.h"

namespace shell {

// How long showing an entry may take before it is given up.
inline constexpr std::chrono::seconds reveal_time_limit{10};

// Asks the file manager to show the entry at the absolute path selected inside its parent folder
// (ShowItems). When the session bus or the file manager cannot take the request, the entry is
// opened with its default handler instead. Fails with the error text of that last attempt, or
// when the desktop has not answered within `limit`.
host::Result<void> reveal_in_file_manager(const std::filesystem::path& path,
                                          std::chrono::milliseconds limit = reveal_time_limit);

} // namespace shell

// The desktop's file chooser through the XDG desktop portal (sd-bus), and the
// two operations built on it: picking a picture file to read and choosing
// where to save produced bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo::quorrel_file_chooser {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // "png", or "*" for every file
};

// A chooser description, filled before the dialog runs.
struct FileDialog {
  std::vector<FileFilter> filters;
  std::optional<std::string> starting_folder;
  std::optional<std::string> default_file_name;
  std::optional<std::string> title;
};

// Appends a filter (copying the name and every extension).
FileDialog& file_dialog_add_filter(FileDialog& dialog, std::string_view name, std::span<const std::string_view> extensions);

// The filter of a save by MIME type (exact, case-sensitive comparison): "PDF
// Documents", "JPEG Images" or "All Files" in the interface language.
FileFilter save_filter_for_mime(std::string_view mime_type);
// The open chooser's "Images" filter, in the interface language.
FileFilter image_open_filter();

// A case-insensitive glob of an extension: "jpg" -> "*.[jJ][pP][gG]"; "*" stays "*".
std::string extension_glob(std::string_view extension);

// A portal answer's URI as a local path: only file:// with an empty or
// "localhost" host; percent escapes decoded; a NUL byte is an error.
Result<std::string> local_path_from_uri(std::string_view uri);

struct Cancelled {};
// The chooser's answer: a path, or cancelled; an error when the chooser could
// not be shown: "No desktop file chooser is reachable: <why>." when there is
// no session bus or no portal service on it, else "The desktop file chooser
// could not be opened (<reason>)."
using ChooserAnswer = std::variant<std::string, Cancelled>;

// Runs the open (save = false) or save chooser on the session bus and blocks
// until the user answers. Uses one connection of its own; never call it on
// the UI thread.
Result<ChooserAnswer> portal_choose_file(const FileDialog& dialog, bool save);

// ---- reading and writing chosen files

// Files above this are refused (the decode's own allocation limit).
inline constexpr std::uint64_t kMaxChosenFileBytes = 536870912;

// Reads a chosen file: only a regular file of at most `kMaxChosenFileBytes`,
// checked on the opened descriptor (a FIFO or a device neither hangs nor
// floods the program). An empty file gives empty bytes.
Result<std::vector<std::uint8_t>> read_chosen_file(const std::string& path);

// Writes bytes to a chosen path without harming an existing file on failure:
// a new file in the same folder, renamed over the target with its permission
// bits; when the folder refuses a new file, the target is written in place.
Status write_chosen_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Test seam: called with each block before it is written; returning false
// makes that write fail as a full disk would.
void set_write_hook_for_tests(std::function<bool(std::size_t)> hook);

// ---- the operations

struct PickedFile {
  std::vector<std::uint8_t> bytes;
};
using PickOutcome = std::variant<PickedFile, Cancelled, Error>;

// The UI thread, where the blocking operations must not run (the program sets
// it on the thread that runs the window loop). Until set, no thread counts as
// the UI thread.
void set_ui_thread(std::thread::id id);

// Blocking open chooser and read; stops the program when called on the UI thread.
PickOutcome cropper_pick_image_file();

// From the UI thread: runs the chooser on a thread of its own and delivers
// the outcome through the UI job queue. Only one chooser is open at a time: a
// second call while one is open returns false and delivers nothing.
bool cropper_pick_image_file_async(std::function<void(PickOutcome)> on_outcome);

struct Saved {
  std::string path;  // where the bytes went
};
using SaveOutcome = std::variant<Saved, Cancelled, Error>;

// Blocking save chooser and write (worker threads only).
SaveOutcome save_file_with_dialog(std::string default_file_name, std::string_view mime_type,
                                  std::vector<std::uint8_t> bytes);

}  // namespace daxo::quorrel_file_chooser

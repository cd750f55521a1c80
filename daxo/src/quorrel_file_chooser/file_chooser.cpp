#include "quorrel_file_chooser/file_chooser.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_base/thread_name.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo::quorrel_file_chooser {

FileDialog& file_dialog_add_filter(FileDialog& dialog, std::string_view name,
                                   std::span<const std::string_view> extensions) {
  FileFilter f;
  f.name = std::string(name);
  for (auto e : extensions) f.extensions.emplace_back(e);
  dialog.filters.push_back(std::move(f));
  return dialog;
}

// Filter names come from the interface texts, in the language of the settings.
FileFilter image_open_filter() {
  using daxo_app_shared::TextId;
  return {std::string(daxo_app_shared::ui_text(TextId{13, 82})), {"png", "jpg", "jpeg", "webp", "bmp"}};
}

FileFilter save_filter_for_mime(std::string_view mime) {
  using daxo_app_shared::TextId;
  using daxo_app_shared::ui_text;
  if (mime == "application/pdf") return {std::string(ui_text(TextId{13, 83})), {"pdf"}};
  if (mime == "image/jpeg") return {std::string(ui_text(TextId{13, 84})), {"jpg", "jpeg"}};
  return {std::string(ui_text(TextId{13, 85})), {"*"}};
}

std::string extension_glob(std::string_view ext) {
  if (ext == "*") return "*";
  std::string out = "*.";
  for (char c : ext) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> local_path_from_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || uri.substr(0, kScheme.size()) != kScheme)
    return make_error_owned("file chooser answered a non-local address: " + std::string(uri));
  std::string_view rest = uri.substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
  if (!host.empty() && host != "localhost")
    return make_error_owned("file chooser answered a file on another host: " + std::string(uri));
  if (slash == std::string_view::npos) return make_error_static("file chooser answered an address without a path");
  const std::string_view encoded = rest.substr(slash);
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      const int hi = i + 2 < encoded.size() ? hex(encoded[i + 1]) : -1;
      const int lo = i + 2 < encoded.size() ? hex(encoded[i + 2]) : -1;
      if (hi < 0 || lo < 0) return make_error_static("file chooser answered a malformed address");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '?' || c == '#') {
      return make_error_static("file chooser answered an address with a query or fragment");
    }
    if (c == '\0') return make_error_static("file chooser answered a path holding a NUL byte");
    path += c;
  }
  return path;
}

// ---------------------------------------------------------------- files

namespace {
std::mutex g_hook_mutex;
std::function<bool(std::size_t)> g_write_hook;

bool hook_allows(std::size_t n) {
  std::lock_guard lock(g_hook_mutex);
  return !g_write_hook || g_write_hook(n);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error io_error(const char* what, const std::string& path, int err) {
  return make_error_owned(std::string(what) + " " + path + ": " + std::strerror(err));
}

Status write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - done, 1 << 20);
    if (!hook_allows(n)) return io_error("could not write", path, ENOSPC);
    const ssize_t w = ::write(fd, bytes.data() + done, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return io_error("could not write", path, errno);
    }
    done += static_cast<std::size_t>(w);
  }
  return {};
}

mode_t process_umask() {
  // Read without changing it (umask() would race with other threads).
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}
}  // namespace

void set_write_hook_for_tests(std::function<bool(std::size_t)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_write_hook = std::move(hook);
}

Result<std::vector<std::uint8_t>> read_chosen_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return make_error_static("could not read the chosen file: path holds a NUL byte");
  Fd f;
  // Non-blocking, so opening a FIFO does not wait for a writer.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (f.fd < 0) return io_error("could not open", path, errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return io_error("could not read", path, errno);
  if (!S_ISREG(st.st_mode)) return make_error_owned("could not read " + path + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxChosenFileBytes)
    return make_error_owned("could not read " + path + ": the file has " + std::to_string(st.st_size) +
                            " bytes, above the limit of " + std::to_string(kMaxChosenFileBytes));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (true) {
    if (done == bytes.size()) {
      // The file may have grown since fstat: read on, up to the limit.
      if (bytes.size() >= kMaxChosenFileBytes + 1) break;
      bytes.resize(std::min<std::size_t>(std::max<std::size_t>(bytes.size() * 2, 4096), kMaxChosenFileBytes + 1));
    }
    const ssize_t n = ::read(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("could not read", path, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > kMaxChosenFileBytes)
    return make_error_owned("could not read " + path + ": the file grew above the limit of " +
                            std::to_string(kMaxChosenFileBytes) + " bytes");
  bytes.resize(done);
  return bytes;
}

Status write_chosen_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path.empty() || path.find('\0') != std::string::npos) return make_error_static("could not write: invalid path");
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  const bool in_place_only = exists && !S_ISREG(existing.st_mode);  // a link or special file: write through it
  if (!in_place_only) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + (folder == "/" ? "" : "/") + "." + base + ".XXXXXX";
    Fd f;
    f.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (f.fd >= 0) {
      Status written = write_all(f.fd, bytes, path);
      const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~process_umask());
      if (written.ok() && ::fchmod(f.fd, mode) != 0) written = io_error("could not write", path, errno);
      if (written.ok() && ::fsync(f.fd) != 0) written = io_error("could not write", path, errno);
      const int fd = f.fd;
      f.fd = -1;
      if (::close(fd) != 0 && written.ok()) written = io_error("could not write", path, errno);
      if (written.ok() && ::rename(temp.c_str(), path.c_str()) != 0) written = io_error("could not write", path, errno);
      if (!written.ok()) ::unlink(temp.c_str());
      return written;
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS) return io_error("could not write", path, errno);
    // The folder refuses new files: write the target in place.
  }
  Fd f;
  f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (f.fd < 0) return io_error("could not write", path, errno);
  return write_all(f.fd, bytes, path);
}

// ---------------------------------------------------------------- operations

namespace {
std::atomic<std::thread::id> g_ui_thread{};
std::atomic<bool> g_open_chooser{false};

PickOutcome pick_now() {
  FileDialog dialog;
  dialog.filters.push_back(image_open_filter());
  auto answer = portal_choose_file(dialog, false);
  if (!answer) return std::move(answer).error();
  if (std::holds_alternative<Cancelled>(*answer)) return Cancelled{};
  auto bytes = read_chosen_file(std::get<std::string>(*answer));
  if (!bytes) return std::move(bytes).error();
  return PickedFile{std::move(*bytes)};
}
}  // namespace

void set_ui_thread(std::thread::id id) { g_ui_thread.store(id); }

PickOutcome cropper_pick_image_file() {
  if (std::this_thread::get_id() == g_ui_thread.load()) {
    std::fputs("cropper_pick_image_file: the blocking chooser must not run on the UI thread\n", stderr);
    std::abort();
  }
  return pick_now();
}

bool cropper_pick_image_file_async(std::function<void(PickOutcome)> on_outcome) {
  if (g_open_chooser.exchange(true)) return false;
  std::thread([on_outcome = std::move(on_outcome)]() mutable {
    set_current_thread_name("daxo-file-chooser");
    PickOutcome outcome = pick_now();
    g_open_chooser.store(false);
    quorrel_app::native_services::post_to_ui_thread(
        [on_outcome = std::move(on_outcome), outcome = std::move(outcome)]() mutable { on_outcome(std::move(outcome)); });
  }).detach();
  return true;
}

SaveOutcome save_file_with_dialog(std::string default_file_name, std::string_view mime_type,
                                  std::vector<std::uint8_t> bytes) {
  FileDialog dialog;
  dialog.default_file_name = std::move(default_file_name);
  dialog.filters.push_back(save_filter_for_mime(mime_type));
  auto answer = portal_choose_file(dialog, true);
  if (!answer) return std::move(answer).error();
  if (std::holds_alternative<Cancelled>(*answer)) return Cancelled{};
  const std::string path = std::get<std::string>(*answer);
  Status written = write_chosen_file(path, bytes);
  if (!written.ok()) return written.error();
  return Saved{path};
}

}  // namespace daxo::quorrel_file_chooser

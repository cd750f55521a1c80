// The FileChooser interface of the XDG desktop portal over sd-bus: one
// connection per request, the Response signal accepted only from the peer
// that answered the call and only on the request's own path.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quorrel_file_chooser/file_chooser.hpp"

namespace daxo::quorrel_file_chooser {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

// Every failure to show the chooser says so in plain words first, and then
// why, for whoever reads the log.
Error unavailable(const std::string& reason) {
  return make_error_owned("The desktop file chooser could not be opened (" + reason + ").");
}

// Where no desktop file chooser can be reached at all: no session bus to
// ask on, or no portal service on it.
Error unreachable(const std::string& why) {
  return make_error_owned("No desktop file chooser is reachable: " + why + ".");
}

std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
};
struct Msg {
  sd_bus_message* m = nullptr;
  ~Msg() {
    if (m != nullptr) sd_bus_message_unref(m);
  }
};
struct Slot {
  sd_bus_slot* s = nullptr;
  ~Slot() {
    if (s != nullptr) sd_bus_slot_unref(s);
  }
};
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
};

struct Response {
  std::string sender, path;
  std::uint32_t code = 2;
  std::optional<std::string> uri;
};

struct WaitState {
  std::string expected_sender;  // the unique name that answered the call
  std::vector<std::string> expected_paths;
  std::optional<Response> accepted;
  bool reply_seen = false;
  bool portal_gone = false;     // the answering connection left the bus
  std::vector<Response> early;  // signals dispatched before the reply was read
};

// The bus's word that a name changed hands; the match names the portal's
// unique name, which is only ever given up, when its connection ends.
int on_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* st = static_cast<WaitState*>(userdata);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (name != nullptr && st->expected_sender == name && (new_owner == nullptr || *new_owner == '\0'))
    st->portal_gone = true;
  return 0;
}

bool matches(const WaitState& st, const Response& r) {
  if (r.sender != st.expected_sender) return false;
  for (const auto& p : st.expected_paths)
    if (p == r.path) return true;
  return false;
}

int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* st = static_cast<WaitState*>(userdata);
  Response r;
  const char* sender = sd_bus_message_get_sender(m);
  const char* path = sd_bus_message_get_path(m);
  r.sender = sender != nullptr ? sender : "";
  r.path = path != nullptr ? path : "";
  if (sd_bus_message_read(m, "u", &r.code) < 0) return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") >= 0) {
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0) break;
      if (key != nullptr && std::strcmp(key, "uris") == 0 && sd_bus_message_enter_container(m, 'v', "as") > 0) {
        if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
          const char* uri = nullptr;
          if (sd_bus_message_read(m, "s", &uri) > 0 && uri != nullptr) r.uri = uri;
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
  }
  if (!st->reply_seen) {
    st->early.push_back(std::move(r));
  } else if (!st->accepted && matches(*st, r)) {
    st->accepted = std::move(r);
  }
  return 0;
}

std::string new_token() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  return "tovra_" + std::to_string(counter.fetch_add(1) + 1) + "_" + std::to_string(rd());
}

int append_filters(sd_bus_message* m, const FileDialog& d) {
  int r = sd_bus_message_open_container(m, 'a', "(sa(us))");
  for (const auto& f : d.filters) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa(us)");
    if (r >= 0) r = sd_bus_message_append(m, "s", f.name.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(us)");
    for (const auto& ext : f.extensions)
      if (r >= 0) r = sd_bus_message_append(m, "(us)", 0u, extension_glob(ext).c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

Result<ChooserAnswer> portal_choose_file(const FileDialog& dialog, bool save) {
  Bus bus;
  int r = sd_bus_open_user(&bus.bus);
  if (r < 0) return unreachable("this desktop session has no message bus to ask it on (" + errno_text(r) + ")");
  const char* unique = nullptr;
  r = sd_bus_get_unique_name(bus.bus, &unique);
  if (r < 0 || unique == nullptr) return unavailable("no bus name: " + errno_text(r));
  std::string sender_part = unique[0] == ':' ? unique + 1 : unique;
  for (char& c : sender_part)
    if (c == '.') c = '_';
  const std::string token = new_token();
  WaitState st;
  st.expected_paths.push_back(std::string(kPortalPath) + "/request/" + sender_part + "/" + token);

  // Subscribe before calling, so an early answer is not missed.
  Slot first;
  r = sd_bus_match_signal(bus.bus, &first.s, nullptr, st.expected_paths[0].c_str(), kRequestInterface, "Response",
                          on_response, &st);
  if (r < 0) return unavailable("cannot subscribe to the portal's answer: " + errno_text(r));

  Msg call;
  r = sd_bus_message_new_method_call(bus.bus, &call.m, kPortalName, kPortalPath, kChooserInterface,
                                     save ? "SaveFile" : "OpenFile");
  if (r >= 0) r = sd_bus_message_append(call.m, "ss", "", dialog.title.value_or("").c_str());
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(call.m, "{sv}", "handle_token", "s", token.c_str());
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(call.m, "s", "filters");
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'v', "a(sa(us))");
  if (r >= 0) r = append_filters(call.m, dialog);
  if (r >= 0) r = sd_bus_message_close_container(call.m);
  if (r >= 0) r = sd_bus_message_close_container(call.m);
  if (r >= 0 && save && dialog.default_file_name)
    r = sd_bus_message_append(call.m, "{sv}", "current_name", "s", dialog.default_file_name->c_str());
  if (r >= 0) r = sd_bus_message_close_container(call.m);
  if (r < 0) return unavailable("cannot build the request: " + errno_text(r));

  BusError error;
  Msg reply;
  r = sd_bus_call(bus.bus, call.m, 0, &error.e, &reply.m);
  if (r < 0) {
    const std::string detail = error.e.message != nullptr ? std::string(error.e.message) : errno_text(r);
    if (sd_bus_error_has_name(&error.e, "org.freedesktop.DBus.Error.ServiceUnknown") ||
        sd_bus_error_has_name(&error.e, "org.freedesktop.DBus.Error.NameHasNoOwner"))
      return unreachable("the desktop portal service (xdg-desktop-portal) is not running on this session (" +
                         detail + ")");
    return unavailable(detail);
  }
  const char* handle = nullptr;
  const char* answered_by = sd_bus_message_get_sender(reply.m);
  if (sd_bus_message_read(reply.m, "o", &handle) < 0 || handle == nullptr || answered_by == nullptr)
    return unavailable("malformed reply from the portal");
  st.expected_sender = answered_by;
  Slot second;
  if (st.expected_paths[0] != handle) {
    // An older portal picks its own request path: follow it.
    st.expected_paths.emplace_back(handle);
    r = sd_bus_match_signal(bus.bus, &second.s, nullptr, handle, kRequestInterface, "Response", on_response, &st);
    if (r < 0) return unavailable("cannot subscribe to the portal's answer: " + errno_text(r));
  }
  // A portal that ends with its dialog open (it crashed, or the session is
  // going) never answers: watch its connection, so the wait ends with an
  // error instead of lasting for ever. Unique names hold only the bus's own
  // characters; the bus driver alone sends NameOwnerChanged.
  Slot gone;
  const std::string owner_match =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
      st.expected_sender + "'";
  r = sd_bus_add_match(bus.bus, &gone.s, owner_match.c_str(), on_owner_changed, &st);
  if (r < 0) return unavailable("cannot watch the portal: " + errno_text(r));
  {
    // It may have ended before the match was in place.
    BusError owner_error;
    Msg owned;
    int has_owner = 1;
    r = sd_bus_call_method(bus.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &owner_error.e, &owned.m, "s", st.expected_sender.c_str());
    if (r >= 0 && sd_bus_message_read(owned.m, "b", &has_owner) >= 0 && has_owner == 0) st.portal_gone = true;
  }
  st.reply_seen = true;
  for (auto& e : st.early)
    if (!st.accepted && matches(st, e)) st.accepted = std::move(e);
  st.early.clear();

  while (!st.accepted) {
    r = sd_bus_process(bus.bus, nullptr);
    if (r < 0) return unavailable("lost the session bus: " + errno_text(r));
    if (r > 0) continue;
    // Only once nothing is left to read: an answer sent just before the
    // portal ended is still taken.
    if (st.portal_gone) return unavailable("the portal ended before it answered");
    r = sd_bus_wait(bus.bus, UINT64_MAX);
    if (r < 0) return unavailable("lost the session bus: " + errno_text(r));
  }
  const Response& answer = *st.accepted;
  if (answer.code == 1 || answer.code == 2) return ChooserAnswer{Cancelled{}};
  if (answer.code != 0) return make_error_owned("file chooser failed: response " + std::to_string(answer.code));
  if (!answer.uri) return make_error_static("file chooser failed: the answer names no file");
  auto path = local_path_from_uri(*answer.uri);
  if (!path) return path.error();
  return ChooserAnswer{std::move(*path)};
}

}  // namespace daxo::quorrel_file_chooser

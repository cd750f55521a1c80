/* A virtual keyboard for the Wayland scenarios: headless sway has no input
 * devices, so its seat has no keyboard until a client makes one. Its keymap
 * is a virtual keyboard's as wtype makes them: a key per keysym, in one
 * layout with no name.
 *   vkeyboard <step>...  run in order, one keyboard made before the first:
 *   press KEY / release KEY / tap KEY   KEY: Escape, Tab, Return, BackSpace,
 *                  space or a letter a-z
 *   await FIFO     hold every key as it is until one byte arrives on the
 *                  named pipe (the scenario's go, sent when the program under
 *                  test has reacted), so no step depends on timing
 * The keyboard is made, given its keymap and the first step's key in one
 * message to the compositor: a client that binds its keyboard in answer to
 * the new device sees that key already held.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

static struct zwp_virtual_keyboard_manager_v1* manager;
static struct wl_seat* seat;

static void global(void* data, struct wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
  (void)data, (void)version;
  if (strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  else if (strcmp(iface, wl_seat_interface.name) == 0 && seat == NULL)
    seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
}
static void global_remove(void* data, struct wl_registry* r, uint32_t name) { (void)data, (void)r, (void)name; }
static const struct wl_registry_listener listener = {global, global_remove};

/* The keymap's keysyms, in key order: the n-th (from 0) has the evdev code
 * n + 1 (xkb keycode n + 9). */
static const char* const kNamed[] = {"Escape", "Tab", "Return", "BackSpace", "space"};
enum { kNamedCount = sizeof kNamed / sizeof kNamed[0], kKeyCount = kNamedCount + 26 };

static void keysym_name(int n, char out[16]) {
  if (n < kNamedCount)
    snprintf(out, 16, "%s", kNamed[n]);
  else
    snprintf(out, 16, "%c", 'a' + (n - kNamedCount));
}

/* The evdev code of `name`, or -1. */
static int key_code(const char* name) {
  char sym[16];
  for (int n = 0; n < kKeyCount; ++n) {
    keysym_name(n, sym);
    if (strcmp(sym, name) == 0) return n + 1;
  }
  return -1;
}

/* The keymap as a file the compositor maps (its text with the closing NUL). */
static int keymap_file(uint32_t* size) {
  char text[8192];
  size_t at = 0;
  at += (size_t)snprintf(text + at, sizeof text - at,
                         "xkb_keymap {\nxkb_keycodes \"(unnamed)\" {\nminimum = 8;\nmaximum = %d;\n", kKeyCount + 9);
  for (int n = 0; n < kKeyCount; ++n) at += (size_t)snprintf(text + at, sizeof text - at, "<K%d> = %d;\n", n + 1, n + 9);
  at += (size_t)snprintf(text + at, sizeof text - at,
                         "};\nxkb_types \"(unnamed)\" { include \"complete\" };\n"
                         "xkb_compatibility \"(unnamed)\" { include \"complete\" };\nxkb_symbols \"(unnamed)\" {\n");
  for (int n = 0; n < kKeyCount; ++n) {
    char sym[16];
    keysym_name(n, sym);
    at += (size_t)snprintf(text + at, sizeof text - at, "key <K%d> {[ %s ]};\n", n + 1, sym);
  }
  at += (size_t)snprintf(text + at, sizeof text - at, "};\n};\n");
  int fd = memfd_create("vkeyboard-keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, at + 1) != (ssize_t)(at + 1)) return -1;
  *size = (uint32_t)(at + 1);
  return fd;
}

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
  struct wl_display* d = wl_display_connect(NULL);
  if (!d) {
    fprintf(stderr, "vkeyboard: no Wayland display\n");
    return 1;
  }
  struct wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, &listener, NULL);
  wl_display_roundtrip(d);
  if (!manager || !seat) {
    fprintf(stderr, "vkeyboard: the compositor offers no virtual keyboard\n");
    return 1;
  }
  uint32_t size = 0;
  int fd = keymap_file(&size);
  if (fd < 0) {
    fprintf(stderr, "vkeyboard: no keymap file\n");
    return 1;
  }
  /* Sent with the first step: no round trip before it. */
  struct zwp_virtual_keyboard_v1* k = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  zwp_virtual_keyboard_v1_keymap(k, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
  close(fd);
  for (int i = 1; i < argc; ++i) {
    const char* c = argv[i];
    if ((strcmp(c, "press") == 0 || strcmp(c, "release") == 0 || strcmp(c, "tap") == 0) && i + 1 < argc) {
      const int key = key_code(argv[++i]);
      if (key < 0) {
        fprintf(stderr, "vkeyboard: no key named %s\n", argv[i]);
        return 2;
      }
      if (strcmp(c, "release") != 0) zwp_virtual_keyboard_v1_key(k, now_ms(), (uint32_t)key, WL_KEYBOARD_KEY_STATE_PRESSED);
      if (strcmp(c, "press") != 0) zwp_virtual_keyboard_v1_key(k, now_ms(), (uint32_t)key, WL_KEYBOARD_KEY_STATE_RELEASED);
    } else if (strcmp(c, "await") == 0 && i + 1 < argc) {
      wl_display_roundtrip(d);
      int go_fd = open(argv[++i], O_RDONLY);
      char go = 0;
      if (go_fd < 0 || read(go_fd, &go, 1) != 1) {
        fprintf(stderr, "vkeyboard: no go on %s\n", argv[i]);
        return 3;
      }
      close(go_fd);
      continue;
    } else {
      fprintf(stderr, "vkeyboard: unknown step %s\n", c);
      return 2;
    }
    if (wl_display_roundtrip(d) < 0) {
      fprintf(stderr, "vkeyboard: the compositor closed the connection\n");
      return 4;
    }
  }
  zwp_virtual_keyboard_v1_destroy(k);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return 0;
}

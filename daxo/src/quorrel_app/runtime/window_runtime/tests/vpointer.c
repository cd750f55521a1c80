/* A virtual pointer for the Wayland scenarios: headless sway has no input
 * devices, so its seat has no pointer until a client makes one.
 *   vpointer <command> [args]... run in order, one pointer for all:
 *   move X Y       absolute position on the 1920x1080 output
 *   down / up      left button
 *   wheel N        N wheel notches (axis source wheel, discrete steps)
 *   finger DY      a finger scroll of DY pixels (axis source finger)
 *   wait MS        pause between steps
 *   await FIFO     hold every button as it is until one byte arrives on the
 *                  named pipe (the scenario's go, sent when the program under
 *                  test has reacted), so no step depends on timing
 */
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static struct zwlr_virtual_pointer_manager_v1* manager;
static struct wl_seat* seat;

static void global(void* data, struct wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
  (void)data;
  if (strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(iface, wl_seat_interface.name) == 0 && seat == NULL)
    seat = wl_registry_bind(r, name, &wl_seat_interface, version < 5 ? version : 5);
}
static void global_remove(void* data, struct wl_registry* r, uint32_t name) { (void)data, (void)r, (void)name; }
static const struct wl_registry_listener listener = {global, global_remove};

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
  struct wl_display* d = wl_display_connect(NULL);
  if (!d) {
    fprintf(stderr, "vpointer: no Wayland display\n");
    return 1;
  }
  struct wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, &listener, NULL);
  wl_display_roundtrip(d);
  if (!manager) {
    fprintf(stderr, "vpointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  wl_display_roundtrip(d);
  for (int i = 1; i < argc; ++i) {
    const char* c = argv[i];
    if (strcmp(c, "move") == 0 && i + 2 < argc) {
      zwlr_virtual_pointer_v1_motion_absolute(p, now_ms(), (uint32_t)atoi(argv[i + 1]), (uint32_t)atoi(argv[i + 2]),
                                              1920, 1080);
      i += 2;
    } else if (strcmp(c, "down") == 0 || strcmp(c, "up") == 0) {
      zwlr_virtual_pointer_v1_button(p, now_ms(), BTN_LEFT,
                                     strcmp(c, "down") == 0 ? WL_POINTER_BUTTON_STATE_PRESSED
                                                            : WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (strcmp(c, "wheel") == 0 && i + 1 < argc) {
      int n = atoi(argv[++i]);
      zwlr_virtual_pointer_v1_axis_source(p, WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_axis_discrete(p, now_ms(), WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(15 * n), n);
    } else if (strcmp(c, "finger") == 0 && i + 1 < argc) {
      int dy = atoi(argv[++i]);
      zwlr_virtual_pointer_v1_axis_source(p, WL_POINTER_AXIS_SOURCE_FINGER);
      zwlr_virtual_pointer_v1_axis(p, now_ms(), WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(dy));
    } else if (strcmp(c, "await") == 0 && i + 1 < argc) {
      zwlr_virtual_pointer_v1_frame(p);
      wl_display_roundtrip(d);
      int fd = open(argv[++i], O_RDONLY);
      char go = 0;
      if (fd < 0 || read(fd, &go, 1) != 1) {
        fprintf(stderr, "vpointer: no go on %s\n", argv[i]);
        return 3;
      }
      close(fd);
      continue;
    } else if (strcmp(c, "wait") == 0 && i + 1 < argc) {
      struct timespec ts = {0, atoi(argv[++i]) * 1000000L};
      zwlr_virtual_pointer_v1_frame(p);
      wl_display_roundtrip(d);
      nanosleep(&ts, NULL);
      continue;
    } else {
      fprintf(stderr, "vpointer: unknown step %s\n", c);
      return 2;
    }
    zwlr_virtual_pointer_v1_frame(p);
    wl_display_roundtrip(d);
  }
  zwlr_virtual_pointer_v1_destroy(p);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return 0;
}

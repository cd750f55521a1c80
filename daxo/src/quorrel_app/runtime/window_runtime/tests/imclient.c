/* A stand-in input method for the Wayland scenarios (sway speaks the
 * input-method protocol, version 2; IBus 1.5.27 does not).
 *   imclient SECONDS   runs that long and prints what it sees, one line each:
 *   ready, activate, deactivate, content_type HINT PURPOSE, done, composed.
 * On the first activation it composes: the preedit "にほ" with its cursor
 * on the second character (bytes 3..6), then commits "日本語". */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "input-method-unstable-v2-client-protocol.h"

/* Binds the input-method manager and the first seat, gets an input method for that seat, then
   dispatches its events until the time is up or the connection fails. Activation is only noted
   when announced; im_done applies it, counts the serial and, the first time it finds the method
   active, sends the composition. The callbacks share the statics below without locks, since they
   run only inside main's roundtrips and dispatches. */
static struct zwp_input_method_manager_v2* manager;
static struct wl_seat* seat;
static int active, pending_active, composed;
/* Number of done events so far. The protocol wants each commit to carry this count, so that the
   compositor can tell which state the commit answers. */
static uint32_t serial;

static void global(void* data, struct wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
  (void)data;
  /* The seat version is capped at what is offered: an offer of 7 binds 5, an offer of 3 binds 3.
     Binding above the offer is a protocol error. */
  if (strcmp(iface, zwp_input_method_manager_v2_interface.name) == 0)
    manager = wl_registry_bind(r, name, &zwp_input_method_manager_v2_interface, 1);
  else if (strcmp(iface, wl_seat_interface.name) == 0 && seat == NULL)
    seat = wl_registry_bind(r, name, &wl_seat_interface, version < 5 ? version : 5);
}
static void global_remove(void* data, struct wl_registry* r, uint32_t name) { (void)data, (void)r, (void)name; }
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void say(const char* line) {
  printf("%s\n", line);
  /* Output to a pipe is fully buffered, so without the flush a waiting reader would see the line
     only at exit. */
  fflush(stdout);
}

static void im_activate(void* d, struct zwp_input_method_v2* im) {
  (void)d, (void)im;
  /* Takes effect only at the next done; an activate and deactivate before the same done leave the
     method inactive. */
  pending_active = 1;
  say("activate");
}
static void im_deactivate(void* d, struct zwp_input_method_v2* im) {
  (void)d, (void)im;
  pending_active = 0;
  say("deactivate");
}
static void im_surrounding(void* d, struct zwp_input_method_v2* im, const char* t, uint32_t c, uint32_t a) {
  (void)d, (void)im, (void)t, (void)c, (void)a;
}
static void im_cause(void* d, struct zwp_input_method_v2* im, uint32_t c) { (void)d, (void)im, (void)c; }
static void im_content_type(void* d, struct zwp_input_method_v2* im, uint32_t hint, uint32_t purpose) {
  (void)d, (void)im;
  printf("content_type %u %u\n", hint, purpose);
  fflush(stdout);
}
static void im_done(void* d, struct zwp_input_method_v2* im) {
  (void)d;
  /* Counted before the commits below: the first done commits with serial 1. */
  ++serial;
  active = pending_active;
  say("done");
  if (active && !composed) {
    composed = 1;
    zwp_input_method_v2_set_preedit_string(im, "\xe3\x81\xab\xe3\x81\xbb", 3, 6);
    zwp_input_method_v2_commit(im, serial);
    zwp_input_method_v2_commit_string(im, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
    /* No done came in between, so the serial is the same. This commit sets no preedit, so the
       final text takes the place of the one shown. */
    zwp_input_method_v2_commit(im, serial);
    say("composed");
  }
}
static void im_unavailable(void* d, struct zwp_input_method_v2* im) {
  (void)d, (void)im;
  say("unavailable");
}
static const struct zwp_input_method_v2_listener im_listener = {
    im_activate, im_deactivate, im_surrounding, im_cause, im_content_type, im_done, im_unavailable};

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 10;
  struct wl_display* d = wl_display_connect(NULL);
  if (!d) {
    fprintf(stderr, "imclient: no Wayland display\n");
    return 1;
  }
  struct wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, &registry_listener, NULL);
  wl_display_roundtrip(d);
  if (!manager || !seat) {
    fprintf(stderr, "imclient: the compositor offers no input method manager\n");
    return 1;
  }
  struct zwp_input_method_v2* im = zwp_input_method_manager_v2_get_input_method(manager, seat);
  zwp_input_method_v2_add_listener(im, &im_listener, NULL);
  wl_display_roundtrip(d);
  say("ready");
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* The nanosecond part may be negative: from 5.9 s to 7.1 s is 2000 - 800 = 1200 ms, leaving
       8800 of 10 s. */
    long left = seconds * 1000L - ((now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L);
    if (left <= 0) break;
    /* poll only waits for input, so requests queued by im_done must be sent first. */
    wl_display_flush(d);
    struct pollfd p = {wl_display_get_fd(d), POLLIN, 0};
    if (poll(&p, 1, (int)left) > 0 && wl_display_dispatch(d) < 0) break;
  }
  return 0;
}

/* A weston module for tests under a headless weston, which has no input devices of its own: a
 * seat with a keyboard and a pointer that a test drives over a unix socket, one command a line,
 * each answered with "ok" once weston has taken it in, or "error ..." :
 *   key CODE 1|0      a Linux input key code (KEY_M = 50) pressed (1) or released (0)
 *   move X Y          the pointer to that point of the desktop
 *   button CODE 1|0   a Linux button code (BTN_LEFT = 272) pressed or released
 *   windows           one line per mapped window, "X Y WIDTH HEIGHT TITLE", its window
 *                     geometry on the desktop (without shadows), before the "ok"
 * Load it with --modules=/path/to/weston-test-seat.so; the socket's path is taken from the
 * environment variable VINDLE_WESTON_SEAT. */

#define _GNU_SOURCE /* accept4 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>

/* Exported by libweston for its input backends; their header is not installed. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *compositor, const char *seat_name);
int weston_seat_init_pointer(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time, double x, double y);
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key, enum wl_keyboard_key_state state,
                enum weston_key_state_update update_state);
void notify_pointer_frame(struct weston_seat *seat);

struct test_seat {
  struct weston_compositor *compositor;
  struct weston_seat seat;
  int listen_fd;
  int client_fd;
  struct wl_event_source *client_source;
  char line[4096];
  size_t used;
};

static void reply(struct test_seat *test, const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t sent = write(test->client_fd, text, left);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    text += sent;
    left -= (size_t)sent;
  }
}

static void list_windows(struct test_seat *test) {
  struct weston_view *view;
  char out[512];
  wl_list_for_each(view, &test->compositor->view_list, link) {
    struct weston_desktop_surface *window;
    struct weston_geometry geometry;
    const char *title;
    if (!weston_view_is_mapped(view) || !weston_surface_is_desktop_surface(view->surface)) continue;
    window = weston_surface_get_desktop_surface(view->surface);
    geometry = weston_desktop_surface_get_geometry(window);
    title = weston_desktop_surface_get_title(window);
    snprintf(out, sizeof out, "%d %d %d %d %s\n", (int)view->geometry.x + geometry.x,
             (int)view->geometry.y + geometry.y, geometry.width, geometry.height, title ? title : "");
    reply(test, out);
  }
}

static void run_command(struct test_seat *test, const char *command) {
  struct timespec now;
  char verb[16];
  double a = 0, b = 0;
  int fields = sscanf(command, "%15s %lf %lf", verb, &a, &b);
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (fields == 3 && strcmp(verb, "key") == 0) {
    notify_key(&test->seat, &now, (uint32_t)a, b != 0 ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED,
               STATE_UPDATE_AUTOMATIC);
  } else if (fields == 3 && strcmp(verb, "move") == 0) {
    notify_motion_absolute(&test->seat, &now, a, b);
    notify_pointer_frame(&test->seat);
  } else if (fields == 3 && strcmp(verb, "button") == 0) {
    notify_button(&test->seat, &now, (int32_t)a,
                  b != 0 ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    notify_pointer_frame(&test->seat);
  } else if (fields >= 1 && strcmp(verb, "windows") == 0) {
    list_windows(test);
  } else {
    reply(test, "error unknown command\n");
    return;
  }
  reply(test, "ok\n");
}

static void drop_client(struct test_seat *test) {
  wl_event_source_remove(test->client_source);
  test->client_source = NULL;
  close(test->client_fd);
  test->client_fd = -1;
  test->used = 0;
}

static int on_client(int fd, uint32_t mask, void *data) {
  struct test_seat *test = data;
  ssize_t got;
  char *end;
  (void)mask;
  got = read(fd, test->line + test->used, sizeof test->line - 1 - test->used);
  if (got <= 0) {
    if (got < 0 && errno == EINTR) return 0;
    drop_client(test);
    return 0;
  }
  test->used += (size_t)got;
  test->line[test->used] = '\0';
  while ((end = strchr(test->line, '\n')) != NULL) {
    size_t taken = (size_t)(end - test->line) + 1;
    *end = '\0';
    run_command(test, test->line);
    memmove(test->line, test->line + taken, test->used - taken + 1);
    test->used -= taken;
  }
  if (test->used == sizeof test->line - 1) drop_client(test); /* no line is that long */
  return 0;
}

/* One test talks to the seat at a time; a new connection replaces the old one. */
static int on_connect(int fd, uint32_t mask, void *data) {
  struct test_seat *test = data;
  int client = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
  (void)mask;
  if (client < 0) return 0;
  if (test->client_source) drop_client(test);
  test->client_fd = client;
  test->client_source = wl_event_loop_add_fd(wl_display_get_event_loop(test->compositor->wl_display), client,
                                             WL_EVENT_READABLE, on_client, test);
  return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]) {
  const char *path = getenv("VINDLE_WESTON_SEAT");
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  struct test_seat *test;
  (void)argc;
  (void)argv;
  if (!path || strlen(path) >= sizeof address.sun_path) {
    weston_log("weston-test-seat: VINDLE_WESTON_SEAT must name the socket to make\n");
    return -1;
  }
  test = zalloc(sizeof *test);
  if (!test) return -1;
  test->compositor = compositor;
  test->client_fd = -1;
  weston_seat_init(&test->seat, compositor, "test-seat");
  weston_seat_init_pointer(&test->seat);
  if (weston_seat_init_keyboard(&test->seat, NULL) < 0) {
    weston_log("weston-test-seat: no keyboard map\n");
    return -1;
  }
  strcpy(address.sun_path, path);
  test->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (test->listen_fd < 0 || bind(test->listen_fd, (struct sockaddr *)&address, sizeof address) < 0 ||
      listen(test->listen_fd, 4) < 0) {
    weston_log("weston-test-seat: cannot listen on %s: %s\n", path, strerror(errno));
    return -1;
  }
  wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), test->listen_fd, WL_EVENT_READABLE,
                       on_connect, test);
  weston_log("weston-test-seat: listening on %s\n", path);
  return 0;
}

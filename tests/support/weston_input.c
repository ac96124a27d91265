/* A module for weston's headless backend, which has no input devices: it gives the compositor a
 * seat with a keyboard and a pointer that a test drives through a Unix socket, so key presses,
 * clicks and drags reach Wayland clients by the compositor's own input path. It also answers where
 * the compositor shows each window and what colour a pixel of the output has.
 *
 *   weston --backend=headless-backend.so --use-pixman --modules=/path/tamovox_weston_input.so
 * listens on $TAMOVOX_WESTON_INPUT. One command a line, each answered "ok" or "error ...":
 *   key CODE down|up      an evdev key code (KEY_1 is 2)
 *   move X Y              the pointer to output coordinates
 *   button down|up        the left button
 *   windows               "window X Y WIDTH HEIGHT TITLE" for each shown toplevel, then "ok"
 *   pixel X Y             "pixel AARRGGBB" of the last repaint, then "ok"
 *   grab                  "grab 1" while the compositor holds the pointer for itself (a window
 *                         being moved at its client's request), else "grab 0"; then "ok"
 */
#define _GNU_SOURCE /* accept4 */
#include <libweston/libweston.h>
#include <libweston-desktop/libweston-desktop.h>

#include <linux/input-event-codes.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* Exported by libweston-10 for its backends, declared only in its private headers. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *ec, const char *seat_name);
int weston_seat_init_pointer(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
void weston_seat_release(struct weston_seat *seat);
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key,
		enum wl_keyboard_key_state state, enum weston_key_state_update update_state);
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time, double x, double y);
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
		   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat *seat);

enum { kLineMax = 256 };

struct test_input {
	struct weston_compositor *compositor;
	struct weston_seat seat;
	int listen_fd;
	struct wl_event_source *listen_source;
	struct wl_listener destroy_listener;
};

struct connection {
	struct test_input *input;
	int fd;
	struct wl_event_source *source;
	char line[kLineMax];
	size_t used;
};

static void reply(struct connection *c, const char *text)
{
	size_t left = strlen(text);
	while (left > 0) {
		ssize_t n = write(c->fd, text, left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		text += n;
		left -= (size_t)n;
	}
}

static void list_windows(struct connection *c)
{
	struct weston_view *view;
	char out[kLineMax + 64];

	wl_list_for_each(view, &c->input->compositor->view_list, link) {
		struct weston_surface *surface = view->surface;
		struct weston_desktop_surface *desktop;
		const char *title;

		if (!weston_surface_is_desktop_surface(surface))
			continue;
		desktop = weston_surface_get_desktop_surface(surface);
		title = weston_desktop_surface_get_title(desktop);
		snprintf(out, sizeof out, "window %d %d %d %d %s\n", (int)view->geometry.x, (int)view->geometry.y,
			 surface->width, surface->height, title ? title : "");
		reply(c, out);
	}
}

static int read_pixel(struct connection *c, int x, int y)
{
	struct weston_compositor *compositor = c->input->compositor;
	struct weston_output *output;
	uint32_t pixel = 0;
	char out[64];

	if (wl_list_empty(&compositor->output_list) || !compositor->renderer->read_pixels)
		return -1;
	output = wl_container_of(compositor->output_list.next, output, link);
	if (x < 0 || y < 0 || x >= output->width || y >= output->height)
		return -1;
	if (compositor->renderer->read_pixels(output, PIXMAN_a8r8g8b8, &pixel, (uint32_t)x, (uint32_t)y, 1, 1) < 0)
		return -1;
	snprintf(out, sizeof out, "pixel %08x\n", pixel);
	reply(c, out);
	return 0;
}

static int run_command(struct connection *c, const char *line)
{
	struct test_input *input = c->input;
	struct timespec time;
	char word[16];
	int a, b;

	weston_compositor_get_time(&time);
	if (sscanf(line, "key %d %15s", &a, word) == 2) {
		notify_key(&input->seat, &time, (uint32_t)a,
			   strcmp(word, "down") == 0 ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED,
			   STATE_UPDATE_AUTOMATIC);
		return 0;
	}
	if (sscanf(line, "move %d %d", &a, &b) == 2) {
		notify_motion_absolute(&input->seat, &time, a, b);
		notify_pointer_frame(&input->seat);
		return 0;
	}
	if (sscanf(line, "button %15s", word) == 1) {
		notify_button(&input->seat, &time, BTN_LEFT,
			      strcmp(word, "down") == 0 ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
		notify_pointer_frame(&input->seat);
		return 0;
	}
	if (strncmp(line, "windows", 7) == 0) {
		list_windows(c);
		return 0;
	}
	if (sscanf(line, "pixel %d %d", &a, &b) == 2)
		return read_pixel(c, a, b);
	if (strncmp(line, "grab", 4) == 0) {
		struct weston_pointer *pointer = weston_seat_get_pointer(&input->seat);

		reply(c, pointer && pointer->grab != &pointer->default_grab ? "grab 1\n" : "grab 0\n");
		return 0;
	}
	return -1;
}

static void close_connection(struct connection *c)
{
	wl_event_source_remove(c->source);
	close(c->fd);
	free(c);
}

static int connection_readable(int fd, uint32_t mask, void *data)
{
	struct connection *c = data;
	ssize_t n;
	char *end;

	(void)mask;
	n = read(fd, c->line + c->used, sizeof c->line - 1 - c->used);
	if (n <= 0) {
		if (n < 0 && errno == EINTR)
			return 0;
		close_connection(c);
		return 0;
	}
	c->used += (size_t)n;
	c->line[c->used] = '\0';
	while ((end = strchr(c->line, '\n')) != NULL) {
		*end = '\0';
		reply(c, run_command(c, c->line) == 0 ? "ok\n" : "error\n");
		c->used -= (size_t)(end + 1 - c->line);
		memmove(c->line, end + 1, c->used + 1);
	}
	if (c->used == sizeof c->line - 1) /* a line longer than any command */
		close_connection(c);
	return 0;
}

static int listener_readable(int fd, uint32_t mask, void *data)
{
	struct test_input *input = data;
	struct connection *c;
	int client = accept4(fd, NULL, NULL, SOCK_CLOEXEC);

	(void)mask;
	if (client < 0)
		return 0;
	c = zalloc(sizeof *c);
	if (!c) {
		close(client);
		return 0;
	}
	c->input = input;
	c->fd = client;
	c->source = wl_event_loop_add_fd(wl_display_get_event_loop(input->compositor->wl_display), client,
					 WL_EVENT_READABLE, connection_readable, c);
	if (!c->source) {
		close(client);
		free(c);
	}
	return 0;
}

static void compositor_destroyed(struct wl_listener *listener, void *data)
{
	struct test_input *input = wl_container_of(listener, input, destroy_listener);

	(void)data;
	wl_event_source_remove(input->listen_source);
	close(input->listen_fd);
	weston_seat_release(&input->seat);
	free(input);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
	const char *path = getenv("TAMOVOX_WESTON_INPUT");
	struct sockaddr_un address = {.sun_family = AF_UNIX};
	struct test_input *input;

	(void)argc;
	(void)argv;
	if (!path || strlen(path) >= sizeof address.sun_path) {
		weston_log("test input: TAMOVOX_WESTON_INPUT names no usable socket path\n");
		return -1;
	}
	input = zalloc(sizeof *input);
	if (!input)
		return -1;
	input->compositor = compositor;
	weston_seat_init(&input->seat, compositor, "test");
	weston_seat_init_pointer(&input->seat);
	weston_seat_init_keyboard(&input->seat, NULL);

	strcpy(address.sun_path, path);
	unlink(path);
	input->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (input->listen_fd < 0 || bind(input->listen_fd, (struct sockaddr *)&address, sizeof address) < 0 ||
	    listen(input->listen_fd, 4) < 0) {
		weston_log("test input: cannot listen on %s: %s\n", path, strerror(errno));
		if (input->listen_fd >= 0)
			close(input->listen_fd);
		weston_seat_release(&input->seat);
		free(input);
		return -1;
	}
	input->listen_source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), input->listen_fd,
						    WL_EVENT_READABLE, listener_readable, input);
	input->destroy_listener.notify = compositor_destroyed;
	wl_signal_add(&compositor->destroy_signal, &input->destroy_listener);
	weston_log("test input: seat \"test\" listening on %s\n", path);
	return 0;
}

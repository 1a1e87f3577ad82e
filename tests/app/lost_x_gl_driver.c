/* A graphics driver that answers the OpenGL trial only once the X server has
 * gone: preloaded into the control centre, the frame-buffer configuration
 * and visual queries wait until the display's connection is hung up, then
 * ask the server as a driver does, where Xlib finds it gone (and answers
 * with exit(1) on the trial's thread). The program's start is held in the
 * trial until then, so the X server goes away while it starts, before its
 * window is built. */
#define _GNU_SOURCE /* POLLRDHUP */
#include <poll.h>
#include <stddef.h>

/* Xlib's, already loaded in the program. */
extern int XConnectionNumber(void *display);
extern int XSync(void *display, int discard);

static void waitForTheHangUp(void *display)
{
    struct pollfd p = {XConnectionNumber(display), POLLRDHUP, 0};
    while (poll(&p, 1, -1) <= 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
        ;
    XSync(display, 0);
}

void *glXChooseFBConfig(void *display, int screen, const int *attributes, int *count)
{
    (void)screen;
    (void)attributes;
    waitForTheHangUp(display);
    if (count)
        *count = 0;
    return NULL;
}

void *glXChooseVisual(void *display, int screen, int *attributes)
{
    (void)screen;
    (void)attributes;
    waitForTheHangUp(display);
    return NULL;
}

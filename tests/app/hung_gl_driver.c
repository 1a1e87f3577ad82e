/* A graphics driver that never answers: preloaded into the control centre,
 * the first frame-buffer configuration query (the OpenGL trial's) blocks
 * for good, as a driver stuck on its device does. */
#include <unistd.h>

void *glXChooseFBConfig(void *display, int screen, const int *attributes, int *count)
{
    (void)display;
    (void)screen;
    (void)attributes;
    (void)count;
    for (;;)
        pause();
    return 0;
}

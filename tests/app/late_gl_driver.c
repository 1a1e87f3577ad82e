/* A graphics driver that answers the OpenGL trial late: preloaded into the
 * control centre, the frame-buffer configuration queries block until the
 * process ends, when the driver's own clean-up lets them go (with no
 * configuration found) and waits until the held query has left it, as a
 * driver that finishes its pending work at exit does. */
#include <pthread.h>
#include <stddef.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int released;
static int inside;

void *glXChooseFBConfig(void *display, int screen, const int *attributes, int *count)
{
    (void)display;
    (void)screen;
    (void)attributes;
    pthread_mutex_lock(&lock);
    ++inside;
    while (!released)
        pthread_cond_wait(&changed, &lock);
    --inside;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    if (count)
        *count = 0;
    return NULL;
}

__attribute__((destructor)) static void releaseAtExit(void)
{
    pthread_mutex_lock(&lock);
    released = 1;
    pthread_cond_broadcast(&changed);
    while (inside)
        pthread_cond_wait(&changed, &lock);
    pthread_mutex_unlock(&lock);
}

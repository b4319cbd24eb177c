/*
 * Fills in an array of Looks from several threads that claim chunks through one atomic counter.
 * The calling thread works beside its helpers and joins them before it returns, since Shared lives
 * on its stack.
 */
#include "looks.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>

namespace {

// Fewer names are looked at by one thread: a thread costs more than the
// calls it would take over.
constexpr size_t CHUNK = 128;
constexpr unsigned MOST_THREADS = 16;

struct Shared {
    Look *looks;
    size_t count;
    std::atomic<size_t> next;
};

void *look_chunks(void *argument)
{
    Shared *s = static_cast<Shared *>(argument);
    for (;;) {
        // Each claim is a range of its own, so entries need no lock. With 300 names the claims
        // start at 0, 128 and 256, and one at 384 ends its thread.
        size_t first = s->next.fetch_add(CHUNK);
        if (first >= s->count)
            return nullptr;
        size_t end = first + CHUNK < s->count ? first + CHUNK : s->count;
        for (size_t i = first; i < end; i++) {
            Look &l = s->looks[i];
            l.error = fstatat(l.dir, l.name, &l.st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        }
    }
}

} // namespace

void look_all(Look *looks, size_t count, unsigned threads)
{
    Shared shared = {looks, count, {0}};
    if (threads > MOST_THREADS)
        threads = MOST_THREADS;
    // Under 256 names this leaves at most one thread, hence no helpers.
    if (threads > count / CHUNK)
        threads = static_cast<unsigned>(count / CHUNK);
    pthread_t helpers[MOST_THREADS];
    unsigned started = 0;
    while (started + 1 < threads && pthread_create(&helpers[started], nullptr, look_chunks, &shared) == 0)
        started++;
    look_chunks(&shared);
    for (unsigned i = 0; i < started; i++)
        pthread_join(helpers[i], nullptr);
}

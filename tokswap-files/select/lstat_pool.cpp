#include "select/lstat_pool.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <pthread.h>

namespace {

// Names one thread takes at a time: fewer would cost more to hand
// out than the calls take.
constexpr size_t CHUNK = 32;
constexpr unsigned MOST_THREADS = 16;

} // namespace

struct LstatPool {
    pthread_t threads[MOST_THREADS];
    unsigned count; // threads started
    pthread_mutex_t lock;
    pthread_cond_t posted;   // a set came, or the end
    pthread_cond_t finished; // the last call of the set was made
    // Under the lock:
    uint32_t set; // the number of the set posted, 0 before the first
    Lstat *calls;
    size_t total;
    bool ending;
    std::atomic<size_t> made; // calls of the set made
    // The set's number in the high half, the index of its next call to
    // take in the low: a thread late for its set finds another number there
    // and takes nothing.
    std::atomic<uint64_t> claim;
};

namespace {

// Takes chunks of the set numbered set until none is left; how many calls
// were made.
size_t lstat_chunks(LstatPool *l, uint32_t set, Lstat *calls, size_t total)
{
    size_t made = 0;
    uint64_t c = l->claim.load();
    for (;;) {
        size_t first = static_cast<size_t>(c & 0xffffffffu);
        if ((c >> 32) != set || first >= total)
            return made;
        size_t n = total - first < CHUNK ? total - first : CHUNK;
        if (!l->claim.compare_exchange_weak(c, c + n))
            continue;
        lstat_each(calls + first, n);
        made += n;
        c = l->claim.load();
    }
}

void *lstat_thread(void *argument)
{
    LstatPool *l = static_cast<LstatPool *>(argument);
    uint32_t seen = 0;
    pthread_mutex_lock(&l->lock);
    for (;;) {
        while (!l->ending && l->set == seen)
            pthread_cond_wait(&l->posted, &l->lock);
        if (l->ending)
            break;
        seen = l->set;
        Lstat *calls = l->calls;
        size_t total = l->total;
        pthread_mutex_unlock(&l->lock);
        size_t made = lstat_chunks(l, seen, calls, total);
        // The set cannot have changed: it is not finished without these.
        bool last = made > 0 && l->made.fetch_add(made) + made == total;
        pthread_mutex_lock(&l->lock);
        if (last)
            pthread_cond_signal(&l->finished);
    }
    pthread_mutex_unlock(&l->lock);
    return nullptr;
}

} // namespace

void lstat_each(Lstat *calls, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        Lstat &l = calls[i];
        l.error = fstatat(l.dir, l.name, &l.st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }
}

LstatPool *lstat_pool_new(unsigned threads)
{
    // malloc and a placement new, not new (std::nothrow): that operator is
    // the C++ runtime's, and linking its library makes each run start later.
    void *memory = std::malloc(sizeof(LstatPool));
    if (memory == nullptr)
        return nullptr;
    LstatPool *l = new (memory) LstatPool();
    pthread_mutex_init(&l->lock, nullptr);
    pthread_cond_init(&l->posted, nullptr);
    pthread_cond_init(&l->finished, nullptr);
    if (threads > MOST_THREADS)
        threads = MOST_THREADS;
    // The run's signals are for its main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (l->count + 1 < threads && pthread_create(&l->threads[l->count], nullptr, lstat_thread, l) == 0)
        l->count++;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return l;
}

void lstat_pool_post(LstatPool *l, Lstat *calls, size_t count)
{
    pthread_mutex_lock(&l->lock);
    l->set = l->set == UINT32_MAX ? 1 : l->set + 1;
    l->calls = calls;
    l->total = count;
    l->made.store(0);
    l->claim.store(static_cast<uint64_t>(l->set) << 32);
    // A set of one chunk is left to lstat_pool_wait.
    if (count > CHUNK)
        pthread_cond_broadcast(&l->posted);
    pthread_mutex_unlock(&l->lock);
}

void lstat_pool_wait(LstatPool *l)
{
    pthread_mutex_lock(&l->lock);
    uint32_t set = l->set;
    Lstat *calls = l->calls;
    size_t total = l->total;
    pthread_mutex_unlock(&l->lock);
    size_t made = lstat_chunks(l, set, calls, total);
    if (l->made.fetch_add(made) + made == total)
        return;
    pthread_mutex_lock(&l->lock);
    while (l->made.load() < total)
        pthread_cond_wait(&l->finished, &l->lock);
    pthread_mutex_unlock(&l->lock);
}

void lstat_pool_free(LstatPool *l)
{
    if (l == nullptr)
        return;
    pthread_mutex_lock(&l->lock);
    l->ending = true;
    pthread_cond_broadcast(&l->posted);
    pthread_mutex_unlock(&l->lock);
    for (unsigned i = 0; i < l->count; i++)
        pthread_join(l->threads[i], nullptr);
    pthread_cond_destroy(&l->posted);
    pthread_cond_destroy(&l->finished);
    pthread_mutex_destroy(&l->lock);
    l->~LstatPool();
    std::free(l);
}

// The shares of the limit on open descriptors that limits.h reckons: what
// one process may hold by them all adds up to no more than the limit.
#include "limits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every descriptor one process may hold at once, by the shares: none of
// them may take what another counts on.
TEST(DescriptorShares, AddUpToNoMoreThanTheLimit)
{
    // An entry reader's copy of a directory, and git's two pipes with the
    // child's standard input, opened while the walk holds all its shares.
    const size_t walk_moment = 6;
    // The file a worker is on and its new version; the gates' three pipes.
    const size_t worker_moment = 2, gates = 6;
    for (size_t limit : {20, 32, 48, 64, 100, 256, 1000, 1024, 1100, 4096, 8192, 65536, 1 << 20}) {
        for (size_t open_now : {3, 5, 40}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", " + std::to_string(open_now) + " open");
            size_t copies = batch_copy_budget(limit);
            size_t directories = walk_directory_budget(limit, open_now);
            EXPECT_GE(copies, 1u);
            EXPECT_GE(directories, 2u);
            if (limit >= open_now + 2 * copies + 2 + walk_moment) {
                EXPECT_LE(open_now + directories + 2 * copies + walk_moment, limit);
            }
            for (size_t per_worker : {0, 1, 2}) {
                for (unsigned long wanted : {1ul, 15ul, 30ul, 4096ul}) {
                    for (size_t files : {1, 1200, 100000}) {
                        SCOPED_TRACE(std::to_string(per_worker) + " per worker, " + std::to_string(wanted)
                                     + " wanted, " + std::to_string(files) + " files");
                        unsigned long fit = workers_within(limit, open_now, per_worker, wanted);
                        ASSERT_GE(fit, 1u);
                        ASSERT_LE(fit, wanted);
                        size_t fixed = open_now + per_worker * fit + gates;
                        // Fewer than wanted only when one more would not fit.
                        if (fit < wanted) {
                            EXPECT_GT(fixed + per_worker + 2 + worker_moment, limit);
                        }
                        if (fixed + 2 + worker_moment > limit)
                            continue; // a single worker, to meet what room there is
                        size_t dirs = worker_directory_budget(limit, open_now, per_worker, fit, files);
                        EXPECT_GE(dirs, 2u);
                        // A worker forked with all its directories still to open,
                        // and with all of them open.
                        for (size_t open_dirs : {size_t(0), dirs}) {
                            size_t held = held_file_budget(limit, fixed + open_dirs, dirs - open_dirs);
                            EXPECT_LE(fixed + dirs + held + worker_moment, limit) << open_dirs;
                            // The new versions held until the commit get a
                            // share whenever there is room to spare.
                            if (limit >= fixed + 64) {
                                EXPECT_GT(held, 0u) << open_dirs;
                            }
                        }
                    }
                }
            }
        }
    }
}

} // namespace

/*
 * Keeps a set of inodes in a hash table, each entry carrying a bit mask of marks. The hashes and
 * the comparison read device and inode number only, so the marks can change in place without
 * moving an entry.
 */
#include "select/inodes.h"

#include "mix.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Inode {
    dev_t dev;
    ino_t ino;
    unsigned marks;
};

uint32_t inode_hash(const void *item)
{
    const Inode *i = static_cast<const Inode *>(item);
    return static_cast<uint32_t>(mix64(static_cast<uint64_t>(i->ino) * 31 + static_cast<uint64_t>(i->dev)));
}

// A second hash of the same two fields by another formula. Equal inodes must agree in both hashes.
uint32_t inode_rehash(const void *item)
{
    const Inode *i = static_cast<const Inode *>(item);
    return static_cast<uint32_t>(
        mix64(static_cast<uint64_t>(i->ino) ^ (static_cast<uint64_t>(i->dev) << 40) ^ UINT64_C(0x9E3779B97F4A7C15)));
}

int inode_compare(const void *stored, const void *key)
{
    const Inode *a = static_cast<const Inode *>(stored);
    const Inode *b = static_cast<const Inode *>(key);
    return a->dev == b->dev && a->ino == b->ino ? 0 : 1;
}

void *inode_dup(const void *key)
{
    Inode *copy = static_cast<Inode *>(std::malloc(sizeof *copy));
    if (copy != nullptr)
        *copy = *static_cast<const Inode *>(key);
    return copy;
}

void inode_free(void *item)
{
    std::free(item);
}

} // namespace

HashTable *inodes_new()
{
    return ht_create(inode_hash, inode_rehash, inode_compare, inode_dup, inode_free, 0);
}

bool inodes_mark(HashTable *table, dev_t dev, ino_t ino, InodeMark mark, bool *ok)
{
    // A new inode starts from this key without marks. *ok is written on failure only, so the
    // caller sets it beforehand.
    Inode key = {dev, ino, 0};
    Inode *stored = static_cast<Inode *>(ht_insert(table, &key));
    if (stored == nullptr) {
        *ok = false;
        return false;
    }
    // Read before the mark is added: marks 1 given mark 4 returns false and leaves 5; given 4
    // again, true.
    bool had = (stored->marks & mark) != 0;
    stored->marks |= mark;
    return had;
}

// The one 64-bit mixer of tokswap-files, for its hash tables' keys and its
// random names: each bit of x moves about half the bits of the result (the
// finaliser of splitmix64).
#ifndef TOKSWAP_FILES_MIX_H
#define TOKSWAP_FILES_MIX_H

#include <cstdint>

inline uint64_t mix64(uint64_t x)
{
    x = (x ^ (x >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
    x = (x ^ (x >> 27)) * UINT64_C(0x94D049BB133111EB);
    return x ^ (x >> 31);
}

#endif

// libFuzzer's entry point.  fuzz/CMakeLists.txt builds this file into each
// fuzzer with FUZZ_TARGET set to the function of fuzz_targets.h it drives.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_TARGET(data, size);
    return 0;
}

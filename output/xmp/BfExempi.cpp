#include "output/xmp/BfExempi.h"

#include <exempi/xmp.h>

std::mutex& BfExempiLock()
{
    static std::mutex lock;
    return lock;
}

bool BfExempiReady()
{
    static const bool ready = xmp_init();
    return ready;
}

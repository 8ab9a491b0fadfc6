// Status values of the image-format layer: the image readers and writers and
// the tag code. 0 is success; the file statuses of platform/files pass
// through these layers unchanged.
#pragma once

#include <cstdint>

enum : int32_t {
    kXpImageOK = 0,
    kXpImageErrGeneric = 0x8000,
    kXpImageErrNoMemory = 0x8401,         // allocation failed, or no pixel map to work on
    kXpImageErrCompressor = 0x8600,       // the JPEG library failed while writing
    kXpImageErrMissing = 0x8601,          // tag, IFD, segment or preview not there
    kXpImageErrFormat = 0x8602,           // not the expected data, unreadable structure
    kXpImageErrUnsupportedLayout = 0x8603,
    kXpImageErrOutOfRange = 0x8604,       // argument out of range
    kXpImageErrNotSupported = 0x8605,     // not supported by this format or class
    kXpImageErrNoSoftware = 0x8606,       // a writer without its software text
    kXpImageErrStopped = 0x8607,          // stopped through the progress callback
    kXpImageErrIccType = 0x8801,          // ICC data of an unexpected type
};

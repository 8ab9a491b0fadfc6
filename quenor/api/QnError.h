#pragma once

// Engine error codes. Returned from function to function and stage to stage;
// nothing is thrown across the engine's interface.
namespace vexo_quenor {

using error = int;

enum : error {
    kQnOk = 0,
    kQnErrMissingObject = 1,   // no pipeline, no picture-style record, no planes
    kQnErrQuality = 2,         // unsupported quality
    kQnErrNoMemory = 3,        // out of memory; also a pipeline over 64 stages
    kQnErrFormat = 4,          // unsupported image kind or unreadable format
    kQnErrThread = 5,          // the engine's threads could not be started
    kQnErrBadArgument = 6,     // bad argument, not initialised, no usable raw data
    kQnErrFile = 7,            // a file failed to open, convert or write
    kQnErrCancelled = 11,      // cancelled, or a failed preview render while saving
    kQnErrNoSource = 13,       // a work unit without source data
};

}  // namespace vexo_quenor

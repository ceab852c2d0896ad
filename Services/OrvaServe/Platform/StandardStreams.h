#pragma once
// Standard input, output and error that a process may have been started without.

namespace OrvaServePlatform {

// Which of the three standard streams were closed.
struct ClosedStandardStreams {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Puts /dev/null (for reading in place of input, for writing in place of the others) on each
// of descriptors 0, 1 and 2 that is closed, and says which were. Call it before anything else
// opens a descriptor: the next one opened takes the lowest free number, so a closed standard
// stream would otherwise become a watch or a file the process opened, and what is meant for
// the stream (a read of requests, a note on stderr) would reach that instead.
ClosedStandardStreams fillClosedStandardStreams();

}  // namespace OrvaServePlatform

#pragma once

#include <cstdint>

// The caller's progress object for a transfer of the database client: Begin once with the expected byte
// count (0 when the reply does not say), Step after each piece with the bytes received so far, End once.
// All three are called synchronously on the requesting thread. The client never destroys a sink.
class CProgressSink
{
public:
    virtual void Begin(uint32_t expectedBytes) = 0;
    virtual void Step(uint32_t bytesSoFar) = 0;
    virtual void End() = 0;

protected:
    ~CProgressSink() = default;
};

// Receives the percentage of a bulk transfer as it arrives.
#pragma once

#include <cstdint>

class ProgressSink {
public:
    virtual void reportProgress(std::int32_t percent) = 0;
    virtual ~ProgressSink() = default;
};
